#pragma once

#include <QWidget>
#include <memory>

#include "core/app_config.h"
#include "l10n/locale_id.h"

class QTranslator;

namespace lumora::core {
class Preferences;
}
namespace lumora::l10n {
class PrefLanguageProvider;
}

namespace lumora::ui {

class Home;

// The application root: owns the configuration scope and the app-wide state
// holders, applies the chosen language, and shows the home page.
class MyApp : public QWidget {
  Q_OBJECT
 public:
  MyApp(std::unique_ptr<core::AppConfig> config, core::Preferences& preferences, QWidget* parent = nullptr);
  ~MyApp() override;

  l10n::PrefLanguageProvider& languageProvider() const { return *_language; }
  // The locale the interface shows now.
  const l10n::LocaleId& appliedLocale() const { return _appliedLocale; }

  // The chosen language's locale, or the supported locale that the system's locale selects.
  static l10n::LocaleId resolveLocale(const std::optional<l10n::LocaleId>& chosen, const QString& systemLanguage);

 signals:
  void localeApplied();

 private:
  void applyLocale();

  core::AppConfig* _config;
  l10n::PrefLanguageProvider* _language;
  Home* _home;
  l10n::LocaleId _appliedLocale;
  std::unique_ptr<QTranslator> _toolkitTexts;
};

}  // namespace lumora::ui
