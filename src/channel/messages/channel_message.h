#pragma once

// The records of the display channel and their JSON wire form. Every frame is
// one envelope {"action", "seq"?, "data"}; the writer keeps the key order of
// each record and writes null for fields without a value.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::channel {

using Json = nlohmann::ordered_json;

// A frame or field that cannot be read as a channel message.
class ChannelMessageFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class ChannelMessageType {
  channelConnected,
  clientConnected,
  displayStatus,
  joinDisplay,
  startPresent,
  presentAccepted,
  presentRejected,
  stopPresent,
  pausePresent,
  resumePresent,
  presentSignal,
  changePresentQuality,
  allowPresent,
  heartbeat,
  channelClosed,
  startRemoteScreen,
  stopRemoteScreen,
  remoteScreenStatus,
  remoteScreenInfo,
  joinDisplayRejected,
  unknown,
};

// The wire action of a kind ("" for unknown).
std::string_view actionName(ChannelMessageType type);
// The kind of a wire action; unknown when no kind has that action.
ChannelMessageType channelMessageTypeFromAction(std::string_view action);
// Control kinds travel without a sequence number and never reach the owner.
bool isControlMessage(ChannelMessageType type);
std::string_view toString(ChannelMessageType type);

enum class JoinIntentType { present, remoteScreen };
enum class SignalMessageType { offer, answer, candidate };
enum class RemoteScreenStatus { accepted, rejected, kicked };

std::string_view toString(JoinIntentType value);
std::string_view toString(SignalMessageType value);
std::string_view toString(RemoteScreenStatus value);
// Exact, case-sensitive readers; they throw std::invalid_argument with the
// message "Invalid <Enum> string: <text>".
JoinIntentType stringToJoinIntentType(std::string_view text);
SignalMessageType stringToSdpType(std::string_view text);
RemoteScreenStatus stringToRemoteScreenStatus(std::string_view text);

// Nested records -------------------------------------------------------------

struct Reason {
  std::int64_t code = 0;
  std::optional<std::string> text;

  static Reason fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const Reason&) const = default;
};

struct DisplayConfiguration {
  static DisplayConfiguration fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const DisplayConfiguration&) const = default;
};

struct DisplayStatus {
  std::optional<bool> moderator;

  static DisplayStatus fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const DisplayStatus&) const = default;
};

struct RtcIceServer {
  std::optional<std::string> username;
  std::optional<std::string> credential;
  std::vector<std::string> urls;

  static RtcIceServer fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const RtcIceServer&) const = default;
};

struct PresentQualityConstraints {
  std::optional<std::int64_t> frameRate;
  std::optional<std::int64_t> height;

  static PresentQualityConstraints fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PresentQualityConstraints&) const = default;
};

struct IonSfuRoom {
  std::optional<std::string> url;
  std::optional<std::string> roomId;

  static IonSfuRoom fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const IonSfuRoom&) const = default;
};

// Messages --------------------------------------------------------------------

struct ChannelMessage;
using ChannelMessagePtr = std::shared_ptr<ChannelMessage>;

struct ChannelMessage {
  explicit ChannelMessage(ChannelMessageType messageType) : type(messageType) {}
  virtual ~ChannelMessage() = default;

  ChannelMessageType type;
  std::optional<std::int64_t> seq;

  // The envelope: "action", "seq" when set, "data".
  Json toJson() const;
  // Compact JSON text of toJson().
  std::string encode() const;

  // Reads a decoded frame. Returns nullptr for an action that is not in the
  // catalogue; throws ChannelMessageFormatError (or std::invalid_argument for an
  // enum text) when the frame cannot be read.
  static ChannelMessagePtr parse(const Json& json);
  // Decodes the text of one frame, then parse().
  static ChannelMessagePtr parseFrame(std::string_view text);

  // The record's "data" object.
  virtual Json dataJson() const = 0;

 protected:
  ChannelMessage(const ChannelMessage&) = default;
  ChannelMessage& operator=(const ChannelMessage&) = default;
  // Reads "seq" from the envelope and checks that "data" is an object.
  static const Json& readEnvelope(const Json& json, ChannelMessage& into);
};

// Casts a parsed message to its record; nullptr when the kind differs.
template <typename T>
std::shared_ptr<T> messageAs(const ChannelMessagePtr& message) {
  if (!message || message->type != T::kType) return nullptr;
  return std::static_pointer_cast<T>(message);
}

struct ChannelConnectedMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::channelConnected;
  ChannelConnectedMessage() : ChannelMessage(kType) {}
  std::optional<std::int64_t> heartbeatInterval;
  std::optional<std::int64_t> heartbeatTimeout;
  std::optional<std::string> reconnectionToken;
  std::optional<std::int64_t> ack;

  static std::shared_ptr<ChannelConnectedMessage> fromJson(const Json& json);
  Json dataJson() const override;
};

// Kinds whose data is only an "ack".
template <ChannelMessageType T>
struct AckMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = T;
  AckMessage() : ChannelMessage(kType) {}
  explicit AckMessage(std::optional<std::int64_t> value) : ChannelMessage(kType), ack(value) {}
  std::optional<std::int64_t> ack;

  static std::shared_ptr<AckMessage> fromJson(const Json& json);
  Json dataJson() const override;
};
using ClientConnectedMessage = AckMessage<ChannelMessageType::clientConnected>;
using HeartbeatMessage = AckMessage<ChannelMessageType::heartbeat>;

// Kinds whose data is only a "sessionId".
template <ChannelMessageType T>
struct SessionMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = T;
  SessionMessage() : ChannelMessage(kType) {}
  explicit SessionMessage(std::optional<std::string> id) : ChannelMessage(kType), sessionId(std::move(id)) {}
  std::optional<std::string> sessionId;

  static std::shared_ptr<SessionMessage> fromJson(const Json& json);
  Json dataJson() const override;
};
using StartPresentMessage = SessionMessage<ChannelMessageType::startPresent>;
using StopPresentMessage = SessionMessage<ChannelMessageType::stopPresent>;
using PausePresentMessage = SessionMessage<ChannelMessageType::pausePresent>;
using ResumePresentMessage = SessionMessage<ChannelMessageType::resumePresent>;
using AllowPresentMessage = SessionMessage<ChannelMessageType::allowPresent>;
using StartRemoteScreenMessage = SessionMessage<ChannelMessageType::startRemoteScreen>;
using StopRemoteScreenMessage = SessionMessage<ChannelMessageType::stopRemoteScreen>;

// Kinds whose data is only a "reason".
template <ChannelMessageType T>
struct ReasonMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = T;
  ReasonMessage() : ChannelMessage(kType) {}
  explicit ReasonMessage(std::optional<Reason> value) : ChannelMessage(kType), reason(std::move(value)) {}
  std::optional<Reason> reason;

  static std::shared_ptr<ReasonMessage> fromJson(const Json& json);
  Json dataJson() const override;
};
using ChannelClosedMessage = ReasonMessage<ChannelMessageType::channelClosed>;
using JoinDisplayRejectedMessage = ReasonMessage<ChannelMessageType::joinDisplayRejected>;

struct DisplayStatusMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::displayStatus;
  DisplayStatusMessage() : ChannelMessage(kType) {}
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> platform;
  std::optional<DisplayConfiguration> configuration;
  std::optional<DisplayStatus> status;

  static std::shared_ptr<DisplayStatusMessage> fromJson(const Json& json);
  Json dataJson() const override;
};

struct JoinDisplayMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::joinDisplay;
  JoinDisplayMessage() : ChannelMessage(kType) {}
  std::optional<std::string> clientId;
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> platform;
  std::optional<JoinIntentType> intent;

  static std::shared_ptr<JoinDisplayMessage> fromJson(const Json& json);
  Json dataJson() const override;
};

struct PresentAcceptedMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::presentAccepted;
  PresentAcceptedMessage() : ChannelMessage(kType) {}
  std::optional<std::string> sessionId;
  std::vector<RtcIceServer> iceServers;

  static std::shared_ptr<PresentAcceptedMessage> fromJson(const Json& json);
  Json dataJson() const override;
};

struct PresentRejectedMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::presentRejected;
  PresentRejectedMessage() : ChannelMessage(kType) {}
  std::optional<std::string> sessionId;
  std::optional<Reason> reason;

  static std::shared_ptr<PresentRejectedMessage> fromJson(const Json& json);
  Json dataJson() const override;
};

struct PresentSignalMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::presentSignal;
  PresentSignalMessage() : ChannelMessage(kType) {}
  std::optional<std::string> sessionId;
  std::optional<SignalMessageType> signalType;  // "type" on the wire
  std::optional<std::string> sdp;
  std::optional<std::string> candidate;
  std::optional<std::string> sdpMid;
  std::optional<std::int64_t> sdpMLineIndex;

  static std::shared_ptr<PresentSignalMessage> fromJson(const Json& json);
  Json dataJson() const override;
};

struct ChangePresentQuality final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::changePresentQuality;
  ChangePresentQuality() : ChannelMessage(kType) {}
  std::optional<std::string> sessionId;
  std::optional<PresentQualityConstraints> constraints;

  static std::shared_ptr<ChangePresentQuality> fromJson(const Json& json);
  Json dataJson() const override;
};

struct RemoteScreenStatusMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::remoteScreenStatus;
  RemoteScreenStatusMessage() : ChannelMessage(kType) {}
  std::optional<std::string> sessionId;
  std::optional<RemoteScreenStatus> status;

  static std::shared_ptr<RemoteScreenStatusMessage> fromJson(const Json& json);
  Json dataJson() const override;
};

struct RemoteScreenInfoMessage final : ChannelMessage {
  static constexpr ChannelMessageType kType = ChannelMessageType::remoteScreenInfo;
  RemoteScreenInfoMessage() : ChannelMessage(kType) {}
  std::optional<std::string> sessionId;
  std::optional<IonSfuRoom> ionSfuRoom;

  static std::shared_ptr<RemoteScreenInfoMessage> fromJson(const Json& json);
  Json dataJson() const override;
};

// Close codes -------------------------------------------------------------------

// Carried by position in the "code" of a channel-closed reason.
enum class ChannelCloseCode {
  close,
  remoteClose,
  instanceNotFound,
  authenticationError,
  networkError,
  heartbeatTimeout,
  remoteUnknown,
  invalidDisplayCode,
  rateLimitExceeded,
};
std::string_view toString(ChannelCloseCode code);

// Why a channel client closed its channel.
struct ChannelCloseReason {
  ChannelCloseCode code = ChannelCloseCode::close;
  std::optional<std::string> text;
  bool operator==(const ChannelCloseReason&) const = default;
};

}  // namespace lumora::channel
