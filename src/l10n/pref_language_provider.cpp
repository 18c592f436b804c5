#include "l10n/pref_language_provider.h"

#include "core/preferences.h"

namespace lumora::l10n {

namespace {
const QString kLanguageKey = QStringLiteral("app_language");
}

const std::vector<std::pair<QString, LocaleId>>& PrefLanguageProvider::languages() {
  static const std::vector<std::pair<QString, LocaleId>> table{
      {QStringLiteral("Deutsch"), {QStringLiteral("de"), {}, {}}},
      {QStringLiteral("English"), {QStringLiteral("en"), {}, {}}},
      // The first letter is the Latin capital P (U+0050), as the name has always been stored.
      {QString::fromUtf8("P\u0443\u0441\u0441\u043a\u0438\u0439"), {QStringLiteral("ru"), {}, {}}},
      {QString::fromUtf8("\u7e41\u9ad4\u4e2d\u6587"),
       {QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")}},
  };
  return table;
}

QString PrefLanguageProvider::defaultLanguage(const QString& systemLocaleName) {
  const QString language = systemLocaleName.section(u'_', 0, 0);
  QString result = QStringLiteral("English");
  for (const auto& [name, locale] : languages())
    if (locale.languageCode == language) result = name;
  return result;
}

PrefLanguageProvider::PrefLanguageProvider(core::Preferences& preferences, QString systemLocaleName, QObject* parent)
    : QObject(parent), _preferences(preferences), _systemLocaleName(std::move(systemLocaleName)) {
  // The store is an in-memory cache of the file, so the choice is known before
  // the first screen is built and the interface never flashes another language.
  _chosen = _preferences.string(kLanguageKey);
}

QString PrefLanguageProvider::language() const {
  return _chosen.isEmpty() ? defaultLanguage(_systemLocaleName) : _chosen;
}

std::optional<LocaleId> PrefLanguageProvider::locale() const {
  const QString name = language();
  for (const auto& [entry, locale] : languages())
    if (entry == name) return locale;
  return std::nullopt;
}

void PrefLanguageProvider::setLanguage(const QString& name) {
  _chosen = name;
  _preferences.setString(kLanguageKey, name);
  emit changed();
}

}  // namespace lumora::l10n
