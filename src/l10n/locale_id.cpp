/*
 * Builds and splits locale names by text rules alone, without checking that a language or region
 * exists.
 */
#include "l10n/locale_id.h"

#include <QStringList>

namespace lumora::l10n {

QString LocaleId::name() const {
  // Without a region the script is dropped too: "zh" with "Hant" gives "zh".
  if (countryCode.isEmpty()) return languageCode;
  QStringList parts{languageCode};
  if (!scriptCode.isEmpty()) parts << scriptCode;
  parts << countryCode;
  return parts.join(u'_');
}

namespace {
qsizetype firstSeparator(const QString& name) {
  for (qsizetype i = 0; i < name.size(); ++i)
    if (name[i] == u'-' || name[i] == u'_') return i;
  return -1;
}
}  // namespace

QString canonicalizedLocale(const QString& name) {
  if (name == u"C") return QStringLiteral("en_ISO");
  const qsizetype sep = firstSeparator(name);
  if (name.size() <= 4 || sep < 0) return name;
  QString rest = name.mid(sep + 1);
  // Short parts count as regions: "de-at" gives "AT", while "Hant_TW" has seven characters and
  // keeps its case.
  if (rest.size() < 4) rest = rest.toUpper();
  return name.left(sep) + u'_' + rest;
}

QString languagePart(const QString& name) {
  const qsizetype sep = firstSeparator(name);
  return (sep < 0 ? name : name.left(sep)).toLower();
}

}  // namespace lumora::l10n
