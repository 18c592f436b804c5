#pragma once

// The JSON-RPC dialect of the SFU signalling server: the records that travel
// in it, the requests and notifications the client writes, and the reading of
// one frame from the server. No Qt here, so that the fuzz target builds it on
// its own.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace lumora::remote {

using OrderedJson = nlohmann::ordered_json;

// A frame (or a part of one) that does not have the shape the dialect needs.
class MessageFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SessionDescription {
  std::string sdp;
  std::string type;  // "offer" or "answer"

  OrderedJson toMap() const;
  // Needs "sdp" and "type" as strings.
  static SessionDescription fromMap(const OrderedJson& map);
  bool operator==(const SessionDescription&) const = default;
};

// Every member may be null in a candidate from the server.
struct IceCandidate {
  std::optional<std::string> candidate;
  std::optional<std::string> sdpMid;
  std::optional<int> sdpMLineIndex;

  OrderedJson toMap() const;
  static IceCandidate fromMap(const OrderedJson& map);
  bool operator==(const IceCandidate&) const = default;
};

struct Trickle {
  // 0 names the publisher transport, 1 the subscriber transport.
  std::int64_t target = 0;
  IceCandidate candidate;

  OrderedJson toMap() const;
  // Needs an integer "target" and an object "candidate".
  static Trickle fromMap(const OrderedJson& map);
  bool operator==(const Trickle&) const = default;
};

// Compact texts with the members in wire order. Strings that are not valid
// UTF-8 are written with replacement characters rather than failing.
std::string encodeJoinRequest(const std::string& sid, const std::string& uid, const SessionDescription& offer,
                              const std::string& id);
std::string encodeOfferRequest(const SessionDescription& offer, const std::string& id);
std::string encodeAnswerNotification(const SessionDescription& answer);
std::string encodeTrickleNotification(const Trickle& trickle);
std::string encodeCompact(const OrderedJson& json);

// What one frame from the server says.
struct RemoteOfferMessage {
  SessionDescription description;
};
struct RemoteTrickleMessage {
  Trickle trickle;
};
// A non-null "result". The result is kept apart from the id so that a
// malformed result can still fail the request it answers.
struct ResponseMessage {
  std::optional<std::string> id;  // absent unless the "id" is a string
  std::optional<SessionDescription> description;
  std::string resultError;  // why there is no description
};
// A non-null "error" without "method" or "result". Code and message are the
// texts to log ("null" when missing; strings as they are, other values as JSON).
struct ErrorMessage {
  std::optional<std::string> id;
  std::string code;
  std::string message;
};
// A notification with another method, or an object with neither method,
// result nor error.
struct IgnoredMessage {};

using IncomingMessage =
    std::variant<RemoteOfferMessage, RemoteTrickleMessage, ResponseMessage, ErrorMessage, IgnoredMessage>;

// Throws MessageFormatError for text that is not a JSON object, or whose
// "offer"/"trickle" params, "method" or "error" have the wrong shape.
IncomingMessage parseIncomingMessage(std::string_view text);

}  // namespace lumora::remote
