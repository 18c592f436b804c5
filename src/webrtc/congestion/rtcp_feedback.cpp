#include "webrtc/congestion/rtcp_feedback.h"

#include <algorithm>
#include <limits>

namespace lumora::webrtc::congestion {

namespace {

constexpr int64_t kReferenceTimeUnitUs = 64'000;
constexpr int64_t kDeltaUnitUs = 250;
constexpr int64_t kReferenceOffset = int64_t{1} << 23;

// The receive status of one packet, as the two-bit symbols write it.
enum Status : uint8_t { notReceived = 0, smallDelta = 1, largeDelta = 2, reserved = 3 };

uint16_t read16(std::span<const uint8_t> data, size_t at) {
  return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

}  // namespace

std::optional<TransportFeedback> parseTransportFeedback(std::span<const uint8_t> fci) {
  constexpr size_t kHeaderBytes = 8;
  if (fci.size() < kHeaderBytes) return std::nullopt;

  TransportFeedback feedback;
  feedback.baseSequence = read16(fci, 0);
  const size_t statusCount = read16(fci, 2);
  // A report about no packet at all tells nothing and is not something a receiver sends.
  if (statusCount == 0) return std::nullopt;
  int32_t reference = fci[4] << 16 | fci[5] << 8 | fci[6];
  if (reference & 0x800000) reference -= 0x1000000;  // 24-bit two's complement
  feedback.feedbackCount = fci[7];

  std::vector<uint8_t> statuses;
  statuses.reserve(statusCount);
  size_t at = kHeaderBytes;
  while (statuses.size() < statusCount) {
    if (at + 2 > fci.size()) return std::nullopt;
    const uint16_t chunk = read16(fci, at);
    at += 2;
    const size_t left = statusCount - statuses.size();
    if ((chunk & 0x8000) == 0) {
      // Run length: one symbol repeated. Runs past the end of the report are padding.
      const auto symbol = static_cast<uint8_t>(chunk >> 13 & 0x3);
      if (symbol == reserved) return std::nullopt;
      const size_t run = std::min<size_t>(chunk & 0x1fff, left);
      statuses.insert(statuses.end(), run, symbol);
    } else if ((chunk & 0x4000) == 0) {
      // Status vector of fourteen one-bit symbols: received with a small delta, or not.
      for (int bit = 13; bit >= 0 && statuses.size() < statusCount; --bit) {
        statuses.push_back((chunk >> bit & 1) ? smallDelta : notReceived);
      }
    } else {
      // Status vector of seven two-bit symbols.
      for (int shift = 12; shift >= 0 && statuses.size() < statusCount; shift -= 2) {
        const auto symbol = static_cast<uint8_t>(chunk >> shift & 0x3);
        if (symbol == reserved) return std::nullopt;
        statuses.push_back(symbol);
      }
    }
  }

  feedback.packets.reserve(statusCount);
  // Shifted by half the reference range so that no real arrival time is negative
  // (-1 means lost); only differences between arrival times carry meaning.
  int64_t arrivalUs = (int64_t{reference} + kReferenceOffset) * kReferenceTimeUnitUs;
  for (size_t i = 0; i < statuses.size(); ++i) {
    TransportFeedback::Packet packet;
    packet.sequence = static_cast<uint16_t>(feedback.baseSequence + i);
    if (statuses[i] == smallDelta) {
      if (at + 1 > fci.size()) return std::nullopt;
      arrivalUs += fci[at] * kDeltaUnitUs;
      at += 1;
      packet.arrivalTimeUs = arrivalUs;
    } else if (statuses[i] == largeDelta) {
      if (at + 2 > fci.size()) return std::nullopt;
      arrivalUs += static_cast<int16_t>(read16(fci, at)) * kDeltaUnitUs;
      at += 2;
      packet.arrivalTimeUs = arrivalUs;
    }
    if (arrivalUs < 0) return std::nullopt;  // deltas reaching days back: garbage
    feedback.packets.push_back(packet);
  }
  // Whatever follows the deltas is padding to the 32-bit boundary (or RTCP padding the
  // caller left in); it carries nothing.
  return feedback;
}

std::optional<int64_t> parseRemb(std::span<const uint8_t> fci) {
  constexpr size_t kHeaderBytes = 8;
  if (fci.size() < kHeaderBytes) return std::nullopt;
  if (fci[0] != 'R' || fci[1] != 'E' || fci[2] != 'M' || fci[3] != 'B') return std::nullopt;
  const size_t ssrcCount = fci[4];
  if (fci.size() < kHeaderBytes + 4 * ssrcCount) return std::nullopt;
  const int exponent = fci[5] >> 2;
  const int64_t mantissa = (fci[5] & 0x3) << 16 | fci[6] << 8 | fci[7];
  // An exponent that overflows is garbage, not a very large rate.
  if (mantissa > (std::numeric_limits<int64_t>::max() >> exponent)) return std::nullopt;
  return mantissa << exponent;
}

int64_t SendHistory::unwrap(uint16_t sequence) const {
  if (newestSequence_ < 0) return sequence;
  const auto diff = static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(newestSequence_)));
  return newestSequence_ + diff;
}

void SendHistory::onSent(uint16_t sequence, int64_t sendTimeUs, int sizeBytes) {
  const int64_t unwrapped = unwrap(sequence);
  if (entries_.empty()) {
    firstSequence_ = unwrapped;
  } else if (unwrapped < firstSequence_) {
    return;  // older than anything kept; its report would be dropped anyway
  } else if (unwrapped - firstSequence_ >= static_cast<int64_t>(entries_.size() + kMaxPackets)) {
    entries_.clear();  // a jump further than the history holds: start over
    firstSequence_ = unwrapped;
  }
  const auto index = static_cast<size_t>(unwrapped - firstSequence_);
  if (index >= entries_.size()) entries_.resize(index + 1);
  entries_[index] = Entry{sendTimeUs, sizeBytes, true, Reported::no};
  if (unwrapped > newestSequence_) newestSequence_ = unwrapped;
  if (sendTimeUs > newestSendTimeUs_) newestSendTimeUs_ = sendTimeUs;
  prune();
}

void SendHistory::prune() {
  while (entries_.size() > 1) {
    const Entry& front = entries_.front();
    const bool tooOld = !front.sent || front.sendTimeUs < newestSendTimeUs_ - kMaxAgeUs;
    if (!tooOld && entries_.size() <= kMaxPackets) break;
    entries_.pop_front();
    ++firstSequence_;
  }
}

std::vector<PacketResult> SendHistory::resolve(const TransportFeedback& feedback) {
  std::vector<PacketResult> results;
  results.reserve(feedback.packets.size());
  for (const TransportFeedback::Packet& packet : feedback.packets) {
    const int64_t unwrapped = unwrap(packet.sequence);
    if (unwrapped < firstSequence_ || unwrapped >= firstSequence_ + static_cast<int64_t>(entries_.size())) continue;
    Entry& entry = entries_[static_cast<size_t>(unwrapped - firstSequence_)];
    if (!entry.sent) continue;
    // Reports overlap: a packet counts once as received, and once as lost unless it
    // turns up later.
    const bool received = packet.arrivalTimeUs >= 0;
    if (entry.reported == Reported::received) continue;
    if (!received && entry.reported == Reported::lost) continue;
    entry.reported = received ? Reported::received : Reported::lost;
    results.push_back(PacketResult{entry.sendTimeUs, received ? packet.arrivalTimeUs : -1, entry.sizeBytes});
  }
  return results;
}

}  // namespace lumora::webrtc::congestion
