#include "remote/logger.h"

#include <QDebug>
#include <QRegularExpression>

namespace lumora::remote {

namespace {

const QString kTag = QStringLiteral("ion-sdk-orvane");

}  // namespace

Logger& Logger::instance() {
  static Logger logger;
  return logger;
}

void Logger::debug(const QString& text) { write(QStringLiteral("[") + kTag + QStringLiteral("] DEBUG: ") + text); }

void Logger::error(const QString& text) { write(QStringLiteral("[") + kTag + QStringLiteral("] ERROR: ") + text); }

void Logger::plain(const QString& text) { write(text); }

Logger::Sink Logger::setSink(Sink sink) { return std::exchange(_sink, std::move(sink)); }

void Logger::write(const QString& line) {
  const QString masked = maskCredentials(line);
  if (_sink) {
    // A copy: the sink may replace itself while it runs.
    const Sink sink = _sink;
    sink(masked);
    return;
  }
  qDebug().noquote() << masked;
}

QString maskCredentials(const QString& text) {
  // SDP travels inside JSON strings, so a value ends at a backslash (an
  // escaped line break) or a quote as well as at white space.
  static const QRegularExpression icePassword(QStringLiteral(R"re((a=ice-pwd:)[^\s\\"]+)re"));
  static const QRegularExpression queryValue(
      QStringLiteral(R"re(([?&](?:token|password|access_token)=)[^&#\s"]*)re"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression jsonMember(
      QStringLiteral(R"re(("(?:credential|password|token)"\s*:\s*")(?:[^"\\]|\\.)*")re"),
      QRegularExpression::CaseInsensitiveOption);
  QString result = text;
  result.replace(icePassword, QStringLiteral("\\1***"));
  result.replace(queryValue, QStringLiteral("\\1***"));
  result.replace(jsonMember, QStringLiteral("\\1***\""));
  return result;
}

}  // namespace lumora::remote
