// The token bucket that paces media and caps retransmissions.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "webrtc/congestion/rate_budget.h"

namespace lumora::webrtc::congestion {
namespace {

TEST(RateBudget, WaitsExactlyAsLongAsItSaysAndHoldsTheRate) {
  const struct {
    std::string name;
    int64_t bps;
    int64_t burstBytes;
    int64_t packetBytes;
  } cases[] = {
      {"pacer at 2.5 Mb/s", 2'500'000, 3000, 1200},
      {"small retransmission budget", 150'000, 1200, 1200},
      {"packets larger than the burst", 800'000, 1000, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateBudget budget(c.bps, c.burstBytes);
    int64_t now = 0;
    int64_t sent = 0;
    constexpr int64_t kSeconds = 10;
    while (now < kSeconds * 1'000'000) {
      const int64_t wait = budget.waitUs(now, c.packetBytes);
      if (wait > 0) {
        ASSERT_FALSE(budget.tryConsume(now + wait - 1, c.packetBytes)) << "at " << now + wait - 1;
        now += wait;
      }
      ASSERT_TRUE(budget.tryConsume(now, c.packetBytes)) << "at " << now;
      sent += c.packetBytes;
    }
    // The full bucket at the start, then the rate; one packet of slack for the end.
    const int64_t expected = c.bps * kSeconds / 8 + c.burstBytes;
    EXPECT_NEAR(double(sent), double(expected), double(c.packetBytes));
  }
}

TEST(RateBudget, IdleTimeSavesNoMoreThanTheBurst) {
  RateBudget budget(1'000'000, 2400);
  EXPECT_TRUE(budget.tryConsume(0, 2400));
  // Ten idle seconds at 1 Mb/s would be 1.25 MB; only two packets may go at once.
  EXPECT_TRUE(budget.tryConsume(10'000'000, 1200));
  EXPECT_TRUE(budget.tryConsume(10'000'000, 1200));
  EXPECT_FALSE(budget.tryConsume(10'000'000, 1200));
  EXPECT_EQ(budget.waitUs(10'000'000, 1200), 9600);
}

TEST(RateBudget, FollowsRateChangesAndStopsAtZero) {
  RateBudget budget(1'000'000, 1200);
  EXPECT_TRUE(budget.tryConsume(0, 1200));
  budget.setRate(2'000'000);
  EXPECT_EQ(budget.waitUs(0, 1200), 4800);
  budget.setRate(0);
  EXPECT_EQ(budget.waitUs(0, 1200), RateBudget::kNever);
  EXPECT_FALSE(budget.tryConsume(60'000'000, 1200));
  // A clock that goes back does not earn the same time twice.
  budget.setRate(1'000'000);
  EXPECT_TRUE(budget.tryConsume(60'009'600, 1200));
  EXPECT_FALSE(budget.tryConsume(60'000'000, 1200));
  EXPECT_FALSE(budget.tryConsume(60'009'600, 1200));
}

}  // namespace
}  // namespace lumora::webrtc::congestion
