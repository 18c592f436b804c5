// The RTCP feedback parsers and the send history, on hand-built reports.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/congestion/rtcp_feedback.h"

namespace lumora::webrtc::congestion {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kOffset = TransportFeedback::kReferenceOffsetUs;
constexpr int64_t kLost = -1;

struct FeedbackCase {
  std::string name;
  Bytes fci;
  size_t meaningfulBytes;  // without the trailing padding
  uint16_t baseSequence;
  uint8_t feedbackCount;
  std::vector<int64_t> arrivals;  // per packet from baseSequence, kLost when not received
};

std::vector<FeedbackCase> feedbackCases() {
  return {
      {"run of small deltas across the sequence wrap",
       {0xff, 0xfe, 0x00, 0x03,  // base 65534, three packets
        0x00, 0x00, 0x01, 0x05,  // reference 1 (64 ms), feedback #5
        0x20, 0x03,              // run length: small delta x 3
        0x04, 0x00, 0xff,        // 1 ms, 0 ms, 63.75 ms
        0x00, 0x00, 0x00},       // padding
       13,
       65534,
       5,
       {kOffset + 65'000, kOffset + 65'000, kOffset + 128'750}},
      {"one-bit and two-bit vectors with large and negative deltas",
       {0x12, 0x34, 0x00, 0x14,  // base 0x1234, twenty packets
        0x00, 0x00, 0x02, 0xff,  // reference 2 (128 ms), feedback #255
        0xac, 0x01,              // 1-bit vector: 1 0 1 1 0 0 0 0 0 0 0 0 0 1
        0xe1, 0x90,              // 2-bit vector: large, -, small, large, small, -, (beyond the count)
        0x10, 0x00, 0x08, 0x04,  // 4 ms, 0 ms, 2 ms, 1 ms
        0xff, 0x38,              // -50 ms
        0x14,                    // 5 ms
        0x7f, 0xff,              // +8191.75 ms
        0x01,                    // 0.25 ms
        0x00, 0x00},             // padding
       22,
       0x1234,
       255,
       {kOffset + 132'000,
        kLost,
        kOffset + 132'000,
        kOffset + 134'000,
        kLost,
        kLost,
        kLost,
        kLost,
        kLost,
        kLost,
        kLost,
        kLost,
        kLost,
        kOffset + 135'000,
        kOffset + 85'000,
        kLost,
        kOffset + 90'000,
        kOffset + 8'281'750,
        kOffset + 8'282'000,
        kLost}},
      {"negative reference time and the most negative delta",
       {0x00, 0x07, 0x00, 0x02,  // base 7, two packets
        0xff, 0xff, 0xff, 0x00,  // reference -1 (-64 ms)
        0x40, 0x02,              // run length: large delta x 2
        0x80, 0x00,              // -8192 ms
        0x00, 0x04},             // +1 ms
       14,
       7,
       0,
       {kOffset - 64'000 - 8'192'000, kOffset - 64'000 - 8'191'000}},
      {"long run of losses then received packets",
       {0xff, 0xf0, 0x20, 0x08,  // base 65520, 8200 packets
        0x00, 0x10, 0x00, 0x01,  // reference 4096
        0x1f, 0xff,              // run length: not received x 8191
        0x20, 0x0b,              // run length: small delta x 11 (two beyond the count)
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00},
       21,
       65520,
       1,
       [] {
         std::vector<int64_t> arrivals(8191, kLost);
         for (int i = 1; i <= 9; ++i) arrivals.push_back(kOffset + 4096 * 64'000 + i * 250);
         return arrivals;
       }()},
  };
}

TEST(TransportFeedbackParse, ReadsStatusesAndArrivalTimes) {
  for (const FeedbackCase& c : feedbackCases()) {
    SCOPED_TRACE(c.name);
    const std::optional<TransportFeedback> feedback = parseTransportFeedback(c.fci);
    ASSERT_TRUE(feedback.has_value());
    EXPECT_EQ(feedback->baseSequence, c.baseSequence);
    EXPECT_EQ(feedback->feedbackCount, c.feedbackCount);
    ASSERT_EQ(feedback->packets.size(), c.arrivals.size());
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      EXPECT_EQ(feedback->packets[i].sequence, static_cast<uint16_t>(c.baseSequence + i)) << "packet " << i;
      EXPECT_EQ(feedback->packets[i].arrivalTimeUs, c.arrivals[i]) << "packet " << i;
    }
  }
}

TEST(TransportFeedbackParse, RejectsEveryTruncation) {
  for (const FeedbackCase& c : feedbackCases()) {
    SCOPED_TRACE(c.name);
    // Only padding may be missing; anything shorter lacks a chunk or a delta. Each cut
    // is copied to a buffer of its own size so that a read past its end is caught by
    // the sanitizers.
    for (size_t size = 0; size < c.meaningfulBytes; ++size) {
      const Bytes cut(c.fci.begin(), c.fci.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(parseTransportFeedback(cut).has_value()) << size << " bytes";
    }
    const Bytes unpadded(c.fci.begin(), c.fci.begin() + static_cast<std::ptrdiff_t>(c.meaningfulBytes));
    EXPECT_TRUE(parseTransportFeedback(unpadded).has_value());
  }
}

TEST(TransportFeedbackParse, RejectsGarbage) {
  const struct {
    std::string name;
    Bytes fci;
  } cases[] = {
      {"no packets", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {"reserved symbol in a run", {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x60, 0x01, 0x00, 0x00}},
      {"reserved symbol in a two-bit vector", {0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0xf0, 0x00, 0x01, 0x00}},
      {"deltas reaching before the earliest reference time",
       {0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00, 0x40, 0x01, 0xff, 0xff}},
      {"fewer deltas than received packets", {0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0x01, 0x00, 0x20, 0x10, 0x01, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parseTransportFeedback(c.fci).has_value()) << c.name;
  }
}

TEST(RembParse, ReadsTheBitrateAndRejectsBadReports) {
  const struct {
    std::string name;
    Bytes fci;
    std::optional<int64_t> bps;
  } cases[] = {
      {"2.5 Mb/s for one stream", {'R', 'E', 'M', 'B', 1, 0x12, 0x62, 0x5a, 0x11, 0x22, 0x33, 0x44}, 2'500'000},
      {"no streams listed", {'R', 'E', 'M', 'B', 0, 0x00, 0x03, 0xe8}, 1000},
      {"largest mantissa and exponent that fit", {'R', 'E', 'M', 'B', 0, 0xb7, 0xff, 0xff}, int64_t{262'143} << 45},
      {"exponent that overflows", {'R', 'E', 'M', 'B', 0, 0xfc, 0x00, 0x01}, std::nullopt},
      {"zero with the largest exponent", {'R', 'E', 'M', 'B', 0, 0xfc, 0x00, 0x00}, 0},
      {"other identifier", {'R', 'E', 'M', 'C', 1, 0x12, 0x62, 0x5a, 0x11, 0x22, 0x33, 0x44}, std::nullopt},
      {"fewer streams than announced", {'R', 'E', 'M', 'B', 2, 0x12, 0x62, 0x5a, 0x11, 0x22, 0x33, 0x44}, std::nullopt},
      {"header cut short", {'R', 'E', 'M', 'B', 0, 0x12, 0x62}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseRemb(c.fci), c.bps) << c.name;
  }
}

TransportFeedback reportOf(uint16_t base, const std::vector<int64_t>& arrivals) {
  TransportFeedback feedback;
  feedback.baseSequence = base;
  for (size_t i = 0; i < arrivals.size(); ++i) {
    feedback.packets.push_back({static_cast<uint16_t>(base + i), arrivals[i]});
  }
  return feedback;
}

void expectResults(const std::vector<PacketResult>& got, const std::vector<PacketResult>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].sendTimeUs, want[i].sendTimeUs) << "result " << i;
    EXPECT_EQ(got[i].arrivalTimeUs, want[i].arrivalTimeUs) << "result " << i;
    EXPECT_EQ(got[i].sizeBytes, want[i].sizeBytes) << "result " << i;
  }
}

TEST(SendHistory, MatchesReportsAcrossTheSequenceWrap) {
  SendHistory history;
  history.onSent(65534, 1000, 100);
  history.onSent(65535, 2000, 200);
  history.onSent(0, 3000, 300);
  history.onSent(1, 4000, 400);
  // Sequence 2 was never sent: left out, as are packets the report does not cover.
  expectResults(history.resolve(reportOf(65535, {50'000, kLost, 52'000, 53'000})),
                {{2000, 50'000, 200}, {3000, kLost, 300}, {4000, 52'000, 400}});
}

TEST(SendHistory, CountsEachPacketOnceOverOverlappingReports) {
  SendHistory history;
  for (uint16_t s = 10; s < 14; ++s) history.onSent(s, s * 1000, 1000);
  expectResults(history.resolve(reportOf(10, {100, kLost, kLost})),
                {{10'000, 100, 1000}, {11'000, kLost, 1000}, {12'000, kLost, 1000}});
  // 10 again as received, 11 still lost, 12 turned up late, 13 new.
  expectResults(history.resolve(reportOf(10, {100, kLost, 300, 400})), {{12'000, 300, 1000}, {13'000, 400, 1000}});
  expectResults(history.resolve(reportOf(10, {100, kLost, 300, 400})), {});
}

TEST(SendHistory, ForgetsOldPacketsAndKeepsMemoryBounded) {
  const struct {
    std::string name;
    int count;
    int64_t stepUs;
    int firstKept;  // index of the oldest packet still known
  } cases[] = {
      // 10 s at one packet per millisecond: the last 2 s stay.
      {"by age", 10'000, 1000, 10'000 - 2001},
      // 200'000 packets (three wraps) within 2 s: only the newest 8192 stay.
      {"by count, across several wraps", 200'000, 5, 200'000 - 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendHistory history;
    const uint16_t start = 60'000;
    for (int i = 0; i < c.count; ++i) history.onSent(static_cast<uint16_t>(start + i), i * c.stepUs, 1 + i % 1000);
    const int from = c.firstKept - 3;
    std::vector<int64_t> arrivals(6);
    for (int i = 0; i < 6; ++i) arrivals[i] = (from + i) * 10;
    std::vector<PacketResult> want;
    for (int i = 3; i < 6; ++i) want.push_back({(from + i) * c.stepUs, (from + i) * 10, 1 + (from + i) % 1000});
    expectResults(history.resolve(reportOf(static_cast<uint16_t>(start + from), arrivals)), want);
  }
}

}  // namespace
}  // namespace lumora::webrtc::congestion
