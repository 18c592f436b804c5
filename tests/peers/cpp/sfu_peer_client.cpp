#include "peers/cpp/sfu_peer_client.h"

namespace lumora::test {

SfuPeer::SfuPeer() : SfuPeer(Options{}) {}

SfuPeer::SfuPeer(Options options) : MessagePeer(QStringLiteral("SFU stand-in")), _options(std::move(options)) {}

bool SfuPeer::start() {
  QStringList args{QStringLiteral(LUMORA_SFU_PEER_JS), QStringLiteral("--host"), _options.host,
                   QStringLiteral("--headless=%1").arg(_options.headless ? "true" : "false")};
  if (_options.verbose) args << QStringLiteral("--verbose");
  // The final newline keeps a half-received line from matching, which could cut the last URL
  // short. The line `sfu-peer ready 4100 A B` gives the captures 4100, A and B.
  static const QRegularExpression ready(QStringLiteral("sfu-peer ready (\\d+) (\\S+) (\\S+)\\n"));
  const auto line = _process.start(args, ready, _options.readyTimeout);
  // After a failed first start the port is still 0 and both URLs are empty.
  if (!line) return false;
  _controlPort = line->captured(1).toInt();
  _wsUrl = QUrl(line->captured(2));
  _wssUrl = QUrl(line->captured(3));
  return true;
}

// Callers put "error" in each reply list so that a refusal returns at once instead of using up the
// 30 seconds. An empty result means no reply came in time; a present one still needs its type
// checked.
std::optional<nlohmann::json> SfuPeer::_command(const nlohmann::json& message,
                                                std::initializer_list<std::string> replyTypes) {
  return request(message, replyTypes, std::chrono::seconds(30));
}

std::optional<nlohmann::json> SfuPeer::publish(const std::string& codec, int width, int height, int frameRate) {
  return _command(
      {{"type", "publish"}, {"codec", codec}, {"width", width}, {"height", height}, {"frameRate", frameRate}},
      {"published", "error"});
}

std::optional<nlohmann::json> SfuPeer::unpublish() {
  return _command({{"type", "unpublish"}}, {"unpublished", "error"});
}

std::optional<nlohmann::json> SfuPeer::pause() { return _command({{"type", "pause"}}, {"paused", "error"}); }

std::optional<nlohmann::json> SfuPeer::resume() { return _command({{"type", "resume"}}, {"resumed", "error"}); }

std::optional<nlohmann::json> SfuPeer::resize(int width, int height) {
  return _command({{"type", "resize"}, {"width", width}, {"height", height}}, {"resized", "error"});
}

std::optional<nlohmann::json> SfuPeer::openChannel(const std::string& label) {
  return _command({{"type", "openChannel"}, {"label", label}}, {"channelOpened", "error"});
}

std::optional<nlohmann::json> SfuPeer::subscriberCandidatesAfter(int msAfterOffer) {
  // -1 is sent as the string "before", while 0 and 250 are sent as numbers, so 0 still means after
  // the offer.
  const nlohmann::json when = msAfterOffer < 0 ? nlohmann::json("before") : nlohmann::json(msAfterOffer);
  return _command({{"type", "candidateTiming"}, {"subscriber", when}}, {"candidateTimingSet", "error"});
}

std::optional<nlohmann::json> SfuPeer::loseFirstKeyframe(bool on) {
  return _command({{"type", "loseFirstKeyframe"}, {"on", on}}, {"loseFirstKeyframeSet", "error"});
}

std::optional<nlohmann::json> SfuPeer::failNext(const std::string& method, int code, const std::string& message) {
  return _command({{"type", "failNext"}, {"method", method}, {"code", code}, {"message", message}}, {"armed", "error"});
}

std::optional<nlohmann::json> SfuPeer::closeClient(int code, const std::string& reason, bool abrupt) {
  return _command({{"type", "closeClient"}, {"code", code}, {"reason", reason}, {"abrupt", abrupt}},
                  {"closingClient", "error"});
}

std::optional<nlohmann::json> SfuPeer::dataChannelMessages() {
  return _command({{"type", "messages"}}, {"dataChannelMessages", "error"});
}

std::optional<nlohmann::json> SfuPeer::stats() { return _command({{"type", "getStats"}}, {"stats", "error"}); }

}  // namespace lumora::test
