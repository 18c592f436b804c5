/*
 * Runs a Node script as a child process, finds its control port in its output and exchanges JSON
 * with it over a loopback WebSocket. Incoming text is parsed in the PeerProcess constructor's
 * handler and passed to onJson, which MessagePeer uses to append to its list and then call
 * onMessage. Waits poll that list, or the process and socket state. start() must succeed before
 * send(), and stop() and kill() share _stopped so that the peer is ended once.
 */
#include "peers/cpp/peer_process.h"

#include "support/event_loop.h"

#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace lumora::test {

// Rescans by index on each poll, because handlers that run between polls may append and reallocate
// the vector; the match is copied out for the same reason. A `from` at the end simply waits for
// new items.
std::optional<nlohmann::json> waitForMatch(const std::vector<nlohmann::json>& items, const JsonMatch& match,
                                           std::chrono::milliseconds timeout, size_t from) {
  std::optional<nlohmann::json> found;
  waitUntil(
      [&] {
        for (size_t i = from; i < items.size(); ++i) {
          if (match(items[i])) {
            found = items[i];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

PeerProcess::PeerProcess(QString name) : _name(std::move(name)) {
  QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
    auto message = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (message.is_discarded() || !onJson) return;
    onJson(std::move(message));
  });
}

PeerProcess::~PeerProcess() {
  // MessagePeer's handler captures its owner, whose _messages is destroyed before _process, so a
  // late message must find no handler.
  onJson = nullptr;
  stop(std::chrono::seconds(15));
}

std::optional<QRegularExpressionMatch> PeerProcess::start(const QStringList& arguments, const QRegularExpression& ready,
                                                          std::chrono::milliseconds readyTimeout) {
  QString node = qEnvironmentVariable("LUMORA_NODE");
  if (node.isEmpty()) node = QStandardPaths::findExecutable(QStringLiteral("node"));
  if (node.isEmpty()) {
    _error = QStringLiteral("node is not installed");
    return std::nullopt;
  }
  _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _process.start(node, arguments);
  QRegularExpressionMatch line;
  const bool gotReady = waitUntil(
      [&] {
        _stdout += _process.readAllStandardOutput();
        line = ready.match(QString::fromUtf8(_stdout));
        // An exited process also ends the wait, so gotReady alone does not prove readiness; the
        // port check below does, as no match gives port 0.
        return line.hasMatch() || _process.state() == QProcess::NotRunning;
      },
      readyTimeout);
  const int port = line.hasMatch() ? line.captured(1).toInt() : 0;
  if (!gotReady || port <= 0) {
    // The state is read before kill(), which could otherwise turn a time-out into "it exited".
    _error = QStringLiteral("%1 did not get ready (%2)")
                 .arg(_name, _process.state() == QProcess::NotRunning ? QStringLiteral("it exited")
                                                                      : QStringLiteral("timed out"));
    _process.kill();
    _process.waitForFinished(5000);
    return std::nullopt;
  }
  _socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
  if (!waitUntil([&] { return _socket.state() == QAbstractSocket::ConnectedState; }, std::chrono::seconds(10))) {
    _error = QStringLiteral("cannot connect to the %1: %2").arg(_name, _socket.errorString());
    return std::nullopt;
  }
  return line;
}

void PeerProcess::send(const nlohmann::json& message) {
  _socket.sendTextMessage(QString::fromStdString(message.dump()));
}

int PeerProcess::_exitCode() const { return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1; }

int PeerProcess::stop(std::chrono::milliseconds timeout) {
  if (_stopped || _process.state() == QProcess::NotRunning) {
    _stopped = true;
    return _exitCode();
  }
  // Set before the wait, so that a handler calling stop() or kill() while the event loop spins
  // returns at once instead of starting a second shutdown.
  _stopped = true;
  _socket.close();
  if (!waitUntil([&] { return _process.state() == QProcess::NotRunning; }, timeout)) {
    _process.kill();
    _process.waitForFinished(5000);
    return -1;
  }
  return _exitCode();
}

bool PeerProcess::kill() {
  if (_stopped || _process.state() != QProcess::Running) return false;
  _stopped = true;
  _process.kill();
  return _process.waitForFinished(5000);
}

MessagePeer::MessagePeer(QString name) : _process(std::move(name)) {
  _process.onJson = [this](nlohmann::json message) {
    // Stored first, so messages() already holds the message when onMessage runs. The reference
    // passed on lasts only until a later append reallocates the vector.
    _messages.push_back(std::move(message));
    if (onMessage) onMessage(_messages.back());
  };
}

std::optional<nlohmann::json> MessagePeer::waitFor(const JsonMatch& match, std::chrono::milliseconds timeout,
                                                   size_t from) {
  return waitForMatch(_messages, match, timeout, from);
}

std::optional<nlohmann::json> MessagePeer::waitForType(const std::string& type, std::chrono::milliseconds timeout,
                                                       size_t from) {
  return waitFor([&](const nlohmann::json& m) { return m.value("type", "") == type; }, timeout, from);
}

std::optional<nlohmann::json> MessagePeer::request(const nlohmann::json& message,
                                                   std::initializer_list<std::string> replyTypes,
                                                   std::chrono::milliseconds timeout) {
  // Taken before sending: with 5 messages stored the scan starts at index 5, so an older reply
  // cannot match. Replies are paired by type alone, so overlapping requests that share a reply
  // type could take the same message.
  const size_t from = _messages.size();
  const std::vector<std::string> types(replyTypes);
  send(message);
  return waitFor(
      [&](const nlohmann::json& m) {
        const std::string type = m.value("type", "");
        return std::find(types.begin(), types.end(), type) != types.end();
      },
      timeout, from);
}

}  // namespace lumora::test
