/*
 * Translates display channel messages between JSON text and typed records. Incoming text is
 * decoded, its "action" is looked up in one constant table, and the parser of that row builds the
 * record: the envelope reader takes "seq" and checks "data", then a small function per record
 * fills in the fields. Outgoing records go the other way, each writing its own "data" inside a
 * common envelope. Fields pass through shared helpers that treat an absent key and a null alike
 * and reject a value of the wrong type by throwing. Apart from constant tables there is no shared
 * state, so calls need no particular order.
 */
#include "channel/messages/channel_message.h"

#include <array>
#include <limits>
#include <utility>

namespace lumora::channel {

namespace {

// Since this never returns, callers such as readInteger can end on it without a return statement
// after it.
[[noreturn]] void fail(const std::string& what) { throw ChannelMessageFormatError(what); }

// Looks a key up and gives nullptr both when it is absent and when it holds null, so the opt
// readers cannot tell the two apart. The pointer refers into the given object and is valid only
// while that object lives unchanged.
const Json* field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// An empty string is a value here: only an absent key or null gives nullopt. There is no
// conversion, so a number under the key throws.
std::optional<std::string> optString(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) fail(std::string("\"") + key + "\" must be a string");
  return value->get<std::string>();
}

std::int64_t readInteger(const Json& value, const char* key) {
  // The unsigned test has to come first, because is_number_integer() is also true for unsigned
  // values. The parser stores non-negative integers as unsigned, so 9223372036854775807 passes and
  // 9223372036854775808 is refused instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      fail(std::string("\"") + key + "\" is out of range");
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  // Negative integers arrive here. A number written with a fraction, such as 3.0, is a
  // floating-point value in the JSON library and falls through to the error, even though its value
  // is whole.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  fail(std::string("\"") + key + "\" must be an integer");
}

std::optional<std::int64_t> optInt(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  return readInteger(*value, key);
}

std::optional<bool> optBool(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) fail(std::string("\"") + key + "\" must be a boolean");
  return value->get<bool>();
}

// Checks for an object before calling T::fromJson, so the nested readers can look up keys without
// testing the type themselves. Errors inside the nested record pass through unchanged.
template <typename T>
std::optional<T> optObject(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (!value) return std::nullopt;
  if (!value->is_object()) fail(std::string("\"") + key + "\" must be an object");
  return T::fromJson(*value);
}

// E is deduced from the reader passed in. An unmatched text throws the reader's
// std::invalid_argument, while a value that is not a string throws ChannelMessageFormatError; a
// caller that catches std::invalid_argument gets both, as the second derives from it.
template <typename E>
std::optional<E> optEnum(const Json& object, const char* key, E (*reader)(std::string_view)) {
  std::optional<std::string> text = optString(object, key);
  if (!text) return std::nullopt;
  return reader(*text);
}

// Tests whether a value is present, not what it is: 0, false and "" are written as they are, and
// only an unset optional becomes null. The key therefore appears in the output either way.
template <typename T>
Json orNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Json(*value);
}

// Same rule as orNull for records that write themselves through toJson(). A record that is present
// but has no values still gives an object, not null.
template <typename T>
Json nestedOrNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  return value->toJson();
}

// Writes the text from toString(), the same text the stringTo readers compare with, so a written
// enum can be read back.
template <typename E>
Json enumOrNull(const std::optional<E>& value) {
  if (!value) return nullptr;
  return Json(std::string(toString(*value)));
}

// Gives the record readers access to the protected envelope reader.
struct ChannelMessageAccess : ChannelMessage {
  // Used only for this static call and never built as an object. Deriving from ChannelMessage is
  // what makes the protected readEnvelope reachable.
  static const Json& envelope(const Json& json, ChannelMessage& into) { return readEnvelope(json, into); }
};

// Common path of the fromJson methods of the messages. T has to be named at the call, because a
// lambda converts to the function pointer only when T is not left to be deduced; for the same
// reason the lambda can capture nothing.
template <typename T>
std::shared_ptr<T> readRecord(const Json& json, void (*readData)(const Json&, T&)) {
  auto message = std::make_shared<T>();
  // The envelope call sets seq on the new record and returns a reference to "data" inside json,
  // which outlives this call. If either step throws, the half-filled record is released and
  // nothing reaches the caller.
  readData(ChannelMessageAccess::envelope(json, *message), *message);
  return message;
}

// Turns the shared_ptr to a concrete record into a ChannelMessagePtr, which gives the parsers one
// signature that fits the table's function pointer.
template <typename T>
ChannelMessagePtr parseAs(const Json& json) {
  return T::fromJson(json);
}

// Everything about one kind of message that is not in its record type (the
// record writes its own "data").
struct MessageKind {
  ChannelMessageType type;
  std::string_view action;  // on the wire
  std::string_view name;    // toString()
  bool control;             // unnumbered, answered by the channel, never handed to its owner
  // The record's type comes from T's constructor and not from this row, so a row has to name the
  // parser of the record that belongs to its type.
  ChannelMessagePtr (*parse)(const Json& json);
};

using Type = ChannelMessageType;
// Single source for the wire actions, names, control flags and parsers. A new kind needs an
// enumerator before unknown, a row here and a larger array size; the compile-time check below
// refuses a table that lacks a row.
constexpr std::array<MessageKind, 20> kMessageKinds{{
    {Type::channelConnected, "channel-connected", "channelConnected", true, parseAs<ChannelConnectedMessage>},
    {Type::clientConnected, "client-connected", "clientConnected", true, parseAs<ClientConnectedMessage>},
    {Type::displayStatus, "display-status", "displayStatus", false, parseAs<DisplayStatusMessage>},
    {Type::joinDisplay, "join-display", "joinDisplay", false, parseAs<JoinDisplayMessage>},
    {Type::startPresent, "start-present", "startPresent", false, parseAs<StartPresentMessage>},
    {Type::presentAccepted, "present-accepted", "presentAccepted", false, parseAs<PresentAcceptedMessage>},
    {Type::presentRejected, "present-rejected", "presentRejected", false, parseAs<PresentRejectedMessage>},
    {Type::stopPresent, "stop-present", "stopPresent", false, parseAs<StopPresentMessage>},
    {Type::pausePresent, "pause-present", "pausePresent", false, parseAs<PausePresentMessage>},
    {Type::resumePresent, "resume-present", "resumePresent", false, parseAs<ResumePresentMessage>},
    {Type::presentSignal, "present-signal", "presentSignal", false, parseAs<PresentSignalMessage>},
    {Type::changePresentQuality, "change-present-quality", "changePresentQuality", false,
     parseAs<ChangePresentQuality>},
    {Type::allowPresent, "allow-present", "allowPresent", false, parseAs<AllowPresentMessage>},
    {Type::heartbeat, "heartbeat", "heartbeat", true, parseAs<HeartbeatMessage>},
    {Type::channelClosed, "channel-closed", "channelClosed", true, parseAs<ChannelClosedMessage>},
    {Type::startRemoteScreen, "start-remote-screen", "startRemoteScreen", false, parseAs<StartRemoteScreenMessage>},
    {Type::stopRemoteScreen, "stop-remote-screen", "stopRemoteScreen", false, parseAs<StopRemoteScreenMessage>},
    {Type::remoteScreenStatus, "remote-screen-status", "remoteScreenStatus", false, parseAs<RemoteScreenStatusMessage>},
    {Type::remoteScreenInfo, "remote-screen-info", "remoteScreenInfo", false, parseAs<RemoteScreenInfoMessage>},
    {Type::joinDisplayRejected, "join-display-rejected", "joinDisplayRejected", false,
     parseAs<JoinDisplayRejectedMessage>},
}};

// One entry per kind (unknown has none), and no action twice.
constexpr bool describesEveryKindOnce() {
  // Relies on unknown being the last enumerator and on the others counting up from 0 without gaps.
  // With unknown at 20, this checks the values 0 to 19.
  for (int i = 0; i < static_cast<int>(Type::unknown); ++i) {
    int entries = 0;
    for (const MessageKind& kind : kMessageKinds) entries += kind.type == static_cast<Type>(i) ? 1 : 0;
    // Catches an absent row as well as a doubled one. If the array size is raised without adding a
    // row, the spare entry is zero-filled, so it counts as a second channelConnected and fails
    // here.
    if (entries != 1) return false;
  }
  // Compares each pair once. Two rows with the same action would leave the later one unreachable,
  // since kindOfAction stops at the first match.
  for (std::size_t i = 0; i < kMessageKinds.size(); ++i)
    for (std::size_t j = i + 1; j < kMessageKinds.size(); ++j)
      if (kMessageKinds[i].action == kMessageKinds[j].action) return false;
  return true;
}
// Runs the check during compilation, so a table that breaks these rules stops the build rather
// than failing on a received frame.
static_assert(describesEveryKindOnce());

// Scans the table from the start, so row order does not matter. Gives nullptr for unknown, which
// has no row; the public lookups turn that into their own fallback.
const MessageKind* kindOf(ChannelMessageType type) {
  for (const MessageKind& kind : kMessageKinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

// The comparison is exact and case-sensitive: "heartbeat" matches, "Heartbeat" gives nullptr.
const MessageKind* kindOfAction(std::string_view action) {
  for (const MessageKind& kind : kMessageKinds)
    if (kind.action == action) return &kind;
  return nullptr;
}

}  // namespace

// The view points at a string literal in the table, so it stays valid for the whole run of the
// program.
std::string_view actionName(ChannelMessageType type) {
  const MessageKind* kind = kindOf(type);
  return kind ? kind->action : std::string_view();
}

ChannelMessageType channelMessageTypeFromAction(std::string_view action) {
  const MessageKind* kind = kindOfAction(action);
  return kind ? kind->type : ChannelMessageType::unknown;
}

// unknown has no row and so counts as not control.
bool isControlMessage(ChannelMessageType type) {
  const MessageKind* kind = kindOf(type);
  return kind && kind->control;
}

std::string_view toString(ChannelMessageType type) {
  const MessageKind* kind = kindOf(type);
  return kind ? kind->name : "unknown";
}

std::string_view toString(JoinIntentType value) {
  return value == JoinIntentType::present ? "present" : "remoteScreen";
}

std::string_view toString(SignalMessageType value) {
  switch (value) {
    case SignalMessageType::offer: return "offer";
    case SignalMessageType::answer: return "answer";
    case SignalMessageType::candidate: return "candidate";
  }
  // Reached only by a value outside the enumerators, for instance one made by a cast. With no
  // default case, a compiler can warn when a new enumerator is left out of the switch.
  return {};
}

std::string_view toString(RemoteScreenStatus value) {
  switch (value) {
    case RemoteScreenStatus::accepted: return "accepted";
    case RemoteScreenStatus::rejected: return "rejected";
    case RemoteScreenStatus::kicked: return "kicked";
  }
  return {};
}

// Finds the value by comparing with toString(), so each text is spelled in one place. The list in
// the loop is kept by hand: an enumerator left out of it could be written but not read back.
JoinIntentType stringToJoinIntentType(std::string_view text) {
  for (auto value : {JoinIntentType::present, JoinIntentType::remoteScreen})
    if (toString(value) == text) return value;
  throw std::invalid_argument("Invalid JoinIntentType string: " + std::string(text));
}

// Works like stringToJoinIntentType and serves the "type" field of a present-signal message. The
// exception text says SdpType although the enum is SignalMessageType.
SignalMessageType stringToSdpType(std::string_view text) {
  for (auto value : {SignalMessageType::offer, SignalMessageType::answer, SignalMessageType::candidate})
    if (toString(value) == text) return value;
  throw std::invalid_argument("Invalid SdpType string: " + std::string(text));
}

RemoteScreenStatus stringToRemoteScreenStatus(std::string_view text) {
  for (auto value : {RemoteScreenStatus::accepted, RemoteScreenStatus::rejected, RemoteScreenStatus::kicked})
    if (toString(value) == text) return value;
  throw std::invalid_argument("Invalid RemoteScreenStatus string: " + std::string(text));
}

// Uses the code's position as the index, so the names must stand in the order of the enumerators:
// heartbeatTimeout is 5 and selects the sixth name. The code must be one of the nine enumerators,
// 0 to 8.
std::string_view toString(ChannelCloseCode code) {
  static constexpr std::array<std::string_view, 9> names{"close",
                                                         "remoteClose",
                                                         "instanceNotFound",
                                                         "authenticationError",
                                                         "networkError",
                                                         "heartbeatTimeout",
                                                         "remoteUnknown",
                                                         "invalidDisplayCode",
                                                         "rateLimitExceeded"};
  return names[static_cast<std::size_t>(code)];
}

// Nested records ----------------------------------------------------------------

Reason Reason::fromJson(const Json& json) {
  Reason reason;
  const Json* code = field(json, "code");
  // Unlike the optional fields elsewhere, a reason must have a code, and null counts as having
  // none. A code of another type, such as "4", gets past this line and is refused by readInteger.
  if (!code) fail("Reason without an integer \"code\"");
  reason.code = readInteger(*code, "code");
  reason.text = optString(json, "text");
  return reason;
}

Json Reason::toJson() const {
  Json json = Json::object();
  json["code"] = code;
  json["text"] = orNull(text);
  return json;
}

// Nothing inside the object is read, only its presence counts. A configuration of {"a":1} is
// therefore written back as {}, while an absent one is written as null.
DisplayConfiguration DisplayConfiguration::fromJson(const Json&) { return {}; }
Json DisplayConfiguration::toJson() const { return Json::object(); }

DisplayStatus DisplayStatus::fromJson(const Json& json) { return {optBool(json, "moderator")}; }

Json DisplayStatus::toJson() const {
  Json json = Json::object();
  json["moderator"] = orNull(moderator);
  return json;
}

RtcIceServer RtcIceServer::fromJson(const Json& json) {
  RtcIceServer server;
  server.username = optString(json, "username");
  server.credential = optString(json, "credential");
  auto urls = json.find("urls");
  // "urls" is required, and a single string in place of the array is refused. An empty array is
  // accepted.
  if (urls == json.end() || !urls->is_array()) fail("RtcIceServer without a \"urls\" array");
  // An entry that is not a string is kept as its JSON text instead of failing the message, so the
  // number 5 becomes "5". Order and duplicates are preserved.
  for (const Json& url : *urls) server.urls.push_back(url.is_string() ? url.get<std::string>() : url.dump());
  return server;
}

Json RtcIceServer::toJson() const {
  Json json = Json::object();
  json["username"] = orNull(username);
  json["credential"] = orNull(credential);
  json["urls"] = urls;
  return json;
}

PresentQualityConstraints PresentQualityConstraints::fromJson(const Json& json) {
  // The values are matched to members by position, and both have the same type, so swapping them
  // here or in the struct would compile and exchange frame rate and height. IonSfuRoom below has
  // the same dependency.
  return {optInt(json, "frameRate"), optInt(json, "height")};
}

Json PresentQualityConstraints::toJson() const {
  Json json = Json::object();
  json["frameRate"] = orNull(frameRate);
  json["height"] = orNull(height);
  return json;
}

IonSfuRoom IonSfuRoom::fromJson(const Json& json) { return {optString(json, "url"), optString(json, "roomId")}; }

Json IonSfuRoom::toJson() const {
  Json json = Json::object();
  json["url"] = orNull(url);
  json["roomId"] = orNull(roomId);
  return json;
}

// Envelope ------------------------------------------------------------------------

const Json& ChannelMessage::readEnvelope(const Json& json, ChannelMessage& into) {
  // parse() has already tested this, but a record's fromJson can also be called directly and then
  // this is the only test.
  if (!json.is_object()) fail("a channel message must be a JSON object");
  into.seq = optInt(json, "seq");
  auto data = json.find("data");
  // "data" is required even for a kind whose fields are all optional. An empty object is enough;
  // null or an absent key throws.
  if (data == json.end() || !data->is_object()) fail("\"data\" must be an object");
  return *data;
}

Json ChannelMessage::toJson() const {
  Json json = Json::object();
  json["action"] = std::string(actionName(type));
  // An unset seq leaves the key out, where an unset field in "data" is written as null. A
  // heartbeat with ack 7 and no seq becomes {"action":"heartbeat","data":{"ack":7}}.
  if (seq) json["seq"] = *seq;
  json["data"] = dataJson();
  return json;
}

// dump() throws the JSON library's own type_error when a string holds invalid UTF-8, and that
// exception is not a ChannelMessageFormatError.
std::string ChannelMessage::encode() const { return toJson().dump(); }

ChannelMessagePtr ChannelMessage::parse(const Json& json) {
  if (!json.is_object()) fail("a channel message must be a JSON object");
  auto action = json.find("action");
  if (action == json.end() || !action->is_string()) fail("\"action\" must be a string");
  const MessageKind* kind = kindOfAction(action->get_ref<const std::string&>());
  // An action without a row gives nullptr before anything else is looked at, so such a frame does
  // not throw even when its "data" is absent or malformed. Callers have to test the result for
  // null.
  return kind ? kind->parse(json) : nullptr;
}

ChannelMessagePtr ChannelMessage::parseFrame(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which the next line turns into
  // ChannelMessageFormatError. Valid JSON that is not an object, such as 5, passes here and is
  // refused by parse().
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) fail("a frame must be JSON text");
  return parse(json);
}

// Records ---------------------------------------------------------------------------

std::shared_ptr<ChannelConnectedMessage> ChannelConnectedMessage::fromJson(const Json& json) {
  // Each field may be absent, so a connected message with an empty "data" is valid and leaves all
  // four unset. Keys not named here are ignored and do not reappear when the record is written.
  return readRecord<ChannelConnectedMessage>(json, [](const Json& data, ChannelConnectedMessage& m) {
    m.heartbeatInterval = optInt(data, "heartbeatInterval");
    m.heartbeatTimeout = optInt(data, "heartbeatTimeout");
    m.reconnectionToken = optString(data, "reconnectionToken");
    m.ack = optInt(data, "ack");
  });
}

Json ChannelConnectedMessage::dataJson() const {
  Json json = Json::object();
  json["heartbeatInterval"] = orNull(heartbeatInterval);
  json["heartbeatTimeout"] = orNull(heartbeatTimeout);
  json["reconnectionToken"] = orNull(reconnectionToken);
  json["ack"] = orNull(ack);
  return json;
}

// The template bodies live in this source file and not in the header, so other source files depend
// on the explicit instantiations further down.
template <ChannelMessageType T>
std::shared_ptr<AckMessage<T>> AckMessage<T>::fromJson(const Json& json) {
  return readRecord<AckMessage<T>>(json, [](const Json& data, AckMessage<T>& m) { m.ack = optInt(data, "ack"); });
}

template <ChannelMessageType T>
Json AckMessage<T>::dataJson() const {
  Json json = Json::object();
  json["ack"] = orNull(ack);
  return json;
}

template <ChannelMessageType T>
std::shared_ptr<SessionMessage<T>> SessionMessage<T>::fromJson(const Json& json) {
  return readRecord<SessionMessage<T>>(
      json, [](const Json& data, SessionMessage<T>& m) { m.sessionId = optString(data, "sessionId"); });
}

template <ChannelMessageType T>
Json SessionMessage<T>::dataJson() const {
  Json json = Json::object();
  json["sessionId"] = orNull(sessionId);
  return json;
}

template <ChannelMessageType T>
std::shared_ptr<ReasonMessage<T>> ReasonMessage<T>::fromJson(const Json& json) {
  return readRecord<ReasonMessage<T>>(
      json, [](const Json& data, ReasonMessage<T>& m) { m.reason = optObject<Reason>(data, "reason"); });
}

template <ChannelMessageType T>
Json ReasonMessage<T>::dataJson() const {
  Json json = Json::object();
  json["reason"] = nestedOrNull(reason);
  return json;
}

// These lines emit the members of the templates for the kinds that the header gives an alias. A
// further alias needs its own line here, or code using it elsewhere may fail to link.
template struct AckMessage<ChannelMessageType::clientConnected>;
template struct AckMessage<ChannelMessageType::heartbeat>;
template struct SessionMessage<ChannelMessageType::startPresent>;
template struct SessionMessage<ChannelMessageType::stopPresent>;
template struct SessionMessage<ChannelMessageType::pausePresent>;
template struct SessionMessage<ChannelMessageType::resumePresent>;
template struct SessionMessage<ChannelMessageType::allowPresent>;
template struct SessionMessage<ChannelMessageType::startRemoteScreen>;
template struct SessionMessage<ChannelMessageType::stopRemoteScreen>;
template struct ReasonMessage<ChannelMessageType::channelClosed>;
template struct ReasonMessage<ChannelMessageType::joinDisplayRejected>;

std::shared_ptr<DisplayStatusMessage> DisplayStatusMessage::fromJson(const Json& json) {
  return readRecord<DisplayStatusMessage>(json, [](const Json& data, DisplayStatusMessage& m) {
    m.name = optString(data, "name");
    m.version = optString(data, "version");
    m.platform = optString(data, "platform");
    // The nested records are optional as a whole: null or an absent key leaves them unset, but any
    // other value that is not an object throws and the entire message is refused.
    m.configuration = optObject<DisplayConfiguration>(data, "configuration");
    m.status = optObject<DisplayStatus>(data, "status");
  });
}

Json DisplayStatusMessage::dataJson() const {
  Json json = Json::object();
  json["name"] = orNull(name);
  json["version"] = orNull(version);
  json["platform"] = orNull(platform);
  json["configuration"] = nestedOrNull(configuration);
  json["status"] = nestedOrNull(status);
  return json;
}

std::shared_ptr<JoinDisplayMessage> JoinDisplayMessage::fromJson(const Json& json) {
  return readRecord<JoinDisplayMessage>(json, [](const Json& data, JoinDisplayMessage& m) {
    m.clientId = optString(data, "clientId");
    m.name = optString(data, "name");
    m.version = optString(data, "version");
    m.platform = optString(data, "platform");
    // An intent text other than "present" or "remoteScreen" throws and no record is produced; an
    // absent intent is accepted and stays unset.
    m.intent = optEnum(data, "intent", stringToJoinIntentType);
  });
}

Json JoinDisplayMessage::dataJson() const {
  Json json = Json::object();
  json["clientId"] = orNull(clientId);
  json["name"] = orNull(name);
  json["version"] = orNull(version);
  json["platform"] = orNull(platform);
  json["intent"] = enumOrNull(intent);
  return json;
}

std::shared_ptr<PresentAcceptedMessage> PresentAcceptedMessage::fromJson(const Json& json) {
  return readRecord<PresentAcceptedMessage>(json, [](const Json& data, PresentAcceptedMessage& m) {
    m.sessionId = optString(data, "sessionId");
    // An absent or null list leaves the vector empty, so after reading it looks the same as an
    // empty array.
    if (const Json* servers = field(data, "iceServers")) {
      if (!servers->is_array()) fail("\"iceServers\" must be an array");
      for (const Json& server : *servers) {
        // A null entry is refused too, as nothing is skipped. One bad server fails the whole
        // message.
        if (!server.is_object()) fail("an ICE server must be an object");
        m.iceServers.push_back(RtcIceServer::fromJson(server));
      }
    }
  });
}

Json PresentAcceptedMessage::dataJson() const {
  Json json = Json::object();
  json["sessionId"] = orNull(sessionId);
  Json servers = Json::array();
  for (const auto& server : iceServers) servers.push_back(server.toJson());
  // Written as an array in every case, so a message that arrived with "iceServers" null goes out
  // with [].
  json["iceServers"] = std::move(servers);
  return json;
}

std::shared_ptr<PresentRejectedMessage> PresentRejectedMessage::fromJson(const Json& json) {
  return readRecord<PresentRejectedMessage>(json, [](const Json& data, PresentRejectedMessage& m) {
    m.sessionId = optString(data, "sessionId");
    // When a reason is given it must contain an integer code, as Reason::fromJson demands; a
    // rejection without any reason is still valid.
    m.reason = optObject<Reason>(data, "reason");
  });
}

Json PresentRejectedMessage::dataJson() const {
  Json json = Json::object();
  json["sessionId"] = orNull(sessionId);
  json["reason"] = nestedOrNull(reason);
  return json;
}

std::shared_ptr<PresentSignalMessage> PresentSignalMessage::fromJson(const Json& json) {
  return readRecord<PresentSignalMessage>(json, [](const Json& data, PresentSignalMessage& m) {
    m.sessionId = optString(data, "sessionId");
    // The member is signalType but the key is "type", and dataJson() must use the same key. The
    // type is not checked against the other fields, so an offer without "sdp" is read without an
    // error.
    m.signalType = optEnum(data, "type", stringToSdpType);
    m.sdp = optString(data, "sdp");
    m.candidate = optString(data, "candidate");
    m.sdpMid = optString(data, "sdpMid");
    m.sdpMLineIndex = optInt(data, "sdpMLineIndex");
  });
}

Json PresentSignalMessage::dataJson() const {
  Json json = Json::object();
  json["sessionId"] = orNull(sessionId);
  json["type"] = enumOrNull(signalType);
  json["sdp"] = orNull(sdp);
  json["candidate"] = orNull(candidate);
  json["sdpMid"] = orNull(sdpMid);
  // Index 0 is a real value and is written as 0; only an unset index becomes null.
  json["sdpMLineIndex"] = orNull(sdpMLineIndex);
  return json;
}

std::shared_ptr<ChangePresentQuality> ChangePresentQuality::fromJson(const Json& json) {
  return readRecord<ChangePresentQuality>(json, [](const Json& data, ChangePresentQuality& m) {
    m.sessionId = optString(data, "sessionId");
    // An empty constraints object gives a set value with both limits unset and is written as an
    // object with two nulls, which differs from constraints that are absent and written as null.
    m.constraints = optObject<PresentQualityConstraints>(data, "constraints");
  });
}

Json ChangePresentQuality::dataJson() const {
  Json json = Json::object();
  json["sessionId"] = orNull(sessionId);
  json["constraints"] = nestedOrNull(constraints);
  return json;
}

std::shared_ptr<RemoteScreenStatusMessage> RemoteScreenStatusMessage::fromJson(const Json& json) {
  return readRecord<RemoteScreenStatusMessage>(json, [](const Json& data, RemoteScreenStatusMessage& m) {
    m.sessionId = optString(data, "sessionId");
    // The text must be exactly "accepted", "rejected" or "kicked"; anything else throws
    // std::invalid_argument from the enum reader.
    m.status = optEnum(data, "status", stringToRemoteScreenStatus);
  });
}

Json RemoteScreenStatusMessage::dataJson() const {
  Json json = Json::object();
  json["sessionId"] = orNull(sessionId);
  json["status"] = enumOrNull(status);
  return json;
}

std::shared_ptr<RemoteScreenInfoMessage> RemoteScreenInfoMessage::fromJson(const Json& json) {
  return readRecord<RemoteScreenInfoMessage>(json, [](const Json& data, RemoteScreenInfoMessage& m) {
    m.sessionId = optString(data, "sessionId");
    // Both the url and the room id inside may be unset, so having a room here does not mean that
    // either of them has a value.
    m.ionSfuRoom = optObject<IonSfuRoom>(data, "ionSfuRoom");
  });
}

Json RemoteScreenInfoMessage::dataJson() const {
  Json json = Json::object();
  json["sessionId"] = orNull(sessionId);
  json["ionSfuRoom"] = nestedOrNull(ionSfuRoom);
  return json;
}

}  // namespace lumora::channel
