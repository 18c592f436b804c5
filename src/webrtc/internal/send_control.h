#pragma once

// The congestion control of one connection's video: what the network probes and
// the RTCP handlers tell it, and what the encoder, the pacer and the retransmission
// budget are told in return. No GStreamer here: the pipeline side (send_path.cpp)
// calls in from its streaming threads with plain bytes and a monotonic clock, so
// the decisions can be driven by tests with made-up packets and times.

#include "webrtc/congestion/bandwidth_estimator.h"
#include "webrtc/congestion/rate_budget.h"
#include "webrtc/congestion/rtcp_feedback.h"
#include "webrtc/types.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <span>

namespace lumora::webrtc::internal {

// The URI of the transport-wide sequence number header extension.
inline constexpr const char* transportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
// The id we offer it under (RFC 8285 one-byte header: 1..14).
inline constexpr int transportCcExtensionId = 3;

// The playout-delay header extension: the sender's bounds on how long the receiver
// holds a picture before showing it.
inline constexpr const char* playoutDelayUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
inline constexpr int playoutDelayExtensionId = 5;

// The fields of one RTP packet the send path needs; nullopt for anything that is
// not RTP version 2 or is truncated.
struct RtpPacketInfo {
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::optional<uint16_t> transportSequence;  // from the one-byte extension `extensionId`
  int sizeBytes = 0;
  int payloadOffset = 0;  // past the header and its extensions
};
std::optional<RtpPacketInfo> parseRtpPacket(std::span<const uint8_t> packet, int extensionId);
// Whether an RTP payload of `codec` ("H264", "VP8", "VP9") is the first packet of a
// keyframe (for H.264: of the parameter sets or IDR picture that start one).
bool startsKeyframe(std::string_view codec, std::span<const uint8_t> payload);

// What one received RTCP compound packet says about a stream we send.
struct ReceiverReportBlock {
  double fractionLost = 0;                  // 0..1
  uint32_t extendedHighestSequence = 0;     // cycles and highest RTP sequence number received
  uint32_t lastSenderReport = 0;            // middle 32 bits of the NTP time of our last SR; 0: none yet
  uint32_t delaySinceLastSenderReport = 0;  // 1/65536 s
};
std::optional<ReceiverReportBlock> findReportBlock(std::span<const uint8_t> compound, uint32_t ssrc);
// The middle 32 bits of the NTP time of every sender report in a compound packet we send.
std::vector<uint32_t> senderReportStamps(std::span<const uint8_t> compound);

// Whether a new target reaches the encoder now: a change of more than a tenth at
// once, any other change at most every `minIntervalUs`. Encoders restart their
// rate control on every change, so small wobbles are held back.
class EncoderRateGate {
 public:
  static constexpr int64_t minIntervalUs = 200'000;
  static constexpr double bigChange = 0.10;
  std::optional<int> offer(int64_t nowUs, int targetBps);
  int appliedBps() const { return _applied; }

 private:
  int _applied = 0;
  int64_t _lastUs = 0;
};

// How much more to ask of the encoder than we want from it. x264 under a VBV
// limit gives about three quarters to five sixths of its bitrate on a busy
// screen; then the link sits partly idle at the rate the estimator believes it
// carries, and that idle link reads as "the limit has gone". Each second the
// factor moves halfway (geometrically) towards what would have made the output
// match. A screen with little to send gives far less whatever it is asked: that
// says nothing about the encoder, so the factor eases back to 1 instead of
// winding up and overshooting once the screen gets busy.
class EncoderOutputCorrection {
 public:
  static constexpr int64_t windowUs = 1'000'000;
  static constexpr double maxFactor = 1.4;
  static constexpr double contentLimited = 0.6;  // output under this share of the request
  static constexpr double steadyRequest = 1.25;  // most / least wanted within a window

  // What we want out of the encoder from now on (before the factor).
  void onWanted(int64_t nowUs, int bps);
  void onEncoded(int64_t nowUs, int bytes);
  double factor() const { return _factor; }

 private:
  void accumulateWanted(int64_t nowUs);
  void close(int64_t nowUs);
  double _factor = 1.0;
  int64_t _windowStartUs = -1;
  int64_t _bytes = 0;
  int64_t _lastWantedUs = -1;
  int _wanted = 0;
  double _wantedBitsIntegral = 0;  // bits wanted over the window so far
  int _leastWanted = 0, _mostWanted = 0;
};

// Keyframes on request, at most one per `minGapUs`: a display that keeps losing
// packets keeps asking, and every keyframe of a screen is a burst many times a
// normal picture.
class KeyframeGate {
 public:
  static constexpr int64_t minGapUs = 1'000'000;
  explicit KeyframeGate(int64_t gapUs = minGapUs) : _gapUs(gapUs) {}
  bool allow(int64_t nowUs);
  // When allow() will next say yes.
  int64_t opensAtUs() const { return _lastUs ? *_lastUs + _gapUs : 0; }

 private:
  int64_t _gapUs;
  std::optional<int64_t> _lastUs;
};

// The size and rate the encoder gets under a given target, by degradation
// preference. 0: as captured.
struct Adaptation {
  int maxFrameRate = 0;
  int maxHeight = 0;
  bool operator==(const Adaptation&) const = default;
};
Adaptation adaptationFor(DegradationPreference preference, int targetBps);

// Live figures for statistics and the log.
struct SendFigures {
  int targetBps = 0;
  int estimateBps = 0;    // the delay-based estimate of the link
  int sentBps = 0;        // media and retransmissions that left in the last second
  int retransmitBps = 0;  // of which retransmissions
  double rttMs = -1;
  double lossFraction = 0;
  unsigned long retransmissionsDropped = 0;
  unsigned long staleDropped = 0;
  unsigned long undecodableDropped = 0;  // packets of pictures after a refused repair
  unsigned long keyframeRequestsDropped = 0;
  unsigned long repairKeyframes = 0;  // keyframes sent because retransmissions were refused
  unsigned long transportFeedbackReports = 0;
  unsigned long rembReports = 0;
  Adaptation adaptation;
};

class SendControl {
 public:
  struct Settings {
    congestion::BandwidthLimits limits;
    double pacingFactor = 2.0;         // the pacer's rate over the target
    double retransmitShare = 0.50;     // retransmissions' budget over the target
    int64_t maxPacketAgeUs = 500'000;  // a picture held longer than this is dropped
    int64_t tickIntervalUs = 100'000;
    // From a refused retransmission to the keyframe that replaces it: about two
    // feedback reports and a picture at the rate they bring.
    int64_t repairKeyframeDelayUs = 100'000;
    // After a sharp cut (the target below 0.8 of what it was just before) the
    // bottleneck's queue is still full of what went before:
    // for this long, pictures leave at the target itself, not faster, so that the
    // keyframe the display is about to need is not lost in that queue.
    int64_t targetPacingAfterCutUs = 1'000'000;
    // From the repair keyframe's request to its first packet at the pacer at most:
    // the next capture and its encoding.
    int64_t keyframeLatencyUs = 250'000;
  };
  // What the send path does when the controller decides something; called without
  // the controller's lock, on the thread that made the call into the controller.
  struct Effects {
    std::function<void(int bps)> setEncoderBitrate;
    std::function<void(const Adaptation&)> adapt;
    std::function<void()> requestKeyframe;
  };

  explicit SendControl(Settings settings, Effects effects);
  SendControl(const SendControl&) = delete;
  SendControl& operator=(const SendControl&) = delete;

  void setEffects(Effects effects);
  // The negotiated payload types of the video and of its retransmissions, and the
  // application's ceiling (encoding parameters' maxBitrate).
  void setPayloadTypes(std::set<int> video, std::set<int> retransmission, std::string codec = {});
  void setMaxBitrate(int bps);
  void setDegradationPreference(DegradationPreference preference);

  // The pacer, for one RTP packet of a picture captured `ageUs` ago. Returns how
  // long to wait before asking again; 0: send it now (its bytes are taken); nullopt:
  // drop it, it is stale or the display could not decode it.
  std::optional<int64_t> pace(int64_t nowUs, std::span<const uint8_t> packet, int64_t ageUs);
  // Every packet where it leaves for the network. Returns false when it must not
  // leave: a retransmission over its budget.
  bool onPacketLeaving(int64_t nowUs, std::span<const uint8_t> packet);
  // RTPFB/PSFB feedback of the receiver: RTCP packet type (205/206), FMT, and the
  // FCI after the media source SSRC.
  void onFeedback(int64_t nowUs, int packetType, int format, std::span<const uint8_t> fci);
  // Whole RTCP compound packets: received ones carry receiver reports, ours sender reports.
  void onRtcpReceived(int64_t nowUs, std::span<const uint8_t> compound);
  void onRtcpSending(int64_t nowUs, std::span<const uint8_t> compound);
  // A keyframe request from the receiver on its way to the encoder: false drops it.
  bool allowKeyframeRequest(int64_t nowUs);
  // Runs the estimator's clock; the probes call it as packets pass.
  void tick(int64_t nowUs);
  // Every picture the encoder puts out.
  void onEncodedFrame(int64_t nowUs, int bytes, bool keyframe);

  SendFigures figures(int64_t nowUs) const;
  int targetBps() const;

  // Diagnostics: one line per estimator input and its outcome (called under the lock).
  void setTrace(std::function<void(const std::string&)> trace);

 private:
  struct Pending;  // effects to run once the lock is released
  void tickLocked(int64_t nowUs, Pending& out);
  void applyTargetLocked(int64_t nowUs, Pending& out);
  void run(Pending& pending);
  void countSent(int64_t nowUs, int bytes, bool retransmission);

  const Settings _settings;
  mutable std::mutex _mutex;
  Effects _effects;
  congestion::BandwidthEstimator _estimator;
  congestion::SendHistory _history;
  congestion::RateBudget _pacer;
  congestion::RateBudget _retransmitBudget;
  EncoderRateGate _rateGate;
  EncoderOutputCorrection _encoderCorrection;
  KeyframeGate _keyframeGate;
  // Keyframes instead of refused retransmissions. They come when the rate is low,
  // where a keyframe is small, and a display waits for each one.
  KeyframeGate _repairKeyframeGate{500'000};
  std::set<int> _videoTypes, _retransmitTypes;
  std::string _codec;
  // Where the last keyframe began: no picture after it needs a packet before it.
  // A keyframe may start more than one of its packets (its parameter sets, then
  // each slice): it begins at the first, found by its timestamp.
  std::optional<uint16_t> _keyframeSequence;
  std::optional<uint32_t> _keyframeTimestamp;
  std::optional<uint32_t> _videoSsrc;
  // The highest sequence number of the previous report on the video: the packets a
  // report's fraction lost is about.
  std::optional<uint32_t> _reportedHighest;
  DegradationPreference _degradation = DegradationPreference::Disabled;
  Adaptation _adaptation;
  std::optional<int64_t> _lastTickUs;
  bool _dropping = false;  // inside a run of stale packets
  std::optional<int64_t> _repairKeyframeDueUs;
  // Once a repair is refused, the display cannot decode any picture before the
  // keyframe that replaces it: they all refer back to the one left incomplete.
  // Until that keyframe (or this time) they are not sent, so that the bottleneck's
  // queue drains for it instead of filling with them.
  std::optional<int64_t> _skipUntilUs;
  std::optional<uint32_t> _pacedKeyframeTimestamp;
  // Sequence numbers the pacer dropped: the display counts them as lost, but the
  // link lost none of them.
  std::deque<uint16_t> _pacerDropped;
  // Whether `info` is the first packet of a keyframe other than the one at
  // `keyframeTimestamp` (a keyframe may start several packets); if so, that becomes it.
  bool opensKeyframe(const RtpPacketInfo& info, std::span<const uint8_t> packet,
                     std::optional<uint32_t>& keyframeTimestamp) const;
  int _lastTargetBps = 0;
  std::optional<int64_t> _sharpCutUs;
  // Our sender reports by NTP middle 32 bits, for the round trip of receiver reports.
  std::map<uint32_t, int64_t> _senderReports;
  struct Sent {
    int64_t atUs;
    int bytes;
    bool retransmission;
  };
  mutable std::deque<Sent> _sentWindow;  // the last second
  mutable int64_t _sentWindowBytes = 0, _sentWindowRetransmitBytes = 0;
  void pruneSentWindow(int64_t nowUs) const;
  int64_t recentRetransmitBytes(int64_t nowUs) const;
  unsigned long _undecodableDropped = 0;
  unsigned long _retransmissionsDropped = 0, _staleDropped = 0, _keyframeRequestsDropped = 0, _repairKeyframes = 0;
  unsigned long _transportFeedbackReports = 0, _rembReports = 0;
  double _rttMs = -1;
  std::function<void(const std::string&)> _trace;
  void traceLocked(int64_t nowUs, const std::string& what);
  struct TraceCounts {
    unsigned long media = 0, mediaWithoutTransportSequence = 0, rtx = 0, rtxWithTransportSequence = 0;
    unsigned long rtxReusingSequence = 0, sequenceGaps = 0, rtxBeforeKeyframe = 0;
    std::set<uint16_t> recent;
    std::optional<uint16_t> last;
  } _traceCounts;
  void traceSequence(uint16_t sequence, bool retransmission);
  int64_t _lastCountsTraceUs = 0;
};

}  // namespace lumora::webrtc::internal
