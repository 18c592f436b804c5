#include "webrtc/congestion/rate_budget.h"

#include <algorithm>
#include <cmath>

namespace lumora::webrtc::congestion {

RateBudget::RateBudget(int64_t bps, int64_t burstBytes)
    : bps_(std::max<int64_t>(bps, 0)), burstBytes_(std::max<int64_t>(burstBytes, 1)), tokens_(double(burstBytes_)) {}

void RateBudget::setRate(int64_t bps) { bps_ = std::max<int64_t>(bps, 0); }

double RateBudget::tokensAt(int64_t nowUs) const {
  if (lastUs_ == INT64_MIN || nowUs <= lastUs_) return tokens_;
  const double added = double(nowUs - lastUs_) * double(bps_) / 8e6;
  return std::min(tokens_ + added, double(burstBytes_));
}

void RateBudget::refill(int64_t nowUs) {
  tokens_ = tokensAt(nowUs);
  // A clock that steps back does not give tokens twice.
  if (lastUs_ == INT64_MIN || nowUs > lastUs_) lastUs_ = nowUs;
}

bool RateBudget::tryConsume(int64_t nowUs, int64_t bytes) {
  refill(nowUs);
  const double needed = double(std::min(bytes, burstBytes_));
  if (tokens_ < needed) return false;
  tokens_ -= double(bytes);
  return true;
}

int64_t RateBudget::waitUs(int64_t nowUs, int64_t bytes) const {
  const double missing = double(std::min(bytes, burstBytes_)) - tokensAt(nowUs);
  if (missing <= 0) return 0;
  if (bps_ == 0) return kNever;
  return static_cast<int64_t>(std::ceil(missing * 8e6 / double(bps_)));
}

}  // namespace lumora::webrtc::congestion
