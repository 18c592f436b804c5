#include "peers/cpp/display_peer_client.h"

#include "peer_process.h"
#include "support/event_loop.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace lumora::test {

DisplayPeer::DisplayPeer() : DisplayPeer(Options{}) {}

DisplayPeer::DisplayPeer(Options options) : _options(options) {
  QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
    auto message = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (message.is_discarded()) return;
    _messages.push_back(message);
    if (onMessage) onMessage(_messages.back());
  });
}

DisplayPeer::~DisplayPeer() { stop(); }

bool DisplayPeer::start() {
  QString node = qEnvironmentVariable("LUMORA_NODE");
  if (node.isEmpty()) node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) {
    _error = QStringLiteral("node is not installed");
    return false;
  }
  QStringList args{QStringLiteral(LUMORA_DISPLAY_PEER_JS), QStringLiteral("--port"), QStringLiteral("0"),
                   QStringLiteral("--headless=%1").arg(_options.headless ? "true" : "false")};
  if (_options.refuseH264) args << QStringLiteral("--refuse-h264");
  if (_options.measureLatency) args << QStringLiteral("--measure-latency");
  if (_options.verbose) args << QStringLiteral("--verbose");
  _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _process.start(node, args);
  static const QRegularExpression ready(QStringLiteral("display-peer ready (\\d+)\\n"));
  const bool gotReady = waitUntil(
      [&] {
        _stdout += _process.readAllStandardOutput();
        const auto m = ready.match(QString::fromUtf8(_stdout));
        if (m.hasMatch()) _port = m.captured(1).toInt();
        return _port > 0 || _process.state() == QProcess::NotRunning;
      },
      _options.readyTimeout);
  if (!gotReady || _port == 0) {
    _error =
        QStringLiteral("display peer did not get ready (%1)")
            .arg(_process.state() == QProcess::NotRunning ? QStringLiteral("it exited") : QStringLiteral("timed out"));
    _process.kill();
    _process.waitForFinished(5000);
    return false;
  }
  _socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(_port)));
  if (!waitUntil([&] { return _socket.state() == QAbstractSocket::ConnectedState; }, std::chrono::seconds(10))) {
    _error = QStringLiteral("cannot connect to the display peer: %1").arg(_socket.errorString());
    return false;
  }
  return true;
}

void DisplayPeer::send(const nlohmann::json& message) {
  _socket.sendTextMessage(QString::fromStdString(message.dump()));
}

std::optional<nlohmann::json> DisplayPeer::waitFor(const std::function<bool(const nlohmann::json&)>& match,
                                                   std::chrono::milliseconds timeout, size_t from) {
  std::optional<nlohmann::json> found;
  waitUntil(
      [&] {
        for (size_t i = from; i < _messages.size(); ++i) {
          if (match(_messages[i])) {
            found = _messages[i];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<nlohmann::json> DisplayPeer::request(const nlohmann::json& message,
                                                   std::initializer_list<std::string> replyTypes,
                                                   std::chrono::milliseconds timeout) {
  const size_t from = _messages.size();
  const std::vector<std::string> types(replyTypes);
  send(message);
  return waitFor(
      [&](const nlohmann::json& m) {
        const std::string type = m.value("type", "");
        for (const auto& t : types)
          if (type == t) return true;
        return false;
      },
      timeout, from);
}

std::optional<nlohmann::json> DisplayPeer::stats(std::chrono::milliseconds timeout) {
  return request({{"type", "getStats"}}, {"stats", "error"}, timeout);
}

int DisplayPeer::stop(std::chrono::milliseconds timeout) {
  return stopPeerProcess(_process, _socket, _stopped, timeout);
}

}  // namespace lumora::test
