#pragma once

// What every Node peer's C++ side does the same way: start the script, wait for its
// ready line, talk JSON over its control WebSocket on loopback, wait for messages and
// end the process (the peer exits when its controller goes; killed if it hangs).
// The waits spin the Qt event loop; everything stays on the test's thread.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace lumora::test {

using JsonMatch = std::function<bool(const nlohmann::json&)>;

// The first of `items` from index `from` on that matches, spinning the event loop until
// one arrives or the time-out passes. `items` may grow meanwhile.
std::optional<nlohmann::json> waitForMatch(const std::vector<nlohmann::json>& items, const JsonMatch& match,
                                           std::chrono::milliseconds timeout, size_t from = 0);

class PeerProcess {
 public:
  // `name` says which peer in error texts ("display peer").
  explicit PeerProcess(QString name);
  // Stops without onJson: its owner's members may be gone. Owners that want the last
  // messages stop first.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Runs `node <arguments>` until its standard output has a line matching `ready`, whose
  // first capture is the control port, and connects to that port. The match (for the
  // line's other captures), or nothing and errorString() when the peer did not get
  // ready or cannot be reached.
  std::optional<QRegularExpressionMatch> start(const QStringList& arguments, const QRegularExpression& ready,
                                               std::chrono::milliseconds readyTimeout);
  const QString& errorString() const { return _error; }

  void send(const nlohmann::json& message);
  // Sees every JSON message the peer sends, in order (anything else is dropped).
  std::function<void(nlohmann::json)> onJson;

  // Disconnects (the peer then closes Chromium and exits); returns its exit code, or -1
  // when it crashed or had to be killed. Stops once: later calls only report how it ended.
  int stop(std::chrono::milliseconds timeout);
  // Ends the peer at once, as a crash would: no goodbye on its control socket. False
  // when it was not running.
  bool kill();

 private:
  int _exitCode() const;

  QString _name;
  QProcess _process;
  QWebSocket _socket;
  QByteArray _stdout;
  QString _error;
  bool _stopped = false;
};

// A peer that keeps every message it sent, in order, and answers each request with the
// next message of a reply type: the display peer and the SFU stand-in.
class MessagePeer {
 public:
  const QString& errorString() const { return _process.errorString(); }

  void send(const nlohmann::json& message) { _process.send(message); }
  // Every message the peer sent, in order; onMessage sees each one as it arrives.
  const std::vector<nlohmann::json>& messages() const { return _messages; }
  std::function<void(const nlohmann::json&)> onMessage;

  // The first message from index `from` on that matches, waiting for it if needed.
  std::optional<nlohmann::json> waitFor(const JsonMatch& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20), size_t from = 0);
  // The first message of this type from index `from` on.
  std::optional<nlohmann::json> waitForType(const std::string& type,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                            size_t from = 0);
  // Sends a request and waits for the next message of one of the reply types.
  std::optional<nlohmann::json> request(const nlohmann::json& message, std::initializer_list<std::string> replyTypes,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Disconnects (the peer then closes Chromium and exits); returns its exit code, or
  // -1 when it had to be killed.
  int stop(std::chrono::milliseconds timeout = std::chrono::seconds(15)) { return _process.stop(timeout); }

 protected:
  explicit MessagePeer(QString name);
  // Stops while the message list still exists: messages may arrive until the end.
  ~MessagePeer() { stop(); }

  PeerProcess _process;

 private:
  std::vector<nlohmann::json> _messages;
};

}  // namespace lumora::test
