// libFuzzer target: the first input byte picks the parser, the rest is the feedback
// control information. A report that parses must be self-consistent, and resolving
// it against a send history must stay within what was sent.

#include <cstddef>
#include <cstdint>
#include <span>

#include "webrtc/congestion/rtcp_feedback.h"

using namespace lumora::webrtc::congestion;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> fci(data + 1, size - 1);
  if (data[0] & 1) {
    if (auto bps = parseRemb(fci); bps && *bps < 0) __builtin_trap();
    return 0;
  }
  const auto feedback = parseTransportFeedback(fci);
  if (!feedback) return 0;
  if (fci.size() < 8) __builtin_trap();
  const std::size_t count = std::size_t(fci[2]) << 8 | fci[3];
  if (feedback->packets.size() != count) __builtin_trap();
  for (std::size_t i = 0; i < count; ++i) {
    const auto& packet = feedback->packets[i];
    if (packet.sequence != static_cast<std::uint16_t>(feedback->baseSequence + i)) __builtin_trap();
    if (packet.arrivalTimeUs < -1) __builtin_trap();
  }
  SendHistory history;
  for (std::size_t i = 0; i < count; i += 2) {
    history.onSent(static_cast<std::uint16_t>(feedback->baseSequence + i), std::int64_t(i) * 100, 1200);
  }
  if (history.resolve(*feedback).size() > (count + 1) / 2) __builtin_trap();
  return 0;
}
