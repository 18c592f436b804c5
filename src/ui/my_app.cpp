#include "ui/my_app.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>

#include "core/preferences.h"
#include "l10n/catalogue.h"
#include "l10n/pref_language_provider.h"
#include "ui/home.h"

namespace lumora::ui {

MyApp::MyApp(std::unique_ptr<core::AppConfig> config, core::Preferences& preferences, QWidget* parent)
    : QWidget(parent) {
  _config = config.release();
  _config->setParent(this);
  _language = new l10n::PrefLanguageProvider(preferences, QLocale::system().name(), this);
  connect(_language, &l10n::PrefLanguageProvider::changed, this, &MyApp::applyLocale);
  applyLocale();

  _home = new Home(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_home);
}

MyApp::~MyApp() = default;

l10n::LocaleId MyApp::resolveLocale(const std::optional<l10n::LocaleId>& chosen, const QString& systemLanguage) {
  if (chosen) return *chosen;
  const l10n::LocaleId system{systemLanguage, {}, {}};
  return l10n::S::isSupported(system) ? system : l10n::LocaleId{QStringLiteral("en"), {}, {}};
}

void MyApp::applyLocale() {
  const QString systemLanguage = QLocale::system().name().section(u'_', 0, 0);
  const l10n::LocaleId wanted = resolveLocale(_language->locale(), systemLanguage);
  // The supported locales carry the language alone; the catalogue is loaded with that match.
  _appliedLocale = l10n::LocaleId{wanted.languageCode, {}, {}};
  l10n::S::load(_appliedLocale);

  // The toolkit's own texts (standard dialogs, edit menus) in the same language.
  if (_toolkitTexts) QCoreApplication::removeTranslator(_toolkitTexts.get());
  _toolkitTexts = std::make_unique<QTranslator>();
  const QString qtLocale = wanted.languageCode == u"zh" ? QStringLiteral("zh_TW") : wanted.languageCode;
  if (_toolkitTexts->load(QStringLiteral("qtbase_") + qtLocale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(_toolkitTexts.get());
  else
    _toolkitTexts.reset();
  emit localeApplied();
}

}  // namespace lumora::ui
