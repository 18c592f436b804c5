#pragma once

#include <QWidget>
#include <memory>

#include "core/app_config.h"
#include "core/channel_provider.h"
#include "l10n/locale_id.h"

class QTranslator;

namespace lumora::core {
class Preferences;
}
namespace lumora::l10n {
class PrefLanguageProvider;
}

namespace lumora::ui {

class DemoProvider;
class DesktopNotifier;
class Home;
class ToastHost;
class TrayStatus;
class UiContext;

// The application root: owns the configuration scope and the app-wide state
// holders, applies the chosen language and the look, and shows the home page
// under the toast overlay.
class MyApp : public QWidget {
  Q_OBJECT
 public:
  MyApp(std::unique_ptr<core::AppConfig> config, core::Preferences& preferences, QWidget* parent = nullptr,
        core::ChannelProvider::Dependencies dependencies = core::ChannelProvider::defaultDependencies());
  ~MyApp() override;

  l10n::PrefLanguageProvider& languageProvider() const { return *_language; }
  core::ChannelProvider& channelProvider() const { return *_channel; }
  DemoProvider& demoProvider() const { return *_demo; }
  UiContext& context() const { return *_context; }
  Home& home() const { return *_home; }
  TrayStatus& tray() const { return *_tray; }
  ToastHost& toastHost() const { return *_toasts; }
  // The locale the interface shows now.
  const l10n::LocaleId& appliedLocale() const { return _appliedLocale; }

  // The chosen language's locale, or the supported locale that the system's locale selects.
  static l10n::LocaleId resolveLocale(const std::optional<l10n::LocaleId>& chosen, const QString& systemLanguage);

  // The dark look and the interface font, for the whole application.
  static void applyTheme(const QString& languageCode);

 signals:
  void localeApplied();

 private:
  void applyLocale();
  void closeDialogsAbovePage();

  core::AppConfig* _config;
  l10n::PrefLanguageProvider* _language;
  core::ChannelProvider* _channel;
  DemoProvider* _demo;
  UiContext* _context;
  Home* _home;
  ToastHost* _toasts;
  TrayStatus* _tray = nullptr;
  DesktopNotifier* _notifier = nullptr;
  l10n::LocaleId _appliedLocale;
  std::unique_ptr<QTranslator> _toolkitTexts;
};

}  // namespace lumora::ui
