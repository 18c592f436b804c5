#include "webrtc/congestion/bandwidth_estimator.h"

#include <algorithm>
#include <cmath>

namespace lumora::webrtc::congestion {

namespace {

// Burst grouping.
constexpr int64_t kBurstUs = 5'000;
constexpr int64_t kMaxBurstSpanUs = 100'000;
// A jump of the receiver's clock this large against our own is a reset, not delay.
constexpr double kClockJumpMs = 3'000;

// Trendline filter and overuse detector.
constexpr size_t kTrendWindow = 20;
constexpr double kSmoothing = 0.9;
constexpr double kTrendGain = 4.0;
constexpr int kMinDeltasForFullGain = 60;
constexpr double kUpGain = 0.0087;
constexpr double kDownGain = 0.039;
constexpr double kMaxAdaptOffsetMs = 15.0;
constexpr double kMinThresholdMs = 6.0;
constexpr double kMaxThresholdMs = 600.0;
constexpr double kOverusingTimeMs = 10.0;

// Rate control.
constexpr int64_t kAckedWindowUs = 300'000;
constexpr int64_t kMinAckedSpanUs = 100'000;
constexpr double kBackoff = 0.85;
constexpr double kRampFactor = 1.5;      // per round trip, until the first congestion
constexpr double kFarIncrease = 0.15;    // per second, far from the last congestion...
constexpr double kFarDoublingS = 1.0;    // ...doubling every this long it stays uncongested
constexpr double kMaxFarIncrease = 0.5;  // per second
constexpr double kDefaultRttMs = 100.0;
constexpr int64_t kCapacityExpiryUs = 500'000;
// Back towards the rate the link carried before a limit, once the limit has gone.
constexpr double kRecoveryIncrease = 1.0;  // per second: doubling
constexpr double kRecoveryEvidence = 1.2;  // over the rate that last congested the link
constexpr int64_t kCarriedWindowUs = 2'000'000;
constexpr double kFlatTrend = 0.002;
constexpr double kAssumedFps = 30.0;
constexpr double kMtuBits = 1200 * 8;

// Loss.
constexpr double kHighLoss = 0.10;
constexpr double kLowLoss = 0.02;
constexpr int kLossWindowPackets = 100;
constexpr int kLossWindowShortPackets = 20;
constexpr int64_t kLossWindowShortUs = 500'000;
constexpr int kLossWindowMinPackets = 10;
constexpr int64_t kLossWindowUs = 1'000'000;
constexpr int64_t kLossDecreaseIntervalUs = 300'000;

// Feedback timeout.
constexpr int64_t kFeedbackTimeoutUs = 1'000'000;
// A receiver that sends only receiver reports does so about once a second.
constexpr int64_t kReportTimeoutUs = 5'000'000;
constexpr int64_t kSendingRecentlyUs = 1'000'000;

double seconds(int64_t us) { return double(us) / 1e6; }

// Per second growth that accelerates the longer the link stays uncongested.
double acceleratingRate(int64_t uncongestedUs) {
  const double rate = kFarIncrease * std::pow(2.0, seconds(uncongestedUs) / kFarDoublingS);
  return std::min(rate, kMaxFarIncrease);
}

}  // namespace

BandwidthEstimator::BandwidthEstimator(BandwidthLimits limits) : limits_(limits) {
  limits_.minBps = std::max(limits_.minBps, 1);
  limits_.maxBps = std::max(limits_.maxBps, limits_.minBps);
  limits_.startBps = std::clamp(limits_.startBps, limits_.minBps, limits_.maxBps);
  maxBps_ = limits_.maxBps;
  delayBps_ = limits_.startBps;
  // Until the receiver reports loss, loss does not bound the rate.
  lossBps_ = limits_.maxBps;
}

void BandwidthEstimator::setMaxBps(int bps) {
  maxBps_ = std::clamp(bps, limits_.minBps, limits_.maxBps);
  delayBps_ = std::min(delayBps_, double(maxBps_));
}

int BandwidthEstimator::targetBps() const {
  // A receiver that sends no transport-wide feedback but its own estimate (REMB)
  // has measured the delay for us.
  const bool rembInsteadOfFeedback = lastTransportFeedbackUs_ < 0 && rembBps_ >= 0;
  const double delayBound = rembInsteadOfFeedback ? double(maxBps_) : delayBps_;
  double target = std::min({delayBound, lossBps_, double(maxBps_)});
  if (rembBps_ >= 0) target = std::min(target, double(rembBps_));
  return static_cast<int>(std::clamp(target, double(limits_.minBps), double(maxBps_)));
}

int BandwidthEstimator::delayBasedBps() const { return static_cast<int>(delayBps_); }
int BandwidthEstimator::lossBasedBps() const { return static_cast<int>(lossBps_); }
double BandwidthEstimator::lossFraction() const { return lossFraction_; }
double BandwidthEstimator::rttMs() const { return rttMs_; }
BandwidthEstimator::Usage BandwidthEstimator::usage() const { return usage_; }

double BandwidthEstimator::responseTimeMs() const { return (rttMs_ >= 0 ? rttMs_ : kDefaultRttMs) + 100.0; }

void BandwidthEstimator::onPacketSent(int64_t nowUs, int) {
  if (firstSeenUs_ < 0) firstSeenUs_ = nowUs;
  // The receiver has nothing to report on while we send nothing: its silence
  // counts from when sending resumed.
  if (lastSentUs_ < 0 || nowUs - lastSentUs_ >= kSendingRecentlyUs) sendingSinceUs_ = nowUs;
  lastSentUs_ = nowUs;
}

void BandwidthEstimator::onTransportFeedback(int64_t nowUs, const std::vector<PacketResult>& packets) {
  if (firstSeenUs_ < 0) firstSeenUs_ = nowUs;
  lastFeedbackUs_ = lastTransportFeedbackUs_ = nowUs;
  lastTimeoutStepUs_ = -1;

  bool anyReceived = false;
  int64_t lost = 0;
  for (const PacketResult& packet : packets) {
    if (packet.arrivalTimeUs < 0) {
      ++lost;
      continue;
    }
    anyReceived = true;
    onReceived(packet.sendTimeUs, packet.arrivalTimeUs);
  }
  if (anyReceived) {
    updateAcked(packets);
    updateDelayBased(nowUs);
  } else {
    // Nothing got through (or the report was about packets we no longer know):
    // no reason to send more.
    lastRateUpdateUs_ = nowUs;
  }

  countLoss(nowUs, int64_t(packets.size()), lost);
}

void BandwidthEstimator::countLoss(int64_t nowUs, int64_t packets, int64_t lost) {
  // Loss over windows of about a hundred packets, so that a few random losses do
  // not read as a loss rate; slower streams report at least twice a second, the
  // slowest once a second.
  feedbackPackets_ += packets;
  feedbackLost_ += lost;
  if (lossWindowStartUs_ < 0) lossWindowStartUs_ = nowUs;
  const int64_t span = nowUs - lossWindowStartUs_;
  if (feedbackPackets_ >= kLossWindowPackets ||
      (feedbackPackets_ >= kLossWindowShortPackets && span >= kLossWindowShortUs) ||
      (feedbackPackets_ >= kLossWindowMinPackets && span >= kLossWindowUs)) {
    onLoss(nowUs, double(feedbackLost_) / double(feedbackPackets_));
    feedbackPackets_ = feedbackLost_ = 0;
    lossWindowStartUs_ = nowUs;
  }
}

void BandwidthEstimator::onReceiverReport(int64_t nowUs, double fractionLost, double rttMs, int64_t expectedPackets) {
  if (firstSeenUs_ < 0) firstSeenUs_ = nowUs;
  lastFeedbackUs_ = nowUs;
  if (lastTransportFeedbackUs_ < 0) lastTimeoutStepUs_ = -1;
  if (rttMs >= 0) rttMs_ = rttMs;
  // Transport-wide feedback already tells about every packet, once. A receiver also
  // sends a report with every NACK or PLI, each covering the few packets since the
  // previous one: one lost packet of three reads as 33 %.
  if (lastTransportFeedbackUs_ >= 0) return;
  fractionLost = std::clamp(fractionLost, 0.0, 1.0);
  if (expectedPackets < 0) {
    onLoss(nowUs, fractionLost);
    return;
  }
  countLoss(nowUs, expectedPackets, std::llround(fractionLost * double(expectedPackets)));
}

void BandwidthEstimator::onRemb(int64_t nowUs, int64_t bps) {
  if (firstSeenUs_ < 0) firstSeenUs_ = nowUs;
  lastFeedbackUs_ = nowUs;
  if (lastTransportFeedbackUs_ < 0) lastTimeoutStepUs_ = -1;
  rembBps_ = std::max<int64_t>(bps, 0);
}

void BandwidthEstimator::onTick(int64_t nowUs) {
  if (firstSeenUs_ < 0) firstSeenUs_ = nowUs;
  const bool sending = lastSentUs_ < 0 || nowUs - lastSentUs_ < kSendingRecentlyUs;
  if (!sending) return;
  // A receiver that has sent transport-wide feedback does so many times a second;
  // one that only sends receiver reports is given longer.
  const bool transportFeedback = lastTransportFeedbackUs_ >= 0;
  const int64_t since =
      std::max(transportFeedback ? lastTransportFeedbackUs_ : std::max(lastFeedbackUs_, firstSeenUs_), sendingSinceUs_);
  const int64_t timeout = transportFeedback ? kFeedbackTimeoutUs : kReportTimeoutUs;
  if (nowUs - since <= timeout) return;
  if (lastTimeoutStepUs_ >= 0 && nowUs - lastTimeoutStepUs_ < kFeedbackTimeoutUs) return;
  lastTimeoutStepUs_ = nowUs;
  // The link may be gone or badly congested; halve what we send until the
  // receiver is heard again.
  const double halved = std::max(double(limits_.minBps), targetBps() / 2.0);
  delayBps_ = halved;
  if (!transportFeedback) lossBps_ = std::min(lossBps_, halved);
  rateState_ = RateState::hold;
  // Nothing is known about the link any more: once reports are back, search for
  // its rate afresh instead of creeping towards the old one.
  resetCapacity(nowUs);
  recoverToBps_ = -1;
  carried_.clear();
}

void BandwidthEstimator::onReceived(int64_t sendUs, int64_t arrivalUs) {
  if (current_.empty()) {
    current_ = {sendUs, sendUs, arrivalUs, arrivalUs};
    return;
  }
  if (sendUs < current_.firstSendUs) return;  // reordered behind a newer burst
  const int64_t sendDelta = sendUs - current_.lastSendUs;
  const int64_t arrivalDelta = arrivalUs - current_.lastArrivalUs;
  const bool sameBurst = sendUs - current_.firstSendUs <= kBurstUs;
  // Packets that queued behind each other arrive back to back whatever their send
  // spacing: they belong to the burst that was held up.
  const bool heldUp =
      arrivalDelta - sendDelta < 0 && arrivalDelta <= kBurstUs && arrivalUs - current_.firstArrivalUs < kMaxBurstSpanUs;
  if (sameBurst || heldUp) {
    current_.lastSendUs = std::max(current_.lastSendUs, sendUs);
    current_.lastArrivalUs = std::max(current_.lastArrivalUs, arrivalUs);
    return;
  }
  if (!previous_.empty()) {
    const double sendDeltaMs = double(current_.lastSendUs - previous_.lastSendUs) / 1000.0;
    const double arrivalDeltaMs = double(current_.lastArrivalUs - previous_.lastArrivalUs) / 1000.0;
    if (std::abs(arrivalDeltaMs - sendDeltaMs) > kClockJumpMs) {
      // The receiver's clock jumped (or its reference time wrapped): start over.
      previous_ = {};
      current_ = {sendUs, sendUs, arrivalUs, arrivalUs};
      return;
    }
    if (arrivalDeltaMs >= 0) onGroupDelta(sendDeltaMs, arrivalDeltaMs, current_.lastArrivalUs);
  }
  previous_ = current_;
  current_ = {sendUs, sendUs, arrivalUs, arrivalUs};
}

void BandwidthEstimator::onGroupDelta(double sendDeltaMs, double arrivalDeltaMs, int64_t arrivalUs) {
  deltaCount_ = std::min(deltaCount_ + 1, 1000);
  if (firstArrivalUs_ < 0) firstArrivalUs_ = arrivalUs;
  accumulatedDelayMs_ += arrivalDeltaMs - sendDeltaMs;
  smoothedDelayMs_ = kSmoothing * smoothedDelayMs_ + (1 - kSmoothing) * accumulatedDelayMs_;
  delayHistory_.emplace_back(double(arrivalUs - firstArrivalUs_) / 1000.0, smoothedDelayMs_);
  if (delayHistory_.size() > kTrendWindow) delayHistory_.pop_front();
  if (delayHistory_.size() == kTrendWindow) {
    // Least-squares slope of the smoothed delay over arrival time: how fast the
    // bottleneck queue is growing.
    double meanX = 0, meanY = 0;
    for (const auto& [x, y] : delayHistory_) meanX += x, meanY += y;
    meanX /= double(kTrendWindow);
    meanY /= double(kTrendWindow);
    double numerator = 0, denominator = 0;
    for (const auto& [x, y] : delayHistory_) {
      numerator += (x - meanX) * (y - meanY);
      denominator += (x - meanX) * (x - meanX);
    }
    if (denominator != 0) trend_ = numerator / denominator;
  }
  const double modifiedTrend = std::min(deltaCount_, kMinDeltasForFullGain) * trend_ * kTrendGain;
  detect(modifiedTrend, sendDeltaMs, arrivalUs);
}

void BandwidthEstimator::detect(double modifiedTrend, double sendDeltaMs, int64_t arrivalUs) {
  if (modifiedTrend > thresholdMs_) {
    timeOverUsingMs_ = timeOverUsingMs_ < 0 ? sendDeltaMs / 2 : timeOverUsingMs_ + sendDeltaMs;
    ++overuseCount_;
    // Overuse only when it lasts and is not already easing off.
    if (timeOverUsingMs_ > kOverusingTimeMs && overuseCount_ > 1 && trend_ >= previousTrend_) {
      timeOverUsingMs_ = 0;
      overuseCount_ = 0;
      usage_ = Usage::overusing;
    }
  } else if (modifiedTrend < -thresholdMs_) {
    timeOverUsingMs_ = -1;
    overuseCount_ = 0;
    usage_ = Usage::underusing;
  } else {
    timeOverUsingMs_ = -1;
    overuseCount_ = 0;
    usage_ = Usage::normal;
  }
  previousTrend_ = trend_;
  updateThreshold(modifiedTrend, arrivalUs);
}

void BandwidthEstimator::updateThreshold(double modifiedTrend, int64_t arrivalUs) {
  // The threshold follows the signal so that competing TCP-like flows do not starve
  // us, and noise does not keep us low; outliers (a sudden spike) are not followed.
  if (lastThresholdUpdateUs_ < 0) lastThresholdUpdateUs_ = arrivalUs;
  const double magnitude = std::abs(modifiedTrend);
  if (magnitude > thresholdMs_ + kMaxAdaptOffsetMs) {
    lastThresholdUpdateUs_ = arrivalUs;
    return;
  }
  const double gain = magnitude < thresholdMs_ ? kDownGain : kUpGain;
  const double elapsedMs = std::clamp(double(arrivalUs - lastThresholdUpdateUs_) / 1000.0, 0.0, 100.0);
  thresholdMs_ += gain * (magnitude - thresholdMs_) * elapsedMs;
  thresholdMs_ = std::clamp(thresholdMs_, kMinThresholdMs, kMaxThresholdMs);
  lastThresholdUpdateUs_ = arrivalUs;
}

void BandwidthEstimator::updateAcked(const std::vector<PacketResult>& packets) {
  for (const PacketResult& packet : packets) {
    if (packet.arrivalTimeUs < 0) continue;
    ackedWindow_.emplace_back(packet.arrivalTimeUs, packet.sizeBytes);
    newestArrivalUs_ = std::max(newestArrivalUs_, packet.arrivalTimeUs);
  }
  while (!ackedWindow_.empty() && ackedWindow_.front().first < newestArrivalUs_ - kAckedWindowUs) {
    ackedWindow_.pop_front();
  }
  const int64_t span = ackedWindow_.size() < 2 ? 0 : newestArrivalUs_ - ackedWindow_.front().first;
  if (span < kMinAckedSpanUs) {
    // Too little to measure, which after a gap (no feedback, nothing sent) also
    // means the old rate says nothing about now.
    ackedBps_ = -1;
    return;
  }
  // The first packet's bytes arrived before the span began.
  int64_t bytes = -ackedWindow_.front().second;
  for (const auto& entry : ackedWindow_) bytes += entry.second;
  ackedBps_ = bytes * 8 * 1'000'000 / span;
}

void BandwidthEstimator::updateDelayBased(int64_t nowUs) {
  switch (usage_) {
    case Usage::overusing: {
      // Cut at most once per round trip: the effect of a cut shows only that late,
      // unless what gets through is far below what we aim for.
      const auto interval = static_cast<int64_t>(std::clamp(rttMs_ >= 0 ? rttMs_ : kDefaultRttMs, 10.0, 200.0) * 1000);
      const bool farAbove = ackedBps_ > 0 && delayBps_ * 0.5 > double(ackedBps_);
      if (lastDecreaseUs_ < 0 || nowUs - lastDecreaseUs_ >= interval || farAbove) decrease(nowUs);
      break;
    }
    case Usage::underusing:
      // The queue is draining: wait for it to empty before sending more.
      rateState_ = RateState::hold;
      break;
    case Usage::normal:
      if (capacityKbps_ < 0 && ackedBps_ > 0) {
        carried_.emplace_back(nowUs, ackedBps_);
        while (carried_.front().first < nowUs - kCarriedWindowUs) carried_.pop_front();
      }
      if (rateState_ == RateState::hold) rateState_ = RateState::increase;
      increase(nowUs);
      break;
  }
  lastRateUpdateUs_ = nowUs;
}

void BandwidthEstimator::resetCapacity(int64_t nowUs) {
  capacityKbps_ = -1;
  atCapacitySinceUs_ = -1;
  capacityVariance_ = 0.4;
  farSinceUs_ = nowUs;
}

void BandwidthEstimator::increase(int64_t nowUs) {
  if (rateState_ != RateState::increase) return;
  const double dt = lastRateUpdateUs_ < 0 ? 0.0 : std::min(seconds(nowUs - lastRateUpdateUs_), 1.0);
  const double acked = double(ackedBps_) / 1000.0;
  if (capacityKbps_ >= 0 && ackedBps_ > 0 && acked > capacityKbps_ + 3 * std::sqrt(capacityVariance_ * capacityKbps_)) {
    passedCapacityBps_ = capacityKbps_ * 1000.0;
    resetCapacity(nowUs);  // the link carries more than when it last got congested
  }
  // Sending at the rate that last congested the link, and getting it through, without
  // the queue growing: the limit has gone (a busy access point freed up). Creeping
  // past it one packet at a time took many seconds to get back to full rate. "Getting
  // it through" allows for an encoder that gives a fifth less than it is asked for;
  // the fast way back waits for more than the old capacity actually getting through.
  if (capacityKbps_ >= 0 && delayBps_ >= capacityKbps_ * 1000.0 && acked >= 0.8 * capacityKbps_ &&
      trend_ < kFlatTrend) {
    if (atCapacitySinceUs_ < 0) atCapacitySinceUs_ = nowUs;
    if (nowUs - atCapacitySinceUs_ >= kCapacityExpiryUs) {
      passedCapacityBps_ = capacityKbps_ * 1000.0;
      resetCapacity(nowUs);
    }
  } else {
    atCapacitySinceUs_ = -1;
  }
  if (farSinceUs_ < 0) farSinceUs_ = nowUs;

  double next = delayBps_;
  if (!overuseSeen_) {
    // Start-up: nothing is known about the link, and nothing has queued yet, so
    // grow fast instead of creeping up from the start rate.
    const double period = std::max(rttMs_ >= 0 ? rttMs_ : kDefaultRttMs, 100.0) / 1000.0;
    next = delayBps_ * std::pow(kRampFactor, dt / period);
  } else if (capacityKbps_ >= 0) {
    // Near the rate that congested the link: about one packet more per response time.
    const double frameBits = delayBps_ / kAssumedFps;
    const double packetsPerFrame = std::ceil(frameBits / kMtuBits);
    const double packetBits = frameBits / packetsPerFrame;
    const double perSecond = std::max(4000.0, packetBits * 1000.0 / responseTimeMs());
    const double capacityBps = capacityKbps_ * 1000.0;
    if (delayBps_ < capacityBps) {
      // Below that rate the link carried everything: back up to it within about a
      // second of the cut, and on from there one packet at a time.
      next = std::min(delayBps_ + std::max(perSecond, (1 - kBackoff) * capacityBps) * dt, capacityBps);
    } else {
      next = delayBps_ + perSecond * dt;
    }
  } else {
    double rate = acceleratingRate(nowUs - farSinceUs_);
    // The limit that took the rate down has gone: the link carried the old rate
    // until then, so go back to it fast instead of searching from scratch.
    // Only once it gets more through than when the link was last congested: that
    // rate may just have been set too low, with the limit still there.
    if (recoverToBps_ > delayBps_ && ackedBps_ > kRecoveryEvidence * passedCapacityBps_)
      rate = std::max(rate, kRecoveryIncrease);
    next = delayBps_ * std::pow(1 + rate, dt) + 1000.0 * dt;
    if (next >= recoverToBps_) recoverToBps_ = -1;
  }
  // Never run far ahead of what the receiver actually gets (the encoder may be
  // sending less than we allow), but do not cut for that reason either.
  if (ackedBps_ > 0) next = std::min(next, std::max(delayBps_, 1.5 * double(ackedBps_) + 10'000));
  delayBps_ = std::clamp(next, double(limits_.minBps), double(maxBps_));
}

void BandwidthEstimator::decrease(int64_t nowUs) {
  const double acked = ackedBps_ > 0 ? double(ackedBps_) : delayBps_;
  double next = kBackoff * acked;
  if (next > delayBps_) {
    // What got through exceeds what we aim for (a burst): cut below the capacity
    // instead of raising the rate on an overuse.
    if (capacityKbps_ >= 0) next = kBackoff * capacityKbps_ * 1000.0;
    next = std::min(next, delayBps_);
  }
  const double ackedKbps = acked / 1000.0;
  if (capacityKbps_ < 0) {
    // The first cut after a stretch without congestion: remember what the link
    // carried until then, for when the limit that caused it goes. (A cut on the way
    // back there leaves what it carried on the way.)
    recoverToBps_ = -1;
    for (const auto& entry : carried_) recoverToBps_ = std::max(recoverToBps_, double(entry.second));
  }
  carried_.clear();
  if (capacityKbps_ >= 0 && ackedKbps < capacityKbps_ - 3 * std::sqrt(capacityVariance_ * capacityKbps_)) {
    capacityKbps_ = -1;  // the link got slower: forget the old capacity
    capacityVariance_ = 0.4;
  }
  if (capacityKbps_ < 0) {
    capacityKbps_ = ackedKbps;
  } else {
    constexpr double kAlpha = 0.05;
    capacityKbps_ = (1 - kAlpha) * capacityKbps_ + kAlpha * ackedKbps;
    const double error = capacityKbps_ - ackedKbps;
    capacityVariance_ = (1 - kAlpha) * capacityVariance_ + kAlpha * error * error / std::max(capacityKbps_, 1.0);
    capacityVariance_ = std::clamp(capacityVariance_, 0.4, 2.5);
  }
  farSinceUs_ = -1;
  overuseSeen_ = true;
  delayBps_ = std::clamp(next, double(limits_.minBps), double(maxBps_));
  rateState_ = RateState::hold;
  lastDecreaseUs_ = nowUs;
}

void BandwidthEstimator::onLoss(int64_t nowUs, double fractionLost) {
  lossFraction_ = fractionLost;
  const double dt = lastLossUpdateUs_ < 0 ? 0.0 : std::min(seconds(nowUs - lastLossUpdateUs_), 1.0);
  lastLossUpdateUs_ = nowUs;
  const double current = targetBps();
  if (fractionLost > kHighLoss) {
    lastLossyUs_ = nowUs;
    const double rtt = rttMs_ >= 0 ? rttMs_ : kDefaultRttMs;
    // Once per reaction time: the previous cut must show in the reports first.
    if (lastLossDecreaseUs_ < 0 || nowUs - lastLossDecreaseUs_ >= kLossDecreaseIntervalUs + int64_t(rtt * 1000)) {
      lossBps_ = current * (1 - 0.5 * fractionLost);
      lastLossDecreaseUs_ = nowUs;
    }
  } else if (fractionLost >= kLowLoss) {
    // Some loss is the medium's own (Wi-Fi, a busy access point) and says nothing
    // about the rate: the bound stays where it is, and the delay-based estimate,
    // which sees a queue building, decides. Pulling the bound down to the target
    // here pinned the rate wherever it happened to be.
    lastLossyUs_ = nowUs;
  } else {
    const int64_t clean = lastLossyUs_ < 0 ? 0 : nowUs - lastLossyUs_;
    lossBps_ = lossBps_ * std::pow(1 + acceleratingRate(clean), dt) + 1000.0 * dt;
  }
  lossBps_ = std::clamp(lossBps_, double(limits_.minBps), double(limits_.maxBps));
}

}  // namespace lumora::webrtc::congestion
