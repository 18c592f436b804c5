<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name></name>
    <message id="main_display_code">
        <source>Display code</source>
        <translation>Код дисплея</translation>
    </message>
    <message id="main_display_code_description">
        <source>Please input display code</source>
        <translation>Пожалуйста, введите отображаемый код</translation>
    </message>
    <message id="main_display_code_exceed">
        <source>Maximum participants (6) reached.</source>
        <translation>Достугнуто максимальное число участников (6)</translation>
    </message>
    <message id="main_display_code_exceed_split_screen">
        <source>Maximum presenters (4) reached.</source>
        <translation>Достугнуто максимальное число презентующих (4)</translation>
    </message>
    <message id="main_language">
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message id="main_password">
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message id="main_password_description">
        <source>Please enter one-time password</source>
        <translation>Пожалуйста, введите одноразовый пароль</translation>
    </message>
    <message id="main_password_invalid">
        <source>Password invalid.</source>
        <translation>Недействительный пароль</translation>
    </message>
    <message id="main_present">
        <source>Next</source>
        <translation>Презентовать</translation>
    </message>
    <message id="main_setting">
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message id="main_touch_back">
        <source>Touchback</source>
        <translation>Тачбэк</translation>
    </message>
    <message id="moderator">
        <source>Please input your name</source>
        <translation>Модератор</translation>
    </message>
    <message id="moderator_exit">
        <source>EXIT</source>
        <translation>Выйти</translation>
    </message>
    <message id="moderator_fill_out">
        <source>Field required</source>
        <translation>Обязательное поле</translation>
    </message>
    <message id="moderator_name">
        <source>Name</source>
        <translation>Имя</translation>
    </message>
    <message id="moderator_wait">
        <source>Please wait while the moderator selects presenters...</source>
        <translation>Дождитесь, когда модератор выберет презентующих...</translation>
    </message>
    <message id="present_select_screen_cancel">
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message id="present_select_screen_description">
        <source>Choose a view to share with the receiving screen.</source>
        <translation>Выберите вид для передача на принимающем экране.</translation>
    </message>
    <message id="present_select_screen_entire">
        <source>Entire screen</source>
        <translation>Весь экран</translation>
    </message>
    <message id="present_select_screen_share">
        <source>Share</source>
        <translation>Передать</translation>
    </message>
    <message id="present_select_screen_window">
        <source>Window</source>
        <translation>Окно</translation>
    </message>
    <message id="present_state_pause">
        <source>Pause</source>
        <translation>Пауза</translation>
    </message>
    <message id="present_state_resume">
        <source>Resume</source>
        <translation>Возобновить</translation>
    </message>
    <message id="present_state_stop">
        <source>Stop presenting</source>
        <translation>Остановить презентацию</translation>
    </message>
    <message id="present_time">
        <source>Time elapsed</source>
        <translation>Время</translation>
    </message>
    <message id="present_time_unit_hour">
        <source>hr</source>
        <translation>ч</translation>
    </message>
    <message id="present_time_unit_min">
        <source>mins</source>
        <translation>мин</translation>
    </message>
    <message id="present_time_unit_sec">
        <source>secs</source>
        <translation>сек</translation>
    </message>
    <message id="present_wait">
        <source>Please select a screen to share within %1 seconds...</source>
        <translation>Выберите экран для передачи через %1 сек...</translation>
    </message>
    <message id="remote_screen_no_picture">
        <source>The shared screen did not arrive. Please try again.</source>
        <translation>Общий экран не получен. Попробуйте ещё раз.</translation>
    </message>
    <message id="settings_knowledge_base">
        <source>Knowledge Base</source>
        <translation>База знаний</translation>
    </message>
    <message id="present_select_screen_no_portal">
        <source>Screen sharing needs the desktop&apos;s screen-cast service (xdg-desktop-portal with PipeWire), which is not running.</source>
        <translation>Для показа экрана нужна служба трансляции экрана рабочего стола (xdg-desktop-portal с PipeWire), но она не запущена.</translation>
    </message>
    <message id="present_select_screen_portal_failed">
        <source>The desktop did not start the screen share. Please try again.</source>
        <translation>Рабочий стол не начал трансляцию экрана. Попробуйте ещё раз.</translation>
    </message>
    <message id="toast_sharing_stopped_by_desktop">
        <source>Sharing was stopped from the desktop.</source>
        <translation>Показ экрана остановлен с рабочего стола.</translation>
    </message>
    <message id="toast_touchback_not_allowed">
        <source>Touchback needs remote interaction to be allowed on this computer.</source>
        <translation>Для Touchback нужно разрешить удалённое управление на этом компьютере.</translation>
    </message>
    <message id="toast_touchback_unavailable">
        <source>Touchback is not available on this desktop.</source>
        <translation>Touchback недоступен на этом рабочем столе.</translation>
    </message>
    <message id="present_health_good">
        <source>Connection good · %1 Mb/s · %2 fps</source>
        <translation>Соединение хорошее · %1 Мбит/с · %2 кадр/с</translation>
    </message>
    <message id="present_health_weak">
        <source>Connection weak · %1 Mb/s · %2 fps</source>
        <translation>Соединение слабое · %1 Мбит/с · %2 кадр/с</translation>
    </message>
    <message id="present_health_poor">
        <source>Connection poor · %1 Mb/s · %2 fps</source>
        <translation>Соединение плохое · %1 Мбит/с · %2 кадр/с</translation>
    </message>
    <message id="present_health_advice">
        <source>Move closer to the access point, or share a window instead of the whole screen.</source>
        <translation>Подойдите ближе к точке доступа или покажите окно вместо всего экрана.</translation>
    </message>
    <message id="remote_health_advice">
        <source>Move closer to the access point.</source>
        <translation>Подойдите ближе к точке доступа.</translation>
    </message>
    <message id="remote_full_screen">
        <source>Full screen</source>
        <translation>Во весь экран</translation>
    </message>
    <message id="remote_leave_full_screen">
        <source>Leave full screen</source>
        <translation>Выйти из полноэкранного режима</translation>
    </message>
    <message id="tray_connected_to">
        <source>Connected to %1</source>
        <translation>Подключено к %1</translation>
    </message>
    <message id="tray_presenting">
        <source>Presenting</source>
        <translation>Идёт показ</translation>
    </message>
    <message id="tray_paused">
        <source>Paused</source>
        <translation>Пауза</translation>
    </message>
    <message id="tray_receiving">
        <source>Receiving the display&apos;s screen</source>
        <translation>Приём экрана дисплея</translation>
    </message>
    <message id="tray_leave">
        <source>Leave</source>
        <translation>Выйти</translation>
    </message>
    <message id="tray_show_window">
        <source>Show window</source>
        <translation>Показать окно</translation>
    </message>
    <message id="notify_display_stopped_presenting">
        <source>The display stopped your presentation.</source>
        <translation>Дисплей остановил вашу презентацию.</translation>
    </message>
    <message id="notify_moderator_allowed">
        <source>The moderator let you present.</source>
        <translation>Модератор разрешил вам показ.</translation>
    </message>
    <message id="notify_connection_unstable">
        <source>The connection to the display is unstable.</source>
        <translation>Соединение с дисплеем нестабильно.</translation>
    </message>
    <message id="notify_display_closed_channel">
        <source>The display ended the session.</source>
        <translation>Дисплей завершил сеанс.</translation>
    </message>
    <message id="notify_touch_back_on">
        <source>Touchback is on: the display&apos;s touches act on this computer.</source>
        <translation>Touchback включён: касания на дисплее управляют этим компьютером.</translation>
    </message>
    <message id="notify_touch_back_off">
        <source>Touchback is off.</source>
        <translation>Touchback выключен.</translation>
    </message>
</context>
</TS>
