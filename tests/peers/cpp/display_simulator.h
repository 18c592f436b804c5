#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peers/cpp/peer_process.h"

namespace lumora::test {

// Runs tests/peers/display_sim.js: a simulated display that speaks the display's side
// of the display channel on wss://<host>:<port> (by default 192.168.1.10:5100, where
// the display code "7E" points) and answers the app's screen sharing with the display
// peer's headless Chromium. It checks every frame the app writes and records what
// breaks the channel's rules as violations. Must run inside scripts/netns-run.sh
// (NETNS tests). The waits spin the Qt event loop; everything stays on the test's thread.
class DisplaySimulator {
 public:
  struct Options {
    bool moderated = false;
    std::string password = "OTP-1";
    // The code the display expects, without dashes; empty accepts any code.
    std::string displayCode;
    std::string name = "Simulated display";
    nlohmann::json iceServers = nlohmann::json::array();
    std::string host = "192.168.1.10";
    int port = 5100;  // 0: a free one (channelPort() tells)
    // The channel's certificate and private key (PEM); empty: self-signed.
    std::string tlsCertificatePem, tlsKeyPem;
    int heartbeatIntervalMs = 1000;
    int heartbeatTimeoutMs = 5000;
    // The default script; each step can be switched off to play it by hand.
    bool autoDisplayStatus = true;  // display-status after the first client-connected
    bool autoAccept = true;         // present-accepted for every start-present
    bool autoAnswer = true;         // the page's answer and candidates for every offer
    bool autoCloseSocket = true;    // the display ends the socket after the app's channel-closed
    bool headless = true;
    bool verbose = false;
    // The media side: empty opens the display page in a Chromium of its own; a ws:// URL
    // of a display peer (tests/peers/README.md) uses that one instead.
    std::string peerUrl;
    std::chrono::milliseconds readyTimeout{60000};
  };

  DisplaySimulator();
  explicit DisplaySimulator(Options options);
  ~DisplaySimulator();
  DisplaySimulator(const DisplaySimulator&) = delete;
  DisplaySimulator& operator=(const DisplaySimulator&) = delete;

  // Starts the display and connects to its control socket; false (and errorString()) when
  // it did not get ready.
  bool start();
  const QString& errorString() const { return _process.errorString(); }
  // Where the channel listens, once started.
  int channelPort() const { return _channelPort; }

  // Sends a display message: ordinary kinds are numbered and kept until acknowledged,
  // "channel-connected", "heartbeat" and "channel-closed" go out as they are. A missing
  // "sessionId" of the present and remote-screen kinds is the presenting session's.
  // Returns the number it got (-1 for a control message), nothing when it failed.
  std::optional<long long> send(const std::string& action, const nlohmann::json& data = nlohmann::json::object());
  // Changes the default script (keys of the options' auto steps: "displayStatus",
  // "accept", "answer", "closeSocket") or "moderated", "iceServers", "name".
  bool configure(const nlohmann::json& changes);
  // Ends the app's socket without a close frame, as a lost network does.
  bool dropConnection();
  // A touch (or any bytes) from the display on the app's "pc-dc" data channel.
  bool sendTouch(const QByteArray& eventMessage);
  // The page's getStats reply (README.md of this folder); nothing when it failed.
  std::optional<nlohmann::json> stats();
  // The colours (r, g, b) of the display's current picture at points given as fractions
  // of its width and height: {"width", "height", "colours": [[r, g, b], ...]}.
  std::optional<nlohmann::json> pixels(const std::vector<std::pair<double, double>>& points);
  // The display's channel counters: nextSeq, unacked, nextIncoming, held, sessionId, ...
  std::optional<nlohmann::json> state();

  // Every ordinary message of the app in delivery order, and every frame it wrote
  // (control ones included) in arrival order.
  std::vector<nlohmann::json> delivered() const;
  std::vector<nlohmann::json> frames() const;
  // The index in frames() of the first frame of this action, or -1.
  int frameIndex(const std::string& action) const;
  std::vector<std::string> deliveredActions() const;
  // Every event of the display (README.md), in order; each carries "at", the display's
  // wall-clock time (ms since the epoch) when it happened.
  const std::vector<nlohmann::json>& events() const { return _events; }
  // What the app did against the channel's rules.
  std::vector<std::string> violations() const;
  // violations(), a line each, for a failure message.
  std::string violationsText() const;

  // The first delivered message of `action` (from the index-th of that action on) that
  // matches, waiting for it.
  std::optional<nlohmann::json> waitForDelivered(const std::string& action,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                                 size_t index = 0);
  // The first event from index `from` on that matches, waiting for it.
  std::optional<nlohmann::json> waitForEvent(const JsonMatch& match,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                             size_t from = 0);
  // Waits until the display decodes frames of this size and, a moment later, more of
  // them; false with the last video stats in `why` otherwise.
  bool waitForFrames(int width, int height, std::chrono::milliseconds timeout, std::string* why = nullptr);

  // Ends the display's process at once (SIGKILL), as a crash or a power cut does: its
  // sockets vanish without a word. False when it was not running.
  bool kill();

  // Disconnects (the display then closes Chromium and exits); returns its exit code,
  // or -1 when it had to be killed.
  int stop(std::chrono::milliseconds timeout = std::chrono::seconds(15));

 private:
  std::optional<nlohmann::json> _request(nlohmann::json command,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

  Options _options;
  PeerProcess _process{QStringLiteral("display simulator")};
  int _channelPort = 0;
  long long _nextId = 1;
  std::vector<nlohmann::json> _events;
  std::vector<nlohmann::json> _replies;
};

}  // namespace lumora::test
