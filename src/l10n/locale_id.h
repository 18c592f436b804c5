#pragma once

#include <QString>

namespace lumora::l10n {

// A locale as the catalogue sees it: language code, optional script and region.
// Kept apart from QLocale, which fills in a region that was never asked for.
struct LocaleId {
  QString languageCode;
  QString scriptCode;
  QString countryCode;

  bool operator==(const LocaleId&) const = default;
  // "de", "de_AT", "zh_Hant_TW": the language alone when there is no region.
  QString name() const;
};

// Canonical form of a locale name: "C" → "en_ISO", "de-at" → "de_AT", "zh_Hant_TW" unchanged.
QString canonicalizedLocale(const QString& name);

// The letters before the first '-' or '_', lower-cased ("de_AT" → "de").
QString languagePart(const QString& name);

}  // namespace lumora::l10n
