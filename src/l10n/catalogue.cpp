#include "l10n/catalogue.h"

#include <QHash>

#include "l10n/message_tables.h"

namespace lumora::l10n {

namespace {

// Starts as "en" so that lookups work before any load(): no table is registered yet, and the
// built-in English texts answer.
QString& currentName() {
  static QString name = QStringLiteral("en");
  return name;
}

const QHash<QString, QString>& englishTexts() {
  static const QHash<QString, QString> texts{
      {u"main_connect_network_error"_s, u"Network error. Please check network connectivity and try again."_s},
      {u"main_connect_rate_limited"_s, u"Lumora instance is busy. Please try it later."_s},
      {u"main_connect_unknown_error"_s, u"Unknown error."_s},
      {u"main_display_code"_s, u"Display code"_s},
      {u"main_display_code_description"_s, u"Please input display code"_s},
      {u"main_display_code_error"_s, u"Display code can only contain letters and numbers."_s},
      {u"main_display_code_invalid"_s, u"Invalid Display code"_s},
      {u"main_instance_not_found_or_offline"_s, u"Display code not found or instance is offline."_s},
      {u"main_language"_s, u"Language"_s},
      {u"main_otp_error"_s, u"One Time Password error."_s},
      {u"main_password"_s, u"Password"_s},
      {u"main_password_description"_s, u"Please enter one-time password"_s},
      {u"main_password_invalid"_s, u"Password invalid."_s},
      {u"main_present"_s, u"Next"_s},
      {u"main_setting"_s, u"Settings"_s},
      {u"main_touch_back"_s, u"Touchback"_s},
      {u"moderator"_s, u"Please input your name"_s},
      {u"moderator_exit"_s, u"EXIT"_s},
      {u"moderator_fill_out"_s, u"Field required"_s},
      {u"moderator_name"_s, u"Name"_s},
      {u"moderator_wait"_s, u"Please wait while the moderator selects presenters..."_s},
      {u"present_role_cast_screen"_s, u"Share screen"_s},
      {u"present_role_receive"_s, u"Receive screen"_s},
      {u"present_select_screen_cancel"_s, u"Cancel"_s},
      {u"present_select_screen_description"_s, u"Choose a view to share with the receiving screen."_s},
      {u"present_select_screen_entire"_s, u"Entire screen"_s},
      {u"present_select_screen_share"_s, u"Share"_s},
      {u"present_select_screen_share_audio"_s, u"Share screen audio"_s},
      {u"present_select_screen_window"_s, u"Window"_s},
      {u"present_state_pause"_s, u"Pause"_s},
      {u"present_state_resume"_s, u"Resume"_s},
      {u"present_state_stop"_s, u"Stop presenting"_s},
      {u"present_time"_s, u"Time elapsed"_s},
      {u"present_time_unit_hour"_s, u"hr"_s},
      {u"present_time_unit_min"_s, u"mins"_s},
      {u"present_time_unit_sec"_s, u"secs"_s},
      {u"remote_screen_wait"_s, u"Sharing is in processing, please wait."_s},
      {u"settings_knowledge_base"_s, u"Knowledge Base"_s},
      {u"toast_enable_remote_screen"_s, u"Please enable share to sender in Lumora."_s},
      {u"toast_maximum_moderated"_s, u"Has reached maximum moderated session amount."_s},
      {u"toast_maximum_remote_screen"_s, u"Has reached maximum shared screen amount."_s},
      {u"toast_maximum_split_screen"_s, u"Has reached maximum split screen amount."_s},
      {u"main_connection_mode_unsupported"_s, u"Lumora does not connect to Internet."_s},
      {u"main_display_code_exceed"_s, u"Maximum participants (6) reached."_s},
      {u"main_display_code_exceed_split_screen"_s, u"Maximum presenters (4) reached."_s},
      {u"main_language_name"_s, u"English"_s},
      {u"moderator_back"_s, u"Back"_s},
      {u"settings_audio_configuration"_s, u"Audio configuration"_s},
      {u"toast_install_audio_driver"_s, u"Please install virtual audio driver."_s},
      {u"remote_screen_no_picture"_s, u"The shared screen did not arrive. Please try again."_s},
      {u"present_select_screen_no_portal"_s, u"Screen sharing needs the desktop's screen-cast service (xdg-desktop-portal with PipeWire), which is not running."_s},
      {u"present_select_screen_portal_failed"_s, u"The desktop did not start the screen share. Please try again."_s},
      {u"toast_sharing_stopped_by_desktop"_s, u"Sharing was stopped from the desktop."_s},
      {u"toast_touchback_not_allowed"_s, u"Touchback needs remote interaction to be allowed on this computer."_s},
      {u"toast_touchback_unavailable"_s, u"Touchback is not available on this desktop."_s},
      {u"present_health_good"_s, u"Connection good · %1 Mb/s · %2 fps"_s},
      {u"present_health_weak"_s, u"Connection weak · %1 Mb/s · %2 fps"_s},
      {u"present_health_poor"_s, u"Connection poor · %1 Mb/s · %2 fps"_s},
      {u"present_health_advice"_s, u"Move closer to the access point, or share a window instead of the whole screen."_s},
      {u"remote_health_advice"_s, u"Move closer to the access point."_s},
      {u"remote_full_screen"_s, u"Full screen"_s},
      {u"remote_leave_full_screen"_s, u"Leave full screen"_s},
      {u"tray_connected_to"_s, u"Connected to %1"_s},
      {u"tray_presenting"_s, u"Presenting"_s},
      {u"tray_paused"_s, u"Paused"_s},
      {u"tray_receiving"_s, u"Receiving the display's screen"_s},
      {u"tray_leave"_s, u"Leave"_s},
      {u"tray_show_window"_s, u"Show window"_s},
      {u"notify_display_stopped_presenting"_s, u"The display stopped your presentation."_s},
      {u"notify_moderator_allowed"_s, u"The moderator let you present."_s},
      {u"notify_connection_unstable"_s, u"The connection to the display is unstable."_s},
      {u"notify_display_closed_channel"_s, u"The display ended the session."_s},
      {u"notify_touch_back_on"_s, u"Touchback is on: the display's touches act on this computer."_s},
      {u"notify_touch_back_off"_s, u"Touchback is off."_s},
  };
  return texts;
}

}  // namespace

S& S::current() {
  static S catalogue;
  return catalogue;
}

QString S::currentLocaleName() { return currentName(); }

S& S::load(const LocaleId& locale) {
  const QString canonical = canonicalizedLocale(locale.name());
  // The result is ignored on purpose of the fallback: "de_at" becomes "de_AT" and registers the
  // "de" table, while "fr" registers nothing and its lookups end in English, even if German was
  // loaded before.
  MessageTables::instance().initializeMessages(canonical);
  currentName() = canonical;
  // Every S reads the current locale name, so the one instance serves as the new catalogue.
  return current();
}

bool S::isSupported(const LocaleId& locale) {
  // The comparison is exact, so "DE" is refused here although the table search would lower-case
  // it. The four codes match the list in MessageTables::loadAvailable and must change with it.
  const QString language = locale.languageCode;
  return language == u"en" || language == u"de" || language == u"ru" || language == u"zh";
}

QString S::lookup(const QString& key, const QString& english) {
  // One table is consulted per lookup. If it lacks the key, the English text follows directly and
  // no table of another language is tried.
  if (const QTranslator* table = MessageTables::instance().tableFor(currentName()))
    if (auto message = MessageTables::message(*table, key)) return *message;
  return english;
}

// An unknown key yields a null string from the hash, so the result is empty when the table lacks
// the key too.
QString S::text(const QString& key) const { return lookup(key, englishTexts().value(key)); }

QString S::present_wait(int seconds) const {
  // The number goes in after the lookup, so a translation must keep the %1 marker: 30 gives
  // "...within 30 seconds...".
  return lookup(u"present_wait"_s, u"Please select a screen to share within %1 seconds..."_s).arg(seconds);
}

}  // namespace lumora::l10n
