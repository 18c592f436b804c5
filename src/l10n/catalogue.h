#pragma once

#include <QString>
#include <memory>

#include "l10n/locale_id.h"

namespace lumora::l10n {
using namespace Qt::StringLiterals;
}

class QObject;

namespace lumora::l10n {

// The string catalogue: one accessor per text the screens and toasts show, in
// the current language, falling back to the English text where the language's
// table has no entry.
class S {
 public:
  // Loads the catalogue for a locale and makes it the current one.
  static S& load(const LocaleId& locale);
  // The catalogue of the last load (English until a locale is loaded).
  static S& current();
  // The name every lookup uses, e.g. "de_AT".
  static QString currentLocaleName();

  // Locales the catalogue answers for: the language code alone counts.
  static bool isSupported(const LocaleId& locale);

  // Any key, including the ones no accessor covers; English when the table lacks it.
  QString text(const QString& key) const;

  // Differs from the accessors below in taking a value, which is put into the text after
  // translation; its body is therefore kept in the source file.
  QString present_wait(int seconds) const;

  // The pattern for the accessors that follow: the id must equal the id in the translation tables,
  // since a misspelt one is not reported and simply shows English in every language. A changed
  // English text must also be changed in englishTexts(), or text() and the accessor would disagree
  // for the same id.
  QString main_connect_network_error() const {
    return lookup(u"main_connect_network_error"_s,
                  u"Network error. Please check network connectivity and try again."_s);
  }
  QString main_connect_rate_limited() const {
    return lookup(u"main_connect_rate_limited"_s, u"Lumora instance is busy. Please try it later."_s);
  }
  QString main_connect_unknown_error() const { return lookup(u"main_connect_unknown_error"_s, u"Unknown error."_s); }
  // Ids are matched whole, so this one is independent of the longer ids that begin with it: a
  // table that lacks main_display_code_error does not fall back to this text.
  QString main_display_code() const { return lookup(u"main_display_code"_s, u"Display code"_s); }
  QString main_display_code_description() const {
    return lookup(u"main_display_code_description"_s, u"Please input display code"_s);
  }
  QString main_display_code_error() const {
    return lookup(u"main_display_code_error"_s, u"Display code can only contain letters and numbers."_s);
  }
  QString main_display_code_invalid() const {
    return lookup(u"main_display_code_invalid"_s, u"Invalid Display code"_s);
  }
  QString main_instance_not_found_or_offline() const {
    return lookup(u"main_instance_not_found_or_offline"_s, u"Display code not found or instance is offline."_s);
  }
  // The caption for the language setting. The language's own name is a separate message,
  // main_language_name, which is reached through text().
  QString main_language() const { return lookup(u"main_language"_s, u"Language"_s); }
  QString main_otp_error() const { return lookup(u"main_otp_error"_s, u"One Time Password error."_s); }
  QString main_password() const { return lookup(u"main_password"_s, u"Password"_s); }
  QString main_password_description() const {
    return lookup(u"main_password_description"_s, u"Please enter one-time password"_s);
  }
  QString main_password_invalid() const { return lookup(u"main_password_invalid"_s, u"Password invalid."_s); }
  // The English wording is "Next", so the id and the visible text differ; search by id when
  // tracing this label.
  QString main_present() const { return lookup(u"main_present"_s, u"Next"_s); }
  QString main_setting() const { return lookup(u"main_setting"_s, u"Settings"_s); }
  QString main_touch_back() const { return lookup(u"main_touch_back"_s, u"Touchback"_s); }
  // Gives the full prompt "Please input your name", while moderator_name() gives the short label
  // "Name".
  QString moderator() const { return lookup(u"moderator"_s, u"Please input your name"_s); }
  QString moderator_exit() const { return lookup(u"moderator_exit"_s, u"EXIT"_s); }
  QString moderator_fill_out() const { return lookup(u"moderator_fill_out"_s, u"Field required"_s); }
  QString moderator_name() const { return lookup(u"moderator_name"_s, u"Name"_s); }
  QString moderator_wait() const {
    return lookup(u"moderator_wait"_s, u"Please wait while the moderator selects presenters..."_s);
  }
  QString present_role_cast_screen() const { return lookup(u"present_role_cast_screen"_s, u"Share screen"_s); }
  QString present_role_receive() const { return lookup(u"present_role_receive"_s, u"Receive screen"_s); }
  QString present_select_screen_cancel() const { return lookup(u"present_select_screen_cancel"_s, u"Cancel"_s); }
  QString present_select_screen_description() const {
    return lookup(u"present_select_screen_description"_s, u"Choose a view to share with the receiving screen."_s);
  }
  QString present_select_screen_entire() const { return lookup(u"present_select_screen_entire"_s, u"Entire screen"_s); }
  QString present_select_screen_share() const { return lookup(u"present_select_screen_share"_s, u"Share"_s); }
  QString present_select_screen_share_audio() const {
    return lookup(u"present_select_screen_share_audio"_s, u"Share screen audio"_s);
  }
  QString present_select_screen_window() const { return lookup(u"present_select_screen_window"_s, u"Window"_s); }
  QString present_state_pause() const { return lookup(u"present_state_pause"_s, u"Pause"_s); }
  QString present_state_resume() const { return lookup(u"present_state_resume"_s, u"Resume"_s); }
  QString present_state_stop() const { return lookup(u"present_state_stop"_s, u"Stop presenting"_s); }
  QString present_time() const { return lookup(u"present_time"_s, u"Time elapsed"_s); }
  // The unit texts have no %1 marker, unlike present_wait(), so the caller adds the figure. The
  // wording does not depend on that figure: English gives "mins" for 1 as for 5.
  QString present_time_unit_hour() const { return lookup(u"present_time_unit_hour"_s, u"hr"_s); }
  QString present_time_unit_min() const { return lookup(u"present_time_unit_min"_s, u"mins"_s); }
  QString present_time_unit_sec() const { return lookup(u"present_time_unit_sec"_s, u"secs"_s); }
  // The text for a failed wait; remote_screen_wait() below is the one for a share still in
  // progress.
  QString remote_screen_no_picture() const {
    return lookup(u"remote_screen_no_picture"_s, u"The shared screen did not arrive. Please try again."_s);
  }
  QString remote_screen_wait() const {
    return lookup(u"remote_screen_wait"_s, u"Sharing is in processing, please wait."_s);
  }
  QString settings_knowledge_base() const { return lookup(u"settings_knowledge_base"_s, u"Knowledge Base"_s); }
  QString toast_enable_remote_screen() const {
    return lookup(u"toast_enable_remote_screen"_s, u"Please enable share to sender in Lumora."_s);
  }
  // The three maximum texts state no figure. The messages that do, main_display_code_exceed with 6
  // and main_display_code_exceed_split_screen with 4, are reached through text() and have the
  // number written into the wording, so a changed limit means changed texts.
  QString toast_maximum_moderated() const {
    return lookup(u"toast_maximum_moderated"_s, u"Has reached maximum moderated session amount."_s);
  }
  QString toast_maximum_remote_screen() const {
    return lookup(u"toast_maximum_remote_screen"_s, u"Has reached maximum shared screen amount."_s);
  }
  QString toast_maximum_split_screen() const {
    return lookup(u"toast_maximum_split_screen"_s, u"Has reached maximum split screen amount."_s);
  }

  QString present_select_screen_no_portal() const {
    return lookup(u"present_select_screen_no_portal"_s, u"Screen sharing needs the desktop's screen-cast service (xdg-desktop-portal with PipeWire), which is not running."_s);
  }
  QString present_select_screen_portal_failed() const {
    return lookup(u"present_select_screen_portal_failed"_s, u"The desktop did not start the screen share. Please try again."_s);
  }
  QString toast_sharing_stopped_by_desktop() const {
    return lookup(u"toast_sharing_stopped_by_desktop"_s, u"Sharing was stopped from the desktop."_s);
  }
  QString toast_touchback_not_allowed() const {
    return lookup(u"toast_touchback_not_allowed"_s, u"Touchback needs remote interaction to be allowed on this computer."_s);
  }
  QString present_health_good() const { return lookup(u"present_health_good"_s, u"Connection good · %1 Mb/s · %2 fps"_s); }
  QString present_health_weak() const { return lookup(u"present_health_weak"_s, u"Connection weak · %1 Mb/s · %2 fps"_s); }
  QString present_health_poor() const { return lookup(u"present_health_poor"_s, u"Connection poor · %1 Mb/s · %2 fps"_s); }
  QString present_health_advice() const { return lookup(u"present_health_advice"_s, u"Move closer to the access point, or share a window instead of the whole screen."_s); }
  QString remote_health_advice() const { return lookup(u"remote_health_advice"_s, u"Move closer to the access point."_s); }
  QString remote_full_screen() const { return lookup(u"remote_full_screen"_s, u"Full screen"_s); }
  QString remote_leave_full_screen() const { return lookup(u"remote_leave_full_screen"_s, u"Leave full screen"_s); }
  QString tray_connected_to() const { return lookup(u"tray_connected_to"_s, u"Connected to %1"_s); }
  QString tray_presenting() const { return lookup(u"tray_presenting"_s, u"Presenting"_s); }
  QString tray_paused() const { return lookup(u"tray_paused"_s, u"Paused"_s); }
  QString tray_receiving() const { return lookup(u"tray_receiving"_s, u"Receiving the display's screen"_s); }
  QString tray_leave() const { return lookup(u"tray_leave"_s, u"Leave"_s); }
  QString tray_show_window() const { return lookup(u"tray_show_window"_s, u"Show window"_s); }
  QString notify_display_stopped_presenting() const { return lookup(u"notify_display_stopped_presenting"_s, u"The display stopped your presentation."_s); }
  QString notify_moderator_allowed() const { return lookup(u"notify_moderator_allowed"_s, u"The moderator let you present."_s); }
  QString notify_connection_unstable() const { return lookup(u"notify_connection_unstable"_s, u"The connection to the display is unstable."_s); }
  QString notify_display_closed_channel() const { return lookup(u"notify_display_closed_channel"_s, u"The display ended the session."_s); }
  QString notify_touch_back_on() const { return lookup(u"notify_touch_back_on"_s, u"Touchback is on: the display's touches act on this computer."_s); }
  QString notify_touch_back_off() const { return lookup(u"notify_touch_back_off"_s, u"Touchback is off."_s); }
  QString toast_touchback_unavailable() const {
    return lookup(u"toast_touchback_unavailable"_s, u"Touchback is not available on this desktop."_s);
  }
 private:
  // Private so that current() supplies the instance. A copy would behave the same, because the
  // object holds no data.
  S() = default;
  // Static because it depends on the shared locale name alone. It returns `english` both when no
  // table fits the locale and when the table has no text for the key.
  static QString lookup(const QString& key, const QString& english);
};

}  // namespace lumora::l10n
