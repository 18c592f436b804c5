#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

#include "peers/cpp/peer_process.h"

namespace lumora::test {

// Runs tests/peers/display_peer.js (headless Chromium in the display's role) and talks
// to it over its WebSocket, for C++ tests that need a real libwebrtc display. Must run
// inside scripts/netns-run.sh (NETNS tests) so that ICE finds host candidates.
// The waits spin the Qt event loop; everything stays on the test's thread.
class DisplayPeer : public MessagePeer {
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

  // Starts the peer and connects to it; false (and errorString()) when it did not get ready.
  bool start();
  int port() const { return _port; }

  std::optional<nlohmann::json> stats(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  Options _options;
  int _port = 0;
};

}  // namespace lumora::test
