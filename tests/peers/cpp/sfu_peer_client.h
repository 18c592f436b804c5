#pragma once

#include <nlohmann/json.hpp>

#include <QString>
#include <QUrl>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>

#include "peers/cpp/peer_process.h"

namespace lumora::test {

// Runs tests/peers/sfu_peer.js (an ion-sfu signalling server whose media side is a
// headless Chromium) and drives it over its control WebSocket, for C++ tests of the
// remote-screen receiver. Must run inside scripts/netns-run.sh (NETNS tests) so that
// ICE finds host candidates. The waits spin the Qt event loop; everything stays on the
// test's thread. messages() holds the stand-in's replies and events.
class SfuPeer : public MessagePeer {
 public:
  struct Options {
    // Where the signalling servers listen; the control channel is always on loopback.
    QString host = QStringLiteral("192.168.1.11");
    bool headless = true;
    bool verbose = false;
    std::chrono::milliseconds readyTimeout{60000};
  };

  SfuPeer();
  explicit SfuPeer(Options options);

  // Starts the stand-in and connects to it; false (and errorString()) when it did not get ready.
  bool start();
  int controlPort() const { return _controlPort; }
  // ws://<host>:<port>/ws and wss://<host>:<port>/ws (self-signed certificate).
  const QUrl& wsUrl() const { return _wsUrl; }
  const QUrl& wssUrl() const { return _wssUrl; }

  // The commands; each returns the reply (its "type" is "error" when it failed).
  // codec: "H264" (102, profile-level-id 42001f, packetization-mode 1), "VP8" (96) or "VP9" (98, profile 0).
  std::optional<nlohmann::json> publish(const std::string& codec, int width, int height, int frameRate = 30);
  std::optional<nlohmann::json> unpublish();
  std::optional<nlohmann::json> resize(int width, int height);
  // The display's sender stops sending pictures (no RTP) and starts again, with no
  // renegotiation.
  std::optional<nlohmann::json> pause();
  std::optional<nlohmann::json> resume();
  std::optional<nlohmann::json> openChannel(const std::string& label);
  // When the subscriber's candidates go out: all before its offer (`msAfterOffer` < 0,
  // the default) or that many ms after it, as the real server trickles them.
  std::optional<nlohmann::json> subscriberCandidatesAfter(int msAfterOffer);
  // Clients that join from now on never get the first keyframe the display sends them,
  // nor what depends on it: only a keyframe they ask for (PLI or FIR) starts their picture.
  std::optional<nlohmann::json> loseFirstKeyframe(bool on = true);
  // The next request of `method` ("join", "offer", "answer" or "trickle") gets this error object.
  std::optional<nlohmann::json> failNext(const std::string& method, int code = 500,
                                         const std::string& message = "injected failure");
  // Closes the client's signalling socket with a close frame, or drops the TCP
  // connection without one when `abrupt`.
  std::optional<nlohmann::json> closeClient(int code = 1000, const std::string& reason = {}, bool abrupt = false);
  // Every data-channel message received from the client: [{pc, label, binary, base64|text}].
  std::optional<nlohmann::json> dataChannelMessages();
  std::optional<nlohmann::json> stats();

 private:
  // The commands wait longer than a plain request: the page may renegotiate first.
  std::optional<nlohmann::json> _command(const nlohmann::json& message, std::initializer_list<std::string> replyTypes);

  Options _options;
  int _controlPort = 0;
  QUrl _wsUrl;
  QUrl _wssUrl;
};

}  // namespace lumora::test
