#pragma once

// A token bucket: the pacer that spreads media packets at the target rate, and the
// budget that keeps retransmissions to a share of it.

#include <cstdint>

namespace lumora::webrtc::congestion {

class RateBudget {
 public:
  // Starts full: the first burstBytes may go at once.
  RateBudget(int64_t bps, int64_t burstBytes);

  // Takes effect from the next call that looks at the clock.
  void setRate(int64_t bps);
  int64_t rateBps() const { return bps_; }

  // Takes `bytes` when the bucket holds them. A packet larger than the whole burst
  // goes once the bucket is full and leaves it in debt, so nothing waits forever.
  bool tryConsume(int64_t nowUs, int64_t bytes);
  // How long until tryConsume(bytes) would succeed; 0 when it would now. At rate 0:
  // kNever, unless the bucket already holds the bytes.
  int64_t waitUs(int64_t nowUs, int64_t bytes) const;

  static constexpr int64_t kNever = INT64_MAX;

 private:
  double tokensAt(int64_t nowUs) const;
  void refill(int64_t nowUs);

  int64_t bps_;
  int64_t burstBytes_;
  double tokens_;
  int64_t lastUs_ = INT64_MIN;  // INT64_MIN: the clock has not been seen yet
};

}  // namespace lumora::webrtc::congestion
