#pragma once

#include <vector>

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "channel/websocket_client_connection.h"

namespace lumora::channel::test {

// Keeps every transport log line with the time it was written.
class LogRecorder {
 public:
  struct Line {
    qint64 ms;
    QString url;
    QString text;
  };

  LogRecorder() { _clock.start(); }

  WebSocketClientConnection::LogSink sink() {
    return [this](const QString& url, const QString& text) { lines.push_back({_clock.elapsed(), url, text}); };
  }
  qint64 now() const { return _clock.elapsed(); }

  QStringList texts() const {
    QStringList result;
    for (const auto& line : lines) result << line.text;
    return result;
  }
  int count(const QString& text) const {
    int n = 0;
    for (const auto& line : lines) n += line.text == text ? 1 : 0;
    return n;
  }
  // True when no line (URL or text) contains any of the secrets.
  bool revealsNone(const QStringList& secrets) const {
    for (const auto& line : lines)
      for (const QString& secret : secrets)
        if (line.url.contains(secret) || line.text.contains(secret)) return false;
    return true;
  }

  std::vector<Line> lines;

 private:
  QElapsedTimer _clock;
};

}  // namespace lumora::channel::test
