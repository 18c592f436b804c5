/*
 * Drives a simulated display in a process of its own: start() passes the whole configuration as
 * one JSON argument, and commands and messages then travel through _process. Incoming messages are
 * split in two: _request() takes its answer out of _replies by id, while _events only grows and
 * feeds the queries and waits. Queries such as delivered() see just what has arrived so far,
 * whereas the waits let the event loop run until a match or the timeout. Commands need a
 * successful start() first.
 */
#include "peers/cpp/display_simulator.h"

#include "support/event_loop.h"

#include <QRegularExpression>

namespace lumora::test {

using namespace std::chrono_literals;

DisplaySimulator::DisplaySimulator() : DisplaySimulator(Options{}) {}

DisplaySimulator::DisplaySimulator(Options options) : _options(std::move(options)) {
  // Installed before start() so that no early message is missed. The handler captures this, which
  // is one reason the class must not be copied.
  _process.onJson = [this](nlohmann::json message) {
    if (!message.is_object()) return;
    // Replies carry the id of their command; everything else is an event.
    if (message.contains("id") && !message["id"].is_null())
      _replies.push_back(std::move(message));
    else
      _events.push_back(std::move(message));
  };
}

// Ends the process even when a failed ASSERT leaves the test early.
DisplaySimulator::~DisplaySimulator() { stop(); }

bool DisplaySimulator::start() {
  // An empty display code is sent as null, which stands for "accept any code"; an empty string
  // would be a different value in the JSON.
  nlohmann::json config = {
      {"host", _options.host},
      {"port", _options.port},
      {"password", _options.password},
      {"displayCode", _options.displayCode.empty() ? nlohmann::json(nullptr) : nlohmann::json(_options.displayCode)},
      {"moderated", _options.moderated},
      {"name", _options.name},
      {"iceServers", _options.iceServers},
      {"heartbeatIntervalMs", _options.heartbeatIntervalMs},
      {"heartbeatTimeoutMs", _options.heartbeatTimeoutMs},
      {"auto",
       {{"displayStatus", _options.autoDisplayStatus},
        {"accept", _options.autoAccept},
        {"answer", _options.autoAnswer},
        {"closeSocket", _options.autoCloseSocket}}},
      {"headless", _options.headless},
      {"verbose", _options.verbose},
  };
  // The optional keys are left out entirely when unset. The TLS key goes along only with a
  // certificate; given alone it is ignored.
  if (!_options.peerUrl.empty()) config["peerUrl"] = _options.peerUrl;
  if (!_options.tlsCertificatePem.empty())
    config["tls"] = {{"cert", _options.tlsCertificatePem}, {"key", _options.tlsKeyPem}};
  // The second number is the channel's port: "display-sim ready 41000 5100" sets _channelPort to
  // 5100. With port 0 in the options this is the only way to learn it.
  static const QRegularExpression ready(QStringLiteral("display-sim ready (\\d+) (\\d+)\\n"));
  const auto line = _process.start(
      {QStringLiteral(LUMORA_DISPLAY_SIM_JS), QStringLiteral("--config"), QString::fromStdString(config.dump())}, ready,
      _options.readyTimeout);
  if (!line) return false;
  _channelPort = line->captured(2).toInt();
  return true;
}

// Each command gets a fresh id, so replies may arrive in any order. A reply that comes after its
// timeout stays in _replies but cannot be taken for a later command's, because ids are not reused.
std::optional<nlohmann::json> DisplaySimulator::_request(nlohmann::json command, std::chrono::milliseconds timeout) {
  const long long id = _nextId++;
  command["id"] = id;
  _process.send(command);
  std::optional<nlohmann::json> reply;
  waitUntil(
      [&] {
        for (auto it = _replies.begin(); it != _replies.end(); ++it) {
          if ((*it)["id"] == id) {
            reply = std::move(*it);
            // Erasing invalidates the iterator, so the search has to return right away.
            _replies.erase(it);
            return true;
          }
        }
        return false;
      },
      timeout);
  return reply;
}

std::optional<long long> DisplaySimulator::send(const std::string& action, const nlohmann::json& data) {
  const auto reply = _request({{"type", "send"}, {"action", action}, {"data", data}});
  if (!reply || reply->value("type", "") != "sent") return std::nullopt;
  // A reply with "seq" 4 gives 4, one without gives -1. Both are engaged optionals, so a plain
  // truth test on the result tells only whether sending worked.
  return reply->contains("seq") ? (*reply)["seq"].get<long long>() : -1;
}

bool DisplaySimulator::configure(const nlohmann::json& changes) {
  nlohmann::json command = changes;
  // Set after the copy, so a "type" key in the changes cannot replace the command's own.
  command["type"] = "configure";
  const auto reply = _request(command);
  return reply && reply->value("type", "") == "configured";
}

bool DisplaySimulator::dropConnection() {
  const auto reply = _request({{"type", "dropConnection"}});
  return reply && reply->value("had", false);
}

bool DisplaySimulator::sendTouch(const QByteArray& eventMessage) {
  // Base64, because raw touch bytes need not be valid UTF-8, which JSON strings have to be.
  const auto reply = _request({{"type", "sendTouch"}, {"base64", eventMessage.toBase64().toStdString()}});
  return reply && reply->value("type", "") == "sent";
}

std::optional<nlohmann::json> DisplaySimulator::stats() {
  const auto reply = _request({{"type", "page"}, {"message", {{"type", "getStats"}}}});
  // The page's answer is nested in the display's reply, so both layers are checked. contains()
  // comes first because reading a missing key of a const JSON object is undefined.
  if (!reply || !reply->contains("reply") || (*reply)["reply"].value("type", "") != "stats") return std::nullopt;
  return (*reply)["reply"];
}

std::optional<nlohmann::json> DisplaySimulator::pixels(const std::vector<std::pair<double, double>>& points) {
  // Starting from array() makes an empty list go out as [] and not null; each point becomes a pair
  // such as [0.5, 0.25].
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [x, y] : points) list.push_back({x, y});
  const auto reply = _request({{"type", "page"}, {"message", {{"type", "pixels"}, {"points", list}}}});
  if (!reply || !reply->contains("reply") || (*reply)["reply"].value("type", "") != "pixels") return std::nullopt;
  return (*reply)["reply"];
}

std::optional<nlohmann::json> DisplaySimulator::state() { return _request({{"type", "state"}}); }

std::vector<nlohmann::json> DisplaySimulator::delivered() const {
  std::vector<nlohmann::json> out;
  for (const auto& e : _events)
    if (e.value("type", "") == "delivered") out.push_back(e["message"]);
  return out;
}

std::vector<nlohmann::json> DisplaySimulator::frames() const {
  std::vector<nlohmann::json> out;
  for (const auto& e : _events)
    if (e.value("type", "") == "received") out.push_back(e["message"]);
  return out;
}

// Frames need not be JSON objects, and value() throws on anything else, hence the is_object()
// test. As events are only appended, an index stays valid for later frames() calls.
int DisplaySimulator::frameIndex(const std::string& action) const {
  const auto all = frames();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].is_object() && all[i].value("action", "") == action) return int(i);
  return -1;
}

std::vector<std::string> DisplaySimulator::deliveredActions() const {
  std::vector<std::string> out;
  for (const auto& m : delivered()) out.push_back(m.value("action", ""));
  return out;
}

std::vector<std::string> DisplaySimulator::violations() const {
  std::vector<std::string> out;
  for (const auto& e : _events)
    if (e.value("type", "") == "violation") out.push_back(e.value("text", ""));
  return out;
}

std::string DisplaySimulator::violationsText() const {
  std::string text;
  for (const auto& line : violations()) text += line + "\n";
  return text;
}

// Scans from the first event on each check, so a message that arrived before the call counts too.
// The index is zero-based: with index 1 the first match only raises seen to 1 and the second is
// returned.
std::optional<nlohmann::json> DisplaySimulator::waitForDelivered(const std::string& action,
                                                                 std::chrono::milliseconds timeout, size_t index) {
  std::optional<nlohmann::json> found;
  waitUntil(
      [&] {
        size_t seen = 0;
        for (const auto& e : _events) {
          if (e.value("type", "") != "delivered" || e["message"].value("action", "") != action) continue;
          if (seen++ == index) {
            found = e["message"];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<nlohmann::json> DisplaySimulator::waitForEvent(const JsonMatch& match, std::chrono::milliseconds timeout,
                                                             size_t from) {
  // To ignore older events, take events().size() before the action and pass it as from.
  return waitForMatch(_events, match, timeout, from);
}

bool DisplaySimulator::waitForFrames(int width, int height, std::chrono::milliseconds timeout, std::string* why) {
  // Outlives both waits below, so the failure text can show the latest video stats; it reads
  // "null" if there were none.
  nlohmann::json last;
  auto sized = [&](const nlohmann::json& v) {
    return v.is_object() && v.value("frameWidth", 0) == width && v.value("frameHeight", 0) == height;
  };
  auto videoUntil = [&](const std::function<bool(const nlohmann::json&)>& ok, std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
          // stats() is itself a request that waits for its reply, and the pause below spaces the
          // polls out. A round without video stats judges the previous ones again.
          const auto s = stats();
          if (s && s->contains("video") && (*s)["video"].is_object()) last = (*s)["video"];
          if (!last.is_null() && ok(last)) return true;
          spinFor(300ms);
          return false;
        },
        limit);
  };
  if (!videoUntil([&](const nlohmann::json& v) { return sized(v) && v.value("framesDecoded", 0) > 0; }, timeout)) {
    if (why) *why = "no " + std::to_string(width) + "x" + std::to_string(height) + " frames decoded: " + last.dump();
    return false;
  }
  // A stream that stalled after its first frames is no stream.
  const int decoded = last.value("framesDecoded", 0);
  // The count has to grow by more than 10 at the same size: if the first wait ended at 4, 15
  // frames are needed. These 15 seconds come on top of the caller's timeout.
  if (!videoUntil([&](const nlohmann::json& v) { return sized(v) && v.value("framesDecoded", 0) > decoded + 10; },
                  15s)) {
    if (why) *why = "frames stopped after " + std::to_string(decoded) + ": " + last.dump();
    return false;
  }
  return true;
}

bool DisplaySimulator::kill() { return _process.kill(); }

// The destructor calls this again after a test has stopped or killed the display, so
// _process.stop() has to cope with a process that is already gone.
int DisplaySimulator::stop(std::chrono::milliseconds timeout) { return _process.stop(timeout); }

}  // namespace lumora::test
