#pragma once

// Send-side bandwidth estimation for one peer connection, fed with what the
// receiver reports back (transport-wide feedback, receiver reports, REMB) and
// read by the encoder, the pacer and the retransmission budget. Pure logic on
// a caller-supplied clock, so it can be driven by recorded or synthetic feedback.

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace lumora::webrtc::congestion {

// One media packet as a transport-wide feedback report describes it.
struct PacketResult {
  int64_t sendTimeUs = 0;      // our clock, when the packet left the pacer
  int64_t arrivalTimeUs = -1;  // the receiver's clock (only differences count); -1: lost
  int sizeBytes = 0;
};

struct BandwidthLimits {
  int minBps = 150'000;
  int startBps = 800'000;
  int maxBps = 2'500'000;
};

class BandwidthEstimator {
 public:
  enum class Usage { normal, underusing, overusing };

  explicit BandwidthEstimator(BandwidthLimits limits = {});

  // One feedback report; its packets in transport sequence order.
  void onTransportFeedback(int64_t nowUs, const std::vector<PacketResult>& packets);
  // A receiver report block about our video stream: fractionLost in [0, 1] over the
  // `expectedPackets` packets since the previous report (< 0: not known; the fraction
  // then stands for a whole loss window); rttMs < 0 when the report carries no
  // round-trip time. Once transport-wide feedback arrives, it alone measures loss.
  void onReceiverReport(int64_t nowUs, double fractionLost, double rttMs, int64_t expectedPackets = -1);
  // The receiver's own estimate; an upper bound on the target. From a receiver
  // that sends no transport-wide feedback, it also stands in for the delay signal.
  void onRemb(int64_t nowUs, int64_t bps);
  // Called at least every 100 ms: backs off (halving once a second) when feedback
  // stops arriving: after 1 s without transport-wide feedback from a receiver that
  // sends it, after 5 s without any report from one that does not.
  void onTick(int64_t nowUs);
  // The ceiling set by the application (encoding parameters), clamped to limits.
  void setMaxBps(int bps);

  // The rate the encoder should aim for.
  int targetBps() const;
  int delayBasedBps() const;
  int lossBasedBps() const;
  double lossFraction() const;
  double rttMs() const;  // < 0 until known
  Usage usage() const;

  // Optional: when the send path reports its packets, a silent receiver only counts
  // against the estimate while packets are actually going out.
  void onPacketSent(int64_t nowUs, int sizeBytes);
  // The rate the receiver acknowledged over the last moments; < 0 until known.
  int64_t ackedBps() const { return ackedBps_; }

 private:
  // Packets sent within a few milliseconds of each other leave as one burst; the
  // delay signal compares bursts, not packets.
  struct Group {
    int64_t firstSendUs = -1;
    int64_t lastSendUs = -1;
    int64_t firstArrivalUs = -1;
    int64_t lastArrivalUs = -1;
    bool empty() const { return firstSendUs < 0; }
  };
  enum class RateState { hold, increase, decrease };

  void onReceived(int64_t sendUs, int64_t arrivalUs);
  void onGroupDelta(double sendDeltaMs, double arrivalDeltaMs, int64_t arrivalUs);
  void detect(double modifiedTrend, double sendDeltaMs, int64_t arrivalUs);
  void updateThreshold(double modifiedTrend, int64_t arrivalUs);
  void updateAcked(const std::vector<PacketResult>& packets);
  void updateDelayBased(int64_t nowUs);
  void increase(int64_t nowUs);
  void decrease(int64_t nowUs);
  void onLoss(int64_t nowUs, double fractionLost);
  void countLoss(int64_t nowUs, int64_t packets, int64_t lost);
  double responseTimeMs() const;
  void resetCapacity(int64_t nowUs);

  BandwidthLimits limits_;
  int maxBps_;

  // Delay: burst grouping, trendline of the queueing delay, overuse detection.
  Group current_;
  Group previous_;
  double accumulatedDelayMs_ = 0;
  double smoothedDelayMs_ = 0;
  int64_t firstArrivalUs_ = -1;
  int deltaCount_ = 0;
  std::deque<std::pair<double, double>> delayHistory_;  // (arrival ms, smoothed delay ms)
  double trend_ = 0;
  double previousTrend_ = 0;
  double thresholdMs_ = 12.5;
  int64_t lastThresholdUpdateUs_ = -1;
  double timeOverUsingMs_ = -1;
  int overuseCount_ = 0;
  Usage usage_ = Usage::normal;

  // What the receiver got: (arrival time, bytes) over a short window.
  std::deque<std::pair<int64_t, int>> ackedWindow_;
  int64_t newestArrivalUs_ = -1;
  int64_t ackedBps_ = -1;

  // Rate control on the delay signal.
  double delayBps_;
  RateState rateState_ = RateState::increase;
  int64_t lastRateUpdateUs_ = -1;
  int64_t lastDecreaseUs_ = -1;
  bool overuseSeen_ = false;
  // The acknowledged rate at which the link last got congested (kb/s), and its
  // normalised variance; < 0: unknown, or the link has since proven faster.
  double capacityKbps_ = -1;
  double capacityVariance_ = 0.4;
  int64_t farSinceUs_ = -1;
  int64_t atCapacitySinceUs_ = -1;  // since when the target has been at that rate, uncongested
  // What the receiver got over the last seconds without congestion, and after a
  // cut, the most of it: the rate to go back to when the limit goes; < 0: none.
  std::deque<std::pair<int64_t, int64_t>> carried_;  // (now, acked b/s)
  double recoverToBps_ = -1;
  double passedCapacityBps_ = 0;  // the capacity the link was last found to exceed

  // Loss.
  double lossBps_;
  double lossFraction_ = 0;
  int64_t feedbackPackets_ = 0;
  int64_t feedbackLost_ = 0;
  int64_t lossWindowStartUs_ = -1;
  int64_t lastLossUpdateUs_ = -1;
  int64_t lastLossDecreaseUs_ = -1;
  int64_t lastLossyUs_ = -1;

  int64_t rembBps_ = -1;
  double rttMs_ = -1;

  // Feedback timeout.
  int64_t firstSeenUs_ = -1;
  int64_t lastFeedbackUs_ = -1;  // any report
  int64_t lastTransportFeedbackUs_ = -1;
  int64_t lastSentUs_ = -1;
  int64_t sendingSinceUs_ = -1;
  int64_t lastTimeoutStepUs_ = -1;
};

}  // namespace lumora::webrtc::congestion
