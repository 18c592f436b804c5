/*
 * Turns a base-36 code into a private IPv4 address and an instance index, both packed into one
 * number. decodeDisplayCode accumulates the digits in a 128-bit value, splits it by chunk, segment
 * and segment size, and has mapIpIndexToIpAddress build the address from the segment and offset. A
 * dash counts as an invalid character there, so stripDashes has to run on typed text first.
 */
#include "channel/display_code.h"

#include <array>
#include <limits>

namespace lumora::channel {
namespace {

__extension__ typedef unsigned __int128 u128;

// Segment 0 holds 192.168.0.0/16 then 172.16.0.0/12; segment 1 holds 10.0.0.0/8.
constexpr std::array<std::uint64_t, 2> segmentSizes{1'114'112, 16'777'216};
// A chunk spans this many consecutive instance indexes and pairs each of them once with every
// address of both segments.
constexpr std::uint64_t blocksPerSegment = 1'000'000;
constexpr std::array<std::uint64_t, 2> segmentOffsets{0, blocksPerSegment* segmentSizes[0]};
constexpr std::uint64_t chunkSize = blocksPerSegment * (segmentSizes[0] + segmentSizes[1]);
static_assert(chunkSize == 17'891'328'000'000ULL);
static_assert(segmentOffsets[1] == 1'114'112'000'000ULL);

struct ClassMapping {
  std::uint32_t base;
  std::uint32_t subtracted;
};

constexpr ClassMapping mappingOf(Ipv4Class c) {
  switch (c) {
    case Ipv4Class::classC: return {3232235520u, 0};       // 192.168.0.0
    case Ipv4Class::classB: return {2886729728u, 65'536};  // 172.16.0.0
    case Ipv4Class::classA: return {167772160u, 0};        // 10.0.0.0
  }
  return {0, 0};
}

int base36Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string stripDashes(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  for (char c : typed)
    if (c != '-') out.push_back(c);
  return out;
}

int findSegmentIndex(std::uint64_t remainder) { return remainder < segmentOffsets[1] ? 0 : 1; }

std::string intToIPv4(std::uint32_t value) {
  return std::to_string((value >> 24) & 0xFF) + '.' + std::to_string((value >> 16) & 0xFF) + '.' +
         std::to_string((value >> 8) & 0xFF) + '.' + std::to_string(value & 0xFF);
}

std::string mapIpIndexToIpAddress(IpIndex ipIndex) {
  const Ipv4Class cls = ipIndex.segment == 1     ? Ipv4Class::classA
                        : ipIndex.index > 65'535 ? Ipv4Class::classB
                                                 : Ipv4Class::classC;
  const ClassMapping m = mappingOf(cls);
  return intToIPv4(ipIndex.index - m.subtracted + m.base);
}

DisplayCode decodeDisplayCode(std::string_view code) {
  if (code.empty()) throw DisplayCodeFormatError("Display code is empty");

  // The largest value whose instance index still fits in a signed 64-bit integer.
  constexpr auto maxIndex = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  constexpr u128 maxValue = (maxIndex / blocksPerSegment + 1) * chunkSize - 1;

  u128 value = 0;
  for (char c : code) {
    const int digit = base36Digit(c);
    if (digit < 0) throw DisplayCodeFormatError("Display code contains a character that is not a letter or digit");
    // Tested before the multiplication, so value stays within maxValue however long the input is;
    // leading zeros pass.
    if (value > (maxValue - static_cast<u128>(digit)) / 36) throw DisplayCodeFormatError("Display code is too long");
    value = value * 36 + static_cast<u128>(digit);
  }

  const u128 q = value / chunkSize;
  const auto r = static_cast<std::uint64_t>(value % chunkSize);
  const int s = findSegmentIndex(r);
  const std::uint64_t within = r - segmentOffsets[s];
  const std::uint64_t e = within / segmentSizes[s];
  const auto i = static_cast<std::uint32_t>(within % segmentSizes[s]);

  const u128 index = q * blocksPerSegment + e;
  // maxValue reaches to the end of a whole chunk, so in the last chunk an e above 775,807 passes
  // the loop and is caught only here, before the narrowing cast.
  if (index > maxIndex) throw DisplayCodeFormatError("Display code is too long");

  return DisplayCode{mapIpIndexToIpAddress({s, i}), static_cast<std::int64_t>(index)};
}

}  // namespace lumora::channel
