<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="main_display_code">
        <source>Display code</source>
        <translation>Display Code</translation>
    </message>
    <message id="main_display_code_description">
        <source>Please input display code</source>
        <translation>Bitte geben Sie den Anzeigecode ein</translation>
    </message>
    <message id="main_display_code_exceed">
        <source>Maximum participants (6) reached.</source>
        <translation>Maximale Teilnehmerzahl (6) erreicht.</translation>
    </message>
    <message id="main_display_code_exceed_split_screen">
        <source>Maximum presenters (4) reached.</source>
        <translation>Maximale Anzahl von Präsentatoren (4) erreicht.</translation>
    </message>
    <message id="main_language">
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message id="main_password">
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message id="main_password_description">
        <source>Please enter one-time password</source>
        <translation>Bitte geben Sie ein Einmalpasswort ein</translation>
    </message>
    <message id="main_password_invalid">
        <source>Password invalid.</source>
        <translation>Ungültiges Passwort.</translation>
    </message>
    <message id="main_present">
        <source>Next</source>
        <translation>PRÄSENT</translation>
    </message>
    <message id="main_setting">
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message id="main_touch_back">
        <source>Touchback</source>
        <translation>Touchback</translation>
    </message>
    <message id="moderator">
        <source>Please input your name</source>
        <translation>Moderator</translation>
    </message>
    <message id="moderator_exit">
        <source>EXIT</source>
        <translation>BEENDEN</translation>
    </message>
    <message id="moderator_fill_out">
        <source>Field required</source>
        <translation>Pflichtfeld</translation>
    </message>
    <message id="moderator_name">
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message id="moderator_wait">
        <source>Please wait while the moderator selects presenters...</source>
        <translation>Bitte warten Sie, während der Moderator Präsentatoren auswählt…</translation>
    </message>
    <message id="present_select_screen_cancel">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="present_select_screen_description">
        <source>Choose a view to share with the receiving screen.</source>
        <translation>Wählen Sie eine Ansicht, um sie mit dem empfangenden Bildschirm zu teilen.</translation>
    </message>
    <message id="present_select_screen_entire">
        <source>Entire screen</source>
        <translation>Gesamter Bildschirm</translation>
    </message>
    <message id="present_select_screen_share">
        <source>Share</source>
        <translation>Teilen</translation>
    </message>
    <message id="present_select_screen_window">
        <source>Window</source>
        <translation>Fenster</translation>
    </message>
    <message id="present_state_pause">
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message id="present_state_resume">
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message id="present_state_stop">
        <source>Stop presenting</source>
        <translation>Präsentation beenden</translation>
    </message>
    <message id="present_time">
        <source>Time elapsed</source>
        <translation>Vergangene Zeit</translation>
    </message>
    <message id="present_time_unit_hour">
        <source>hr</source>
        <translation>Std</translation>
    </message>
    <message id="present_time_unit_min">
        <source>mins</source>
        <translation>Min</translation>
    </message>
    <message id="present_time_unit_sec">
        <source>secs</source>
        <translation>Sek</translation>
    </message>
    <message id="present_wait">
        <source>Please select a screen to share within %1 seconds...</source>
        <translation>Bitte wählen Sie einen Bildschirm aus, um ihn innerhalb von %1 Sekunden zu teilen...</translation>
    </message>
    <message id="remote_screen_no_picture">
        <source>The shared screen did not arrive. Please try again.</source>
        <translation>Der geteilte Bildschirm kam nicht an. Bitte erneut versuchen.</translation>
    </message>
    <message id="settings_knowledge_base">
        <source>Knowledge Base</source>
        <translation>Wissensdatenbank</translation>
    </message>
    <message id="present_select_screen_no_portal">
        <source>Screen sharing needs the desktop&apos;s screen-cast service (xdg-desktop-portal with PipeWire), which is not running.</source>
        <translation>Die Bildschirmfreigabe braucht den Bildschirmfreigabe-Dienst des Desktops (xdg-desktop-portal mit PipeWire), der nicht läuft.</translation>
    </message>
    <message id="present_select_screen_portal_failed">
        <source>The desktop did not start the screen share. Please try again.</source>
        <translation>Der Desktop hat die Bildschirmfreigabe nicht gestartet. Bitte erneut versuchen.</translation>
    </message>
    <message id="toast_sharing_stopped_by_desktop">
        <source>Sharing was stopped from the desktop.</source>
        <translation>Die Freigabe wurde über den Desktop beendet.</translation>
    </message>
    <message id="toast_touchback_not_allowed">
        <source>Touchback needs remote interaction to be allowed on this computer.</source>
        <translation>Touchback braucht die Erlaubnis zur Fernsteuerung auf diesem Computer.</translation>
    </message>
    <message id="toast_touchback_unavailable">
        <source>Touchback is not available on this desktop.</source>
        <translation>Touchback ist auf diesem Desktop nicht verfügbar.</translation>
    </message>
    <message id="present_health_good">
        <source>Connection good · %1 Mb/s · %2 fps</source>
        <translation>Verbindung gut · %1 Mbit/s · %2 fps</translation>
    </message>
    <message id="present_health_weak">
        <source>Connection weak · %1 Mb/s · %2 fps</source>
        <translation>Verbindung schwach · %1 Mbit/s · %2 fps</translation>
    </message>
    <message id="present_health_poor">
        <source>Connection poor · %1 Mb/s · %2 fps</source>
        <translation>Verbindung schlecht · %1 Mbit/s · %2 fps</translation>
    </message>
    <message id="present_health_advice">
        <source>Move closer to the access point, or share a window instead of the whole screen.</source>
        <translation>Gehen Sie näher an den Access Point oder teilen Sie ein Fenster statt des ganzen Bildschirms.</translation>
    </message>
    <message id="remote_health_advice">
        <source>Move closer to the access point.</source>
        <translation>Gehen Sie näher an den Access Point.</translation>
    </message>
    <message id="remote_full_screen">
        <source>Full screen</source>
        <translation>Vollbild</translation>
    </message>
    <message id="remote_leave_full_screen">
        <source>Leave full screen</source>
        <translation>Vollbild beenden</translation>
    </message>
    <message id="tray_connected_to">
        <source>Connected to %1</source>
        <translation>Verbunden mit %1</translation>
    </message>
    <message id="tray_presenting">
        <source>Presenting</source>
        <translation>Präsentation läuft</translation>
    </message>
    <message id="tray_paused">
        <source>Paused</source>
        <translation>Pausiert</translation>
    </message>
    <message id="tray_receiving">
        <source>Receiving the display&apos;s screen</source>
        <translation>Bildschirm des Displays wird empfangen</translation>
    </message>
    <message id="tray_leave">
        <source>Leave</source>
        <translation>Verlassen</translation>
    </message>
    <message id="tray_show_window">
        <source>Show window</source>
        <translation>Fenster anzeigen</translation>
    </message>
    <message id="notify_display_stopped_presenting">
        <source>The display stopped your presentation.</source>
        <translation>Das Display hat Ihre Präsentation beendet.</translation>
    </message>
    <message id="notify_moderator_allowed">
        <source>The moderator let you present.</source>
        <translation>Der Moderator hat Ihre Präsentation freigegeben.</translation>
    </message>
    <message id="notify_connection_unstable">
        <source>The connection to the display is unstable.</source>
        <translation>Die Verbindung zum Display ist instabil.</translation>
    </message>
    <message id="notify_display_closed_channel">
        <source>The display ended the session.</source>
        <translation>Das Display hat die Sitzung beendet.</translation>
    </message>
    <message id="notify_touch_back_on">
        <source>Touchback is on: the display&apos;s touches act on this computer.</source>
        <translation>Touchback ist an: Berührungen am Display wirken auf diesem Computer.</translation>
    </message>
    <message id="notify_touch_back_off">
        <source>Touchback is off.</source>
        <translation>Touchback ist aus.</translation>
    </message>
</context>
</TS>
