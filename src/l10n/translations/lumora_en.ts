<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="main_connect_network_error">
        <source>Network error. Please check network connectivity and try again.</source>
        <translation>Network error. Please check network connectivity and try again.</translation>
    </message>
    <message id="main_connect_rate_limited">
        <source>Lumora instance is busy. Please try it later.</source>
        <translation>Lumora instance is busy. Please try it later.</translation>
    </message>
    <message id="main_connect_unknown_error">
        <source>Unknown error.</source>
        <translation>Unknown error.</translation>
    </message>
    <message id="main_connection_mode_unsupported">
        <source>Lumora does not connect to Internet.</source>
        <translation>Lumora does not connect to Internet.</translation>
    </message>
    <message id="main_display_code">
        <source>Display code</source>
        <translation>Display code</translation>
    </message>
    <message id="main_display_code_description">
        <source>Please input display code</source>
        <translation>Please input display code</translation>
    </message>
    <message id="main_display_code_error">
        <source>Display code can only contain letters and numbers.</source>
        <translation>Display code can only contain letters and numbers.</translation>
    </message>
    <message id="main_display_code_exceed">
        <source>Maximum participants (6) reached.</source>
        <translation>Maximum participants (6) reached.</translation>
    </message>
    <message id="main_display_code_exceed_split_screen">
        <source>Maximum presenters (4) reached.</source>
        <translation>Maximum presenters (4) reached.</translation>
    </message>
    <message id="main_display_code_invalid">
        <source>Invalid Display code</source>
        <translation>Invalid Display code</translation>
    </message>
    <message id="main_instance_not_found_or_offline">
        <source>Display code not found or instance is offline.</source>
        <translation>Display code not found or instance is offline.</translation>
    </message>
    <message id="main_language">
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message id="main_language_name">
        <source>English</source>
        <translation>English</translation>
    </message>
    <message id="main_otp_error">
        <source>One Time Password error.</source>
        <translation>One Time Password error.</translation>
    </message>
    <message id="main_password">
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message id="main_password_description">
        <source>Please enter one-time password</source>
        <translation>Please enter one-time password</translation>
    </message>
    <message id="main_password_invalid">
        <source>Password invalid.</source>
        <translation>Password invalid.</translation>
    </message>
    <message id="main_present">
        <source>Next</source>
        <translation>Next</translation>
    </message>
    <message id="main_setting">
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message id="main_touch_back">
        <source>Touchback</source>
        <translation>Touchback</translation>
    </message>
    <message id="moderator">
        <source>Please input your name</source>
        <translation>Please input your name</translation>
    </message>
    <message id="moderator_back">
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message id="moderator_exit">
        <source>EXIT</source>
        <translation>EXIT</translation>
    </message>
    <message id="moderator_fill_out">
        <source>Field required</source>
        <translation>Field required</translation>
    </message>
    <message id="moderator_name">
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message id="moderator_wait">
        <source>Please wait while the moderator selects presenters...</source>
        <translation>Please wait while the moderator selects presenters...</translation>
    </message>
    <message id="present_role_cast_screen">
        <source>Share screen</source>
        <translation>Share screen</translation>
    </message>
    <message id="present_role_receive">
        <source>Receive screen</source>
        <translation>Receive screen</translation>
    </message>
    <message id="present_select_screen_cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="present_select_screen_description">
        <source>Choose a view to share with the receiving screen.</source>
        <translation>Choose a view to share with the receiving screen.</translation>
    </message>
    <message id="present_select_screen_entire">
        <source>Entire screen</source>
        <translation>Entire screen</translation>
    </message>
    <message id="present_select_screen_share">
        <source>Share</source>
        <translation>Share</translation>
    </message>
    <message id="present_select_screen_share_audio">
        <source>Share screen audio</source>
        <translation>Share screen audio</translation>
    </message>
    <message id="present_select_screen_window">
        <source>Window</source>
        <translation>Window</translation>
    </message>
    <message id="present_state_pause">
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message id="present_state_resume">
        <source>Resume</source>
        <translation>Resume</translation>
    </message>
    <message id="present_state_stop">
        <source>Stop presenting</source>
        <translation>Stop presenting</translation>
    </message>
    <message id="present_time">
        <source>Time elapsed</source>
        <translation>Time elapsed</translation>
    </message>
    <message id="present_time_unit_hour">
        <source>hr</source>
        <translation>hr</translation>
    </message>
    <message id="present_time_unit_min">
        <source>mins</source>
        <translation>mins</translation>
    </message>
    <message id="present_time_unit_sec">
        <source>secs</source>
        <translation>secs</translation>
    </message>
    <message id="present_wait">
        <source>Please select a screen to share within %1 seconds...</source>
        <translation>Please select a screen to share within %1 seconds...</translation>
    </message>
    <message id="remote_screen_no_picture">
        <source>The shared screen did not arrive. Please try again.</source>
        <translation>The shared screen did not arrive. Please try again.</translation>
    </message>
    <message id="remote_screen_wait">
        <source>Sharing is in processing, please wait.</source>
        <translation>Sharing is in processing, please wait.</translation>
    </message>
    <message id="settings_audio_configuration">
        <source>Audio configuration</source>
        <translation>Audio configuration</translation>
    </message>
    <message id="settings_knowledge_base">
        <source>Knowledge Base</source>
        <translation>Knowledge Base</translation>
    </message>
    <message id="toast_enable_remote_screen">
        <source>Please enable share to sender in Lumora.</source>
        <translation>Please enable share to sender in Lumora.</translation>
    </message>
    <message id="toast_install_audio_driver">
        <source>Please install virtual audio driver.</source>
        <translation>Please install virtual audio driver.</translation>
    </message>
    <message id="toast_maximum_moderated">
        <source>Has reached maximum moderated session amount.</source>
        <translation>Has reached maximum moderated session amount.</translation>
    </message>
    <message id="toast_maximum_remote_screen">
        <source>Has reached maximum shared screen amount.</source>
        <translation>Has reached maximum shared screen amount.</translation>
    </message>
    <message id="toast_maximum_split_screen">
        <source>Has reached maximum split screen amount.</source>
        <translation>Has reached maximum split screen amount.</translation>
    </message>
    <message id="present_select_screen_no_portal">
        <source>Screen sharing needs the desktop&apos;s screen-cast service (xdg-desktop-portal with PipeWire), which is not running.</source>
        <translation>Screen sharing needs the desktop&apos;s screen-cast service (xdg-desktop-portal with PipeWire), which is not running.</translation>
    </message>
    <message id="present_select_screen_portal_failed">
        <source>The desktop did not start the screen share. Please try again.</source>
        <translation>The desktop did not start the screen share. Please try again.</translation>
    </message>
    <message id="toast_sharing_stopped_by_desktop">
        <source>Sharing was stopped from the desktop.</source>
        <translation>Sharing was stopped from the desktop.</translation>
    </message>
    <message id="toast_touchback_not_allowed">
        <source>Touchback needs remote interaction to be allowed on this computer.</source>
        <translation>Touchback needs remote interaction to be allowed on this computer.</translation>
    </message>
    <message id="toast_touchback_unavailable">
        <source>Touchback is not available on this desktop.</source>
        <translation>Touchback is not available on this desktop.</translation>
    </message>
    <message id="present_health_good">
        <source>Connection good · %1 Mb/s · %2 fps</source>
        <translation>Connection good · %1 Mb/s · %2 fps</translation>
    </message>
    <message id="present_health_weak">
        <source>Connection weak · %1 Mb/s · %2 fps</source>
        <translation>Connection weak · %1 Mb/s · %2 fps</translation>
    </message>
    <message id="present_health_poor">
        <source>Connection poor · %1 Mb/s · %2 fps</source>
        <translation>Connection poor · %1 Mb/s · %2 fps</translation>
    </message>
    <message id="present_health_advice">
        <source>Move closer to the access point, or share a window instead of the whole screen.</source>
        <translation>Move closer to the access point, or share a window instead of the whole screen.</translation>
    </message>
    <message id="remote_health_advice">
        <source>Move closer to the access point.</source>
        <translation>Move closer to the access point.</translation>
    </message>
    <message id="remote_full_screen">
        <source>Full screen</source>
        <translation>Full screen</translation>
    </message>
    <message id="remote_leave_full_screen">
        <source>Leave full screen</source>
        <translation>Leave full screen</translation>
    </message>
    <message id="tray_connected_to">
        <source>Connected to %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message id="tray_presenting">
        <source>Presenting</source>
        <translation>Presenting</translation>
    </message>
    <message id="tray_paused">
        <source>Paused</source>
        <translation>Paused</translation>
    </message>
    <message id="tray_receiving">
        <source>Receiving the display&apos;s screen</source>
        <translation>Receiving the display&apos;s screen</translation>
    </message>
    <message id="tray_leave">
        <source>Leave</source>
        <translation>Leave</translation>
    </message>
    <message id="tray_show_window">
        <source>Show window</source>
        <translation>Show window</translation>
    </message>
    <message id="notify_display_stopped_presenting">
        <source>The display stopped your presentation.</source>
        <translation>The display stopped your presentation.</translation>
    </message>
    <message id="notify_moderator_allowed">
        <source>The moderator let you present.</source>
        <translation>The moderator let you present.</translation>
    </message>
    <message id="notify_connection_unstable">
        <source>The connection to the display is unstable.</source>
        <translation>The connection to the display is unstable.</translation>
    </message>
    <message id="notify_display_closed_channel">
        <source>The display ended the session.</source>
        <translation>The display ended the session.</translation>
    </message>
    <message id="notify_touch_back_on">
        <source>Touchback is on: the display&apos;s touches act on this computer.</source>
        <translation>Touchback is on: the display&apos;s touches act on this computer.</translation>
    </message>
    <message id="notify_touch_back_off">
        <source>Touchback is off.</source>
        <translation>Touchback is off.</translation>
    </message>
</context>
</TS>
