#pragma once

// Parsers for the RTCP feedback a libwebrtc receiver sends that GStreamer 1.22
// does not interpret for us: transport-wide congestion control feedback
// (RTPFB FMT 15) and REMB (PSFB FMT 15, "REMB").

#include "webrtc/congestion/bandwidth_estimator.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumora::webrtc::congestion {

struct TransportFeedback {
  uint16_t baseSequence = 0;
  uint8_t feedbackCount = 0;
  // Per packet from baseSequence on: arrival time on the receiver's clock in
  // microseconds (reference time plus deltas), or -1 when not received.
  struct Packet {
    uint16_t sequence = 0;
    int64_t arrivalTimeUs = -1;
  };
  std::vector<Packet> packets;
};

// `fci`: the feedback control information after the media source SSRC.
std::optional<TransportFeedback> parseTransportFeedback(std::span<const uint8_t> fci);
// Returns the bitrate in bits per second.
std::optional<int64_t> parseRemb(std::span<const uint8_t> fci);

// Send times and sizes of recent packets by transport sequence number, to turn
// a feedback report into PacketResults. Sequence numbers wrap at 2^16.
class SendHistory {
 public:
  void onSent(uint16_t sequence, int64_t sendTimeUs, int sizeBytes);
  // Packets the history no longer knows (too old) are left out.
  std::vector<PacketResult> resolve(const TransportFeedback& feedback);

 private:
};

}  // namespace lumora::webrtc::congestion
