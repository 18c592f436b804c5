/*
 * Pins down how a display code, a number in base 36, unfolds into an IPv4 address and an instance
 * index. One table holds fixed codes with their results, and encode() builds codes from their
 * parts to check that decodeDisplayCode() gives the parts back. Text that is not a code and
 * indexes beyond 64 bits must both throw DisplayCodeFormatError. Dashes are rejected as well, so
 * stripDashes() has to run before decoding.
 */
#include "channel/display_code.h"

#include <gtest/gtest.h>

namespace lumora::channel {
namespace {

struct DecodeCase {
  const char* code;
  const char* address;
  std::int64_t instanceIndex;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesToAddressAndInstanceIndex) {
  const DecodeCase& c = GetParam();
  const DisplayCode decoded = decodeDisplayCode(c.code);
  EXPECT_EQ(decoded.ipAddress, c.address) << c.code;
  EXPECT_EQ(decoded.instanceIndex, c.instanceIndex) << c.code;
}

// For example, 7E is 7 * 36 + 14 = 266, which is 1 * 256 + 10 and so 192.168.1.10.
INSTANTIATE_TEST_SUITE_P(Codes, DecodeTest,
                         ::testing::Values(
                             // Worked examples.
                             DecodeCase{"7E", "192.168.1.10", 0}, DecodeCase{"E7URI2V7", "10.1.2.3", 5},
                             DecodeCase{"6FN7U93PL", "172.16.5.9", 1'234'567},
                             DecodeCase{"6CB5UR11B", "10.255.255.255", 999'999},
                             // Boundaries.
                             DecodeCase{"0", "192.168.0.0", 0},
                             DecodeCase{"E7TDIOZJ", "172.31.255.255", 999'999},  // last value of segment 0
                             DecodeCase{"E7TDIOZK", "10.0.0.0", 0},              // first value of segment 1
                             DecodeCase{"6CB5UR11C", "192.168.0.0", 1'000'000},  // exactly one chunk
                             DecodeCase{"1EKF", "192.168.255.255", 0},           // 65 535: last class C address
                             DecodeCase{"1EKG", "172.16.0.0", 0},                // 65 536: first class B address
                             // Letter case does not matter; leading zeros do not change the value.
                             DecodeCase{"7e", "192.168.1.10", 0}, DecodeCase{"e7uri2v7", "10.1.2.3", 5},
                             DecodeCase{"0000000000000000000000000000007E", "192.168.1.10", 0},
                             // The largest instance index that fits in 64 bits.
                             DecodeCase{"KQFTZPZ570WPAAT4W", "192.168.0.0", 9'223'372'036'854'775'807LL},
                             DecodeCase{"KQFTZPZ570WPAYOSF", "172.31.255.255", 9'223'372'036'854'775'807LL}),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                           return std::to_string(info.index) + "_" + info.param.code;
                         });

// Builds a code the way a display does, to check decoding is its exact inverse.
std::string encode(std::int64_t instanceIndex, int segment, std::uint64_t index) {
  // The largest indexes give values around 1.65e26, well beyond 64 bits.
  __extension__ typedef unsigned __int128 u128;
  // Addresses per segment: segment 0 holds 192.168.* followed by 172.16.* to 172.31.*, segment 1
  // holds 10.*. The index parameter is the position inside the segment, not the IPv4 number, and
  // must be below this size.
  const std::uint64_t sizes[2] = {1'114'112, 16'777'216};
  const std::uint64_t offsets[2] = {0, 1'114'112'000'000ULL};
  const u128 q = static_cast<u128>(instanceIndex) / 1'000'000;
  const u128 e = static_cast<u128>(instanceIndex) % 1'000'000;
  // The factor of q is the size of one chunk, (1 114 112 + 16 777 216) * 1 000 000. For instance
  // index 1 000 000 at position 0 of segment 0, q is 1 and e is 0, so v is exactly one chunk.
  u128 v = q * 17'891'328'000'000ULL + offsets[segment] + e * sizes[segment] + index;
  std::string out;
  // The body must run once even for 0, which gives "0"; an empty code would be rejected.
  do {
    const int d = static_cast<int>(v % 36);
    out.insert(out.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
    v /= 36;
  } while (v != 0);
  return out;
}

TEST(DecodeDisplayCode, IsTheInverseOfTheDisplaysEncoding) {
  struct {
    std::int64_t index;
    int segment;
    std::uint64_t ip;
    const char* address;
  } cases[] = {
      {0, 0, 0, "192.168.0.0"},
      {42, 0, 65'535, "192.168.255.255"},
      {42, 0, 65'536, "172.16.0.0"},
      {7'000'001, 0, 1'114'111, "172.31.255.255"},
      {123'456'789'012LL, 1, 0, "10.0.0.0"},
      {9'223'372'036'854'775'807LL, 1, 16'777'215, "10.255.255.255"},
  };
  for (const auto& c : cases) {
    const std::string code = encode(c.index, c.segment, c.ip);
    const DisplayCode decoded = decodeDisplayCode(code);
    EXPECT_EQ(decoded.ipAddress, c.address) << code;
    EXPECT_EQ(decoded.instanceIndex, c.index) << code;
  }
}

TEST(DecodeDisplayCode, RejectsTextThatIsNotACode) {
  for (const char* bad : {"", "7E!", "7 E", "7-E", "ÄB", "12.5", "+7E", "\t"}) {
    EXPECT_THROW(decodeDisplayCode(bad), DisplayCodeFormatError) << '"' << bad << '"';
  }
}

// The first code is rejected although some larger ones are valid: it lies in segment 0, and the
// top index in segment 1 encodes to a higher number. A plain upper limit on the code would not do.
TEST(DecodeDisplayCode, RejectsCodesWhoseInstanceIndexOverflows) {
  // One past the largest index, the next chunk, and codes far beyond 128 bits.
  for (const char* bad :
       {"KQFTZPZ570WPAYOSG", "KQFTZPZ570WPAYOSF0", "ZZZZZZZZZZZZZZZZZZ", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
        "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"}) {
    EXPECT_THROW(decodeDisplayCode(bad), DisplayCodeFormatError) << bad;
  }
}

TEST(StripDashes, RemovesEveryDash) {
  EXPECT_EQ(stripDashes("7-E"), "7E");
  EXPECT_EQ(stripDashes("7EX-4PQ-2MA-9K"), "7EX4PQ2MA9K");
  EXPECT_EQ(stripDashes("--"), "");
  EXPECT_EQ(decodeDisplayCode(stripDashes("7-E")), decodeDisplayCode("7E"));
}

TEST(IntToIPv4, WritesOctetsWithoutLeadingZeros) {
  EXPECT_EQ(intToIPv4(0), "0.0.0.0");
  // The highest byte comes first: C0 is 192, A8 is 168, 01 is 1 and 0A is 10.
  EXPECT_EQ(intToIPv4(0xC0A8010A), "192.168.1.10");
  EXPECT_EQ(intToIPv4(0xFFFFFFFF), "255.255.255.255");
}

}  // namespace
}  // namespace lumora::channel
