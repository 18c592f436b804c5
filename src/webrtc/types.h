#pragma once

// Plain value types of the WebRTC engine adaptor. They cross from GStreamer's
// threads to the Qt thread by value, never by reference.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::webrtc {

// Any failure reported by the engine (bad SDP, refused operation, missing capture source...).
class WebRtcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SessionDescription {
  std::string sdp;
  std::string type;  // "offer", "answer", "pranswer" or "rollback"
};

struct IceCandidate {
  std::string candidate;
  std::string sdpMid;
  int sdpMLineIndex = 0;
};

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;
};

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };
enum class IceGatheringState { New, Gathering, Complete };
enum class SignalingState { Stable, Closed, HaveLocalOffer, HaveRemoteOffer, HaveLocalPranswer, HaveRemotePranswer };
enum class DataChannelState { Connecting, Open, Closing, Closed };
enum class DtlsTransportState { New, Connecting, Connected, Closed, Failed };
enum class TransceiverDirection { SendRecv, SendOnly, RecvOnly, Inactive };
enum class DegradationPreference { Disabled, MaintainFramerate, MaintainResolution, Balanced };

// The W3C names ("new", "checking", ...), for logs.
const char* toString(PeerConnectionState s);
const char* toString(IceConnectionState s);
const char* toString(IceGatheringState s);
const char* toString(DtlsTransportState s);
const char* toString(DataChannelState s);

// Data-channel options as the W3C API names them; -1 means "not set".
struct DataChannelInit {
  bool ordered = true;
  int maxRetransmits = -1;
  int maxPacketLifeTime = -1;
  std::string protocol;
  bool negotiated = false;
  int id = -1;
};

// One codec of the sender capabilities, or one entry of a codec preference list.
struct RtpCodecCapability {
  std::string mimeType;  // "video/H264", "audio/opus", ...
  int clockRate = 0;
  std::optional<int> channels;
  std::string sdpFmtpLine;  // "packetization-mode=1;profile-level-id=42c028"

  bool operator==(const RtpCodecCapability&) const = default;
};

struct RtpCapabilities {
  std::vector<RtpCodecCapability> codecs;
};

struct RtpEncodingParameters {
  bool active = true;
  std::optional<int> maxBitrate;  // bits per second
};

struct RtpParameters {
  std::vector<RtpEncodingParameters> encodings;
  std::optional<DegradationPreference> degradationPreference;
};

// One statistics report: W3C type name ("outbound-rtp", "candidate-pair", ...), id
// and its values (including "type" and "id").
struct StatsReport {
  std::string id;
  std::string type;
  nlohmann::json values;
};

// A figure of a report's values; `fallback` where the engine gives none (or no number).
inline double statsNumber(const nlohmann::json& values, const char* key, double fallback = 0) {
  const auto it = values.find(key);
  return it != values.end() && it->is_number() ? it->get<double>() : fallback;
}

// A callback result: the value, or the engine's error text.
template <typename T>
struct Result {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
  static Result success(T v) { return Result{std::move(v), {}}; }
  static Result failure(std::string e) { return Result{std::nullopt, std::move(e)}; }
};
struct Done {};
using VoidResult = Result<Done>;

template <typename T>
using Callback = std::function<void(Result<T>)>;

// The failure every pending operation completes with when its object is closed or
// destroyed first.
inline constexpr const char* closedErrorText = "The peer connection is closed";

}  // namespace lumora::webrtc
