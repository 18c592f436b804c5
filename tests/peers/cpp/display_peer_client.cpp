/*
 * Turns the options into a script's command line, starts it through _process and reads the chosen
 * port from its ready line; stats() is a request to that running peer, so start() has to succeed
 * first.
 */
#include "peers/cpp/display_peer_client.h"

namespace lumora::test {

DisplayPeer::DisplayPeer() : DisplayPeer(Options{}) {}

DisplayPeer::DisplayPeer(Options options) : MessagePeer(QStringLiteral("display peer")), _options(options) {}

bool DisplayPeer::start() {
  QStringList args{QStringLiteral(LUMORA_DISPLAY_PEER_JS), QStringLiteral("--port"), QStringLiteral("0"),
                   QStringLiteral("--headless=%1").arg(_options.headless ? "true" : "false")};
  if (_options.refuseH264) args << QStringLiteral("--refuse-h264");
  if (_options.measureLatency) args << QStringLiteral("--measure-latency");
  if (_options.verbose) args << QStringLiteral("--verbose");
  // Port 0 above leaves the choice to the peer: "display-peer ready 40123" sets _port to 40123.
  // The closing newline keeps half-read output from matching with digits missing.
  static const QRegularExpression ready(QStringLiteral("display-peer ready (\\d+)\\n"));
  const auto line = _process.start(args, ready, _options.readyTimeout);
  if (!line) return false;
  _port = line->captured(1).toInt();
  return true;
}

std::optional<nlohmann::json> DisplayPeer::stats(std::chrono::milliseconds timeout) {
  // "error" is awaited too, so a refusal ends the wait early; callers check the type.
  return request({{"type", "getStats"}}, {"stats", "error"}, timeout);
}

}  // namespace lumora::test
