#include "channel/log_redaction.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace lumora::channel {

QString redactUrl(const QString& url) {
  QUrl parsed(url);
  if (!parsed.hasQuery()) return url;
  // Rebuild the query by hand so that every other parameter keeps its exact
  // encoding and position.
  const QStringList pairs = parsed.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
  QStringList redacted;
  bool changed = false;
  for (const QString& pair : pairs) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    const QString key = eq < 0 ? pair : pair.left(eq);
    if (QUrl::fromPercentEncoding(key.toUtf8()) == QLatin1String("token")) {
      redacted << key + QLatin1Char('=') + QLatin1String(kRedactedPlaceholder);
      changed = true;
    } else {
      redacted << pair;
    }
  }
  if (!changed) return url;
  parsed.setQuery(redacted.join(QLatin1Char('&')), QUrl::StrictMode);
  return parsed.toString(QUrl::FullyEncoded);
}

QString redactFrameText(const QString& text) {
  // The value after the key: a JSON string (also one cut off by the end of a
  // malformed frame) or any other scalar.
  static const QRegularExpression secret(
      QStringLiteral(R"re(("(?:reconnectionToken|credential)"\s*:\s*)(?:"(?:[^"\\]|\\.)*"?|(?!null\b)[^\s,}\]]+))re"));
  QString result = text;
  result.replace(secret, QStringLiteral("\\1\"%1\"").arg(QLatin1String(kRedactedPlaceholder)));
  return result;
}

}  // namespace lumora::channel
