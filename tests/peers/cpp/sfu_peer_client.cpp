#include "peers/cpp/sfu_peer_client.h"

#include "peer_process.h"
#include "support/event_loop.h"

#include <QRegularExpression>
#include <QStandardPaths>

namespace lumora::test {

SfuPeer::SfuPeer() : SfuPeer(Options{}) {}

SfuPeer::SfuPeer(Options options) : _options(std::move(options)) {
  QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
    auto message = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (message.is_discarded()) return;
    _messages.push_back(message);
    if (onMessage) onMessage(_messages.back());
  });
}

SfuPeer::~SfuPeer() { stop(); }

bool SfuPeer::start() {
  QString node = qEnvironmentVariable("LUMORA_NODE");
  if (node.isEmpty()) node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) {
    _error = QStringLiteral("node is not installed");
    return false;
  }
  QStringList args{QStringLiteral(LUMORA_SFU_PEER_JS), QStringLiteral("--host"), _options.host,
                   QStringLiteral("--headless=%1").arg(_options.headless ? "true" : "false")};
  if (_options.verbose) args << QStringLiteral("--verbose");
  _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _process.start(node, args);
  static const QRegularExpression ready(QStringLiteral("sfu-peer ready (\\d+) (\\S+) (\\S+)\\n"));
  const bool gotReady = waitUntil(
      [&] {
        _stdout += _process.readAllStandardOutput();
        const auto m = ready.match(QString::fromUtf8(_stdout));
        if (m.hasMatch()) {
          _controlPort = m.captured(1).toInt();
          _wsUrl = QUrl(m.captured(2));
          _wssUrl = QUrl(m.captured(3));
        }
        return _controlPort > 0 || _process.state() == QProcess::NotRunning;
      },
      _options.readyTimeout);
  if (!gotReady || _controlPort == 0) {
    _error =
        QStringLiteral("SFU stand-in did not get ready (%1)")
            .arg(_process.state() == QProcess::NotRunning ? QStringLiteral("it exited") : QStringLiteral("timed out"));
    _process.kill();
    _process.waitForFinished(5000);
    return false;
  }
  _socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(_controlPort)));
  if (!waitUntil([&] { return _socket.state() == QAbstractSocket::ConnectedState; }, std::chrono::seconds(10))) {
    _error = QStringLiteral("cannot connect to the SFU stand-in: %1").arg(_socket.errorString());
    return false;
  }
  return true;
}

void SfuPeer::send(const nlohmann::json& message) { _socket.sendTextMessage(QString::fromStdString(message.dump())); }

std::optional<nlohmann::json> SfuPeer::waitFor(const std::function<bool(const nlohmann::json&)>& match,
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

std::optional<nlohmann::json> SfuPeer::waitForType(const std::string& type, std::chrono::milliseconds timeout,
                                                   size_t from) {
  return waitFor([&](const nlohmann::json& m) { return m.value("type", "") == type; }, timeout, from);
}

std::optional<nlohmann::json> SfuPeer::request(const nlohmann::json& message,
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

std::optional<nlohmann::json> SfuPeer::publish(const std::string& codec, int width, int height, int frameRate) {
  return request(
      {{"type", "publish"}, {"codec", codec}, {"width", width}, {"height", height}, {"frameRate", frameRate}},
      {"published", "error"});
}

std::optional<nlohmann::json> SfuPeer::unpublish() {
  return request({{"type", "unpublish"}}, {"unpublished", "error"});
}

std::optional<nlohmann::json> SfuPeer::resize(int width, int height) {
  return request({{"type", "resize"}, {"width", width}, {"height", height}}, {"resized", "error"});
}

std::optional<nlohmann::json> SfuPeer::openChannel(const std::string& label) {
  return request({{"type", "openChannel"}, {"label", label}}, {"channelOpened", "error"});
}

std::optional<nlohmann::json> SfuPeer::failNext(const std::string& method, int code, const std::string& message) {
  return request({{"type", "failNext"}, {"method", method}, {"code", code}, {"message", message}}, {"armed", "error"});
}

std::optional<nlohmann::json> SfuPeer::closeClient(int code, const std::string& reason, bool abrupt) {
  return request({{"type", "closeClient"}, {"code", code}, {"reason", reason}, {"abrupt", abrupt}},
                 {"closingClient", "error"});
}

std::optional<nlohmann::json> SfuPeer::dataChannelMessages() {
  return request({{"type", "messages"}}, {"dataChannelMessages", "error"});
}

std::optional<nlohmann::json> SfuPeer::stats() { return request({{"type", "getStats"}}, {"stats", "error"}); }

int SfuPeer::stop(std::chrono::milliseconds timeout) { return stopPeerProcess(_process, _socket, _stopped, timeout); }

}  // namespace lumora::test
