<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="main_connect_network_error">
        <source>Network error. Please check network connectivity and try again.</source>
        <translation>網路連線異常，請檢查網路連線</translation>
    </message>
    <message id="main_connect_rate_limited">
        <source>Lumora instance is busy. Please try it later.</source>
        <translation>服務忙碌中，請稍後再試</translation>
    </message>
    <message id="main_connect_unknown_error">
        <source>Unknown error.</source>
        <translation>未知的錯誤</translation>
    </message>
    <message id="main_connection_mode_unsupported">
        <source>Lumora does not connect to Internet.</source>
        <translation>Lumora無網際網路連線</translation>
    </message>
    <message id="main_display_code">
        <source>Display code</source>
        <translation>投影辨識碼</translation>
    </message>
    <message id="main_display_code_description">
        <source>Please input display code</source>
        <translation>請輸入投影辨識碼</translation>
    </message>
    <message id="main_display_code_error">
        <source>Display code can only contain letters and numbers.</source>
        <translation>僅允許輸入英數字</translation>
    </message>
    <message id="main_display_code_exceed">
        <source>Maximum participants (6) reached.</source>
        <translation>已達到參與人員上限</translation>
    </message>
    <message id="main_display_code_exceed_split_screen">
        <source>Maximum presenters (4) reached.</source>
        <translation>已達到分割螢幕數量上限</translation>
    </message>
    <message id="main_display_code_invalid">
        <source>Invalid Display code</source>
        <translation>無效的投影辨識碼</translation>
    </message>
    <message id="main_instance_not_found_or_offline">
        <source>Display code not found or instance is offline.</source>
        <translation>找不到投影辨識碼或是服務未啟動</translation>
    </message>
    <message id="main_language">
        <source>Language</source>
        <translation>語言</translation>
    </message>
    <message id="main_language_name">
        <source>English</source>
        <translation>繁體中文</translation>
    </message>
    <message id="main_otp_error">
        <source>One Time Password error.</source>
        <translation>一次性密碼輸入錯誤</translation>
    </message>
    <message id="main_password">
        <source>Password</source>
        <translation>一次性密碼</translation>
    </message>
    <message id="main_password_description">
        <source>Please enter one-time password</source>
        <translation>請輸入一次性密碼</translation>
    </message>
    <message id="main_password_invalid">
        <source>Password invalid.</source>
        <translation>密碼錯誤</translation>
    </message>
    <message id="main_present">
        <source>Next</source>
        <translation>下一步</translation>
    </message>
    <message id="main_setting">
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message id="main_touch_back">
        <source>Touchback</source>
        <translation>觸控反饋</translation>
    </message>
    <message id="moderator">
        <source>Please input your name</source>
        <translation>請輸入姓名</translation>
    </message>
    <message id="moderator_back">
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message id="moderator_exit">
        <source>EXIT</source>
        <translation>結束</translation>
    </message>
    <message id="moderator_fill_out">
        <source>Field required</source>
        <translation>必填欄位</translation>
    </message>
    <message id="moderator_name">
        <source>Name</source>
        <translation>姓名</translation>
    </message>
    <message id="moderator_wait">
        <source>Please wait while the moderator selects presenters...</source>
        <translation>請等待主持人指定分享人員</translation>
    </message>
    <message id="present_role_cast_screen">
        <source>Share screen</source>
        <translation>分享螢幕</translation>
    </message>
    <message id="present_role_receive">
        <source>Receive screen</source>
        <translation>接收螢幕</translation>
    </message>
    <message id="present_select_screen_cancel">
        <source>Cancel</source>
        <translation>取消分享</translation>
    </message>
    <message id="present_select_screen_description">
        <source>Choose a view to share with the receiving screen.</source>
        <translation>選擇要分享的螢幕</translation>
    </message>
    <message id="present_select_screen_entire">
        <source>Entire screen</source>
        <translation>分享整個螢幕</translation>
    </message>
    <message id="present_select_screen_share">
        <source>Share</source>
        <translation>分享</translation>
    </message>
    <message id="present_select_screen_share_audio">
        <source>Share screen audio</source>
        <translation>分享音訊</translation>
    </message>
    <message id="present_select_screen_window">
        <source>Window</source>
        <translation>分享應用程式視窗</translation>
    </message>
    <message id="present_state_pause">
        <source>Pause</source>
        <translation>暫停分享</translation>
    </message>
    <message id="present_state_resume">
        <source>Resume</source>
        <translation>恢復分享</translation>
    </message>
    <message id="present_state_stop">
        <source>Stop presenting</source>
        <translation>停止分享</translation>
    </message>
    <message id="present_time">
        <source>Time elapsed</source>
        <translation>經過時間</translation>
    </message>
    <message id="present_time_unit_hour">
        <source>hr</source>
        <translation>小時</translation>
    </message>
    <message id="present_time_unit_min">
        <source>mins</source>
        <translation>分鐘</translation>
    </message>
    <message id="present_time_unit_sec">
        <source>secs</source>
        <translation>秒</translation>
    </message>
    <message id="present_wait">
        <source>Please select a screen to share within %1 seconds...</source>
        <translation>請在%1秒內選擇要分享的螢幕</translation>
    </message>
    <message id="remote_screen_no_picture">
        <source>The shared screen did not arrive. Please try again.</source>
        <translation>無法接收分享畫面，請再試一次</translation>
    </message>
    <message id="remote_screen_wait">
        <source>Sharing is in processing, please wait.</source>
        <translation>分享畫面處理中，請稍後</translation>
    </message>
    <message id="settings_audio_configuration">
        <source>Audio configuration</source>
        <translation>音訊設定說明</translation>
    </message>
    <message id="settings_knowledge_base">
        <source>Knowledge Base</source>
        <translation>知識庫</translation>
    </message>
    <message id="toast_enable_remote_screen">
        <source>Please enable share to sender in Lumora.</source>
        <translation>請在Lumora開啟分享畫面到設備端功能</translation>
    </message>
    <message id="toast_install_audio_driver">
        <source>Please install virtual audio driver.</source>
        <translation>請安裝虛擬音效驅動程式</translation>
    </message>
    <message id="toast_maximum_moderated">
        <source>Has reached maximum moderated session amount.</source>
        <translation>主持人模式已達到最大連線人數</translation>
    </message>
    <message id="toast_maximum_remote_screen">
        <source>Has reached maximum shared screen amount.</source>
        <translation>已達到分享畫面上限</translation>
    </message>
    <message id="toast_maximum_split_screen">
        <source>Has reached maximum split screen amount.</source>
        <translation>已達到投影人員上限</translation>
    </message>
    <message id="present_select_screen_no_portal">
        <source>Screen sharing needs the desktop&apos;s screen-cast service (xdg-desktop-portal with PipeWire), which is not running.</source>
        <translation>分享畫面需要桌面的螢幕分享服務（xdg-desktop-portal 與 PipeWire），但該服務未執行</translation>
    </message>
    <message id="present_select_screen_portal_failed">
        <source>The desktop did not start the screen share. Please try again.</source>
        <translation>桌面未能開始分享畫面，請再試一次</translation>
    </message>
    <message id="toast_sharing_stopped_by_desktop">
        <source>Sharing was stopped from the desktop.</source>
        <translation>已從桌面停止分享</translation>
    </message>
    <message id="toast_touchback_not_allowed">
        <source>Touchback needs remote interaction to be allowed on this computer.</source>
        <translation>Touchback 需要在此電腦上允許遠端互動</translation>
    </message>
    <message id="toast_touchback_unavailable">
        <source>Touchback is not available on this desktop.</source>
        <translation>此桌面無法使用 Touchback</translation>
    </message>
    <message id="present_health_good">
        <source>Connection good · %1 Mb/s · %2 fps</source>
        <translation>連線良好 · %1 Mb/s · %2 fps</translation>
    </message>
    <message id="present_health_weak">
        <source>Connection weak · %1 Mb/s · %2 fps</source>
        <translation>連線不穩 · %1 Mb/s · %2 fps</translation>
    </message>
    <message id="present_health_poor">
        <source>Connection poor · %1 Mb/s · %2 fps</source>
        <translation>連線不佳 · %1 Mb/s · %2 fps</translation>
    </message>
    <message id="present_health_advice">
        <source>Move closer to the access point, or share a window instead of the whole screen.</source>
        <translation>請靠近無線基地台，或改為分享單一視窗而非整個畫面</translation>
    </message>
    <message id="remote_health_advice">
        <source>Move closer to the access point.</source>
        <translation>請靠近無線基地台</translation>
    </message>
    <message id="remote_full_screen">
        <source>Full screen</source>
        <translation>全螢幕</translation>
    </message>
    <message id="remote_leave_full_screen">
        <source>Leave full screen</source>
        <translation>結束全螢幕</translation>
    </message>
    <message id="tray_connected_to">
        <source>Connected to %1</source>
        <translation>已連線至 %1</translation>
    </message>
    <message id="tray_presenting">
        <source>Presenting</source>
        <translation>分享中</translation>
    </message>
    <message id="tray_paused">
        <source>Paused</source>
        <translation>已暫停</translation>
    </message>
    <message id="tray_receiving">
        <source>Receiving the display&apos;s screen</source>
        <translation>正在接收顯示器畫面</translation>
    </message>
    <message id="tray_leave">
        <source>Leave</source>
        <translation>離開</translation>
    </message>
    <message id="tray_show_window">
        <source>Show window</source>
        <translation>顯示視窗</translation>
    </message>
    <message id="notify_display_stopped_presenting">
        <source>The display stopped your presentation.</source>
        <translation>顯示器已停止您的分享</translation>
    </message>
    <message id="notify_moderator_allowed">
        <source>The moderator let you present.</source>
        <translation>主持人已允許您分享</translation>
    </message>
    <message id="notify_connection_unstable">
        <source>The connection to the display is unstable.</source>
        <translation>與顯示器的連線不穩定</translation>
    </message>
    <message id="notify_display_closed_channel">
        <source>The display ended the session.</source>
        <translation>顯示器已結束工作階段</translation>
    </message>
    <message id="notify_touch_back_on">
        <source>Touchback is on: the display&apos;s touches act on this computer.</source>
        <translation>Touchback 已開啟：顯示器上的觸控會操作此電腦</translation>
    </message>
    <message id="notify_touch_back_off">
        <source>Touchback is off.</source>
        <translation>Touchback 已關閉</translation>
    </message>
</context>
</TS>
