#pragma once

#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace lumora::test {

// Runs tests/peers/display_peer.js (headless Chromium in the display's role) and talks
// to it over its WebSocket, for C++ tests that need a real libwebrtc display. Must run
// inside scripts/netns-run.sh (NETNS tests) so that ICE finds host candidates.
// The waits spin the Qt event loop; everything stays on the test's thread.
class DisplayPeer {
 public:
  struct Options {
    bool refuseH264 = false;
    bool measureLatency = false;
    bool headless = true;
    bool verbose = false;
    std::chrono::milliseconds readyTimeout{60000};
  };

  DisplayPeer();
  explicit DisplayPeer(Options options);
  ~DisplayPeer();
  DisplayPeer(const DisplayPeer&) = delete;
  DisplayPeer& operator=(const DisplayPeer&) = delete;

  // Starts the peer and connects to it; false (and errorString()) when it did not get ready.
  bool start();
  const QString& errorString() const { return _error; }
  int port() const { return _port; }

  void send(const nlohmann::json& message);
  // Every message the peer sent, in order; onMessage sees each one as it arrives.
  const std::vector<nlohmann::json>& messages() const { return _messages; }
  std::function<void(const nlohmann::json&)> onMessage;

  // The first message from index `from` on that matches, waiting for it if needed.
  std::optional<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20), size_t from = 0);
  // Sends a request and waits for the next message of one of the reply types.
  std::optional<nlohmann::json> request(const nlohmann::json& message, std::initializer_list<std::string> replyTypes,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::optional<nlohmann::json> stats(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Disconnects (the peer then closes Chromium and exits); returns its exit code, or
  // -1 when it had to be killed.
  int stop(std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  Options _options;
  QProcess _process;
  QWebSocket _socket;
  QByteArray _stdout;
  QString _error;
  int _port = 0;
  bool _stopped = false;
  std::vector<nlohmann::json> _messages;
};

}  // namespace lumora::test
