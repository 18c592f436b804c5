/*
 * Translates between the records of the room's signalling and JSON text. Outgoing requests carry
 * an id, notifications do not, and both are written by encodeCompact(). Incoming text goes to
 * parseIncomingMessage(), which picks the kind of message and leaves the checking of its fields to
 * the fromMap() functions. Malformed input ends in a MessageFormatError, except for a bad result,
 * which is returned together with its id.
 */
#include "remote/signal/json_rpc_message.h"

#include <limits>

namespace lumora::remote {

namespace {

// Gives a reference into the object, or to one shared null when the key is missing or the value is
// not an object at all, so callers treat absent and null alike. The reference is good only while
// the object lives.
const OrderedJson& member(const OrderedJson& object, const char* key) {
  static const OrderedJson null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

bool hasNonNull(const OrderedJson& object, const char* key) { return !member(object, key).is_null(); }

// Missing and null are refused like a wrong type; an empty string passes.
std::string requireString(const OrderedJson& object, const char* key, const char* where) {
  const OrderedJson& value = member(object, key);
  if (!value.is_string()) throw MessageFormatError(std::string(where) + ": \"" + key + "\" is not a string");
  return value.get<std::string>();
}

std::optional<std::string> optionalString(const OrderedJson& object, const char* key, const char* where) {
  const OrderedJson& value = member(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw MessageFormatError(std::string(where) + ": \"" + key + "\" is not a string");
  return value.get<std::string>();
}

// Integers only: 1.0, true and "1" are refused, and so is anything beyond
// the range of the target type.
template <typename Int>
std::optional<Int> optionalInteger(const OrderedJson& object, const char* key, const char* where) {
  const OrderedJson& value = member(object, key);
  if (value.is_null()) return std::nullopt;
  const std::string error = std::string(where) + ": \"" + key + "\" is not an integer";
  // The JSON library parses non-negative integers as unsigned and negative ones as signed. For
  // int, 2147483647 passes and 2147483648 is refused here, while -1 is dealt with by the next
  // branch.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) throw MessageFormatError(error);
    return static_cast<Int>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
      throw MessageFormatError(error);
    return static_cast<Int>(number);
  }
  throw MessageFormatError(error);
}

OrderedJson nullable(const std::optional<std::string>& value) { return value ? OrderedJson(*value) : OrderedJson(); }

// The requests written here carry string ids, so an id of another type is treated like a missing
// one.
std::optional<std::string> idOf(const OrderedJson& object) {
  const OrderedJson& id = member(object, "id");
  if (id.is_string()) return id.get<std::string>();
  return std::nullopt;
}

// A string comes without its quotes, other values as JSON: a code of -5 gives "-5", and a missing
// message gives "null".
std::string logText(const OrderedJson& value) {
  if (value.is_string()) return value.get<std::string>();
  return encodeCompact(value);
}

}  // namespace

OrderedJson SessionDescription::toMap() const {
  OrderedJson map = OrderedJson::object();
  map["sdp"] = sdp;
  map["type"] = type;
  return map;
}

SessionDescription SessionDescription::fromMap(const OrderedJson& map) {
  if (!map.is_object()) throw MessageFormatError("session description is not an object");
  return SessionDescription{requireString(map, "sdp", "session description"),
                            requireString(map, "type", "session description")};
}

// Fields without a value are written as null instead of being left out, so the three keys are
// present in each candidate.
OrderedJson IceCandidate::toMap() const {
  OrderedJson map = OrderedJson::object();
  map["candidate"] = nullable(candidate);
  map["sdpMid"] = nullable(sdpMid);
  map["sdpMLineIndex"] = sdpMLineIndex ? OrderedJson(*sdpMLineIndex) : OrderedJson();
  return map;
}

IceCandidate IceCandidate::fromMap(const OrderedJson& map) {
  if (!map.is_object()) throw MessageFormatError("candidate is not an object");
  return IceCandidate{optionalString(map, "candidate", "candidate"), optionalString(map, "sdpMid", "candidate"),
                      optionalInteger<int>(map, "sdpMLineIndex", "candidate")};
}

OrderedJson Trickle::toMap() const {
  OrderedJson map = OrderedJson::object();
  map["target"] = target;
  map["candidate"] = candidate.toMap();
  return map;
}

// The target is required but not limited to the two roles here; Client::trickle drops values other
// than 0 and 1. A missing candidate reaches IceCandidate::fromMap as null and is refused there.
Trickle Trickle::fromMap(const OrderedJson& map) {
  if (!map.is_object()) throw MessageFormatError("trickle is not an object");
  const auto target = optionalInteger<std::int64_t>(map, "target", "trickle");
  if (!target) throw MessageFormatError("trickle: \"target\" is not an integer");
  return Trickle{*target, IceCandidate::fromMap(member(map, "candidate"))};
}

std::string encodeCompact(const OrderedJson& json) {
  // Indent -1 keeps the text on one line, and non-ASCII characters stay unescaped. Invalid UTF-8
  // is replaced by U+FFFD, where the default handler would throw.
  return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string encodeJoinRequest(const std::string& sid, const std::string& uid, const SessionDescription& offer,
                              const std::string& id) {
  OrderedJson params = OrderedJson::object();
  params["sid"] = sid;
  params["uid"] = uid;
  params["offer"] = offer.toMap();
  OrderedJson request = OrderedJson::object();
  request["method"] = "join";
  request["params"] = std::move(params);
  request["id"] = id;
  return encodeCompact(request);
}

std::string encodeOfferRequest(const SessionDescription& offer, const std::string& id) {
  OrderedJson params = OrderedJson::object();
  params["desc"] = offer.toMap();
  OrderedJson request = OrderedJson::object();
  request["method"] = "offer";
  request["params"] = std::move(params);
  request["id"] = id;
  return encodeCompact(request);
}

// Carries no id: in JSON-RPC that marks a notification, which gets no response.
std::string encodeAnswerNotification(const SessionDescription& answer) {
  OrderedJson params = OrderedJson::object();
  params["desc"] = answer.toMap();
  OrderedJson notification = OrderedJson::object();
  notification["method"] = "answer";
  notification["params"] = std::move(params);
  return encodeCompact(notification);
}

std::string encodeTrickleNotification(const Trickle& trickle) {
  OrderedJson notification = OrderedJson::object();
  notification["method"] = "trickle";
  notification["params"] = trickle.toMap();
  return encodeCompact(notification);
}

// The order of the tests decides the kind: offer and trickle by their method first, then a result,
// then other methods, then an error. A message that fits none of them is ignored, not refused.
IncomingMessage parseIncomingMessage(std::string_view text) {
  OrderedJson json;
  try {
    json = OrderedJson::parse(text);
  } catch (const OrderedJson::exception& e) {
    throw MessageFormatError(e.what());
  }
  if (!json.is_object()) throw MessageFormatError("message is not a JSON object");

  const OrderedJson& method = member(json, "method");
  if (!method.is_null() && !method.is_string()) throw MessageFormatError("\"method\" is not a string");
  // Missing params arrive in fromMap() as null and are refused as not being an object.
  if (method == "offer") return RemoteOfferMessage{SessionDescription::fromMap(member(json, "params"))};
  if (method == "trickle") return RemoteTrickleMessage{Trickle::fromMap(member(json, "params"))};

  // A null result does not count, so {"id":"1","result":null,"error":{...}} goes on to the error
  // branch.
  if (hasNonNull(json, "result")) {
    ResponseMessage response;
    response.id = idOf(json);
    try {
      response.description = SessionDescription::fromMap(member(json, "result"));
    } catch (const MessageFormatError& e) {
      // Kept in the response instead of thrown, because an exception would lose the id and with it
      // the request that this failure belongs to.
      response.resultError = std::string("result: ") + e.what();
    }
    return response;
  }
  // Reached with a method other than offer and trickle; such a message is dropped even if it has
  // an error member.
  if (!method.is_null()) return IgnoredMessage{};

  if (hasNonNull(json, "error")) {
    const OrderedJson& error = member(json, "error");
    if (!error.is_object()) throw MessageFormatError("\"error\" is not an object");
    // Code and message may be of whatever JSON type the server chose, since logText() turns them
    // into text.
    return ErrorMessage{idOf(json), logText(member(error, "code")), logText(member(error, "message"))};
  }
  return IgnoredMessage{};
}

}  // namespace lumora::remote
