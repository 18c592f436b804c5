#pragma once

// Parsers for the RTCP feedback a libwebrtc receiver sends that GStreamer 1.22
// does not interpret for us: transport-wide congestion control feedback
// (RTPFB FMT 15) and REMB (PSFB FMT 15, "REMB").

#include "webrtc/congestion/bandwidth_estimator.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace lumora::webrtc::congestion {

struct TransportFeedback {
  uint16_t baseSequence = 0;
  uint8_t feedbackCount = 0;
  // Per packet from baseSequence on: arrival time on the receiver's clock in
  // microseconds (reference time plus deltas), or -1 when not received. The
  // signed reference time is shifted by 2^23 units (kReferenceOffsetUs) so that
  // arrival times are never negative.
  struct Packet {
    uint16_t sequence = 0;
    int64_t arrivalTimeUs = -1;
  };
  std::vector<Packet> packets;

  static constexpr int64_t kReferenceOffsetUs = (int64_t{1} << 23) * 64'000;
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

  // How much is kept: packets sent within this long of the newest one, and at most this many.
  static constexpr int64_t kMaxAgeUs = 2'000'000;
  static constexpr size_t kMaxPackets = 8192;

 private:
  enum class Reported : uint8_t { no, lost, received };
  struct Entry {
    int64_t sendTimeUs = 0;
    int sizeBytes = 0;
    bool sent = false;
    Reported reported = Reported::no;
  };

  int64_t unwrap(uint16_t sequence) const;
  void prune();

  // entries_[i] is the packet with unwrapped sequence firstSequence_ + i.
  std::deque<Entry> entries_;
  int64_t firstSequence_ = 0;
  int64_t newestSequence_ = -1;  // unwrapped; -1 before the first packet
  int64_t newestSendTimeUs_ = 0;
};

}  // namespace lumora::webrtc::congestion
