// The bandwidth estimator in a closed loop with a simulated link: a paced sender
// aiming at the estimator's target, a bottleneck with a FIFO queue, random loss,
// propagation delay, and a receiver that reports back. Simulated time only.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "webrtc/congestion/bandwidth_estimator.h"
#include "webrtc/congestion/rate_budget.h"
#include "webrtc/congestion/rtcp_feedback.h"

namespace lumora::webrtc::congestion {
namespace {

constexpr int64_t kMs = 1000;
constexpr int64_t kS = 1'000'000;
constexpr int kPacketBytes = 1200;
constexpr int64_t kStepUs = 250;

struct Phase {
  int64_t fromUs;
  int64_t value;
};

// A value that changes at given times (the first phase starts at 0).
int64_t valueAt(const std::vector<Phase>& phases, int64_t nowUs) {
  int64_t value = phases.front().value;
  for (const Phase& phase : phases) {
    if (phase.fromUs <= nowUs) value = phase.value;
  }
  return value;
}

struct Link {
  std::vector<Phase> bottleneckBps;
  int64_t queueBytes = 100'000;
  std::vector<Phase> lossPerMille = {{0, 0}};  // random loss before the bottleneck
  int64_t propagationUs = 20 * kMs;            // each way
  int64_t feedbackIntervalUs = 100 * kMs;
  int64_t extraFeedbackDelayUs = 0;
  std::vector<std::pair<int64_t, int64_t>> feedbackOutages;  // [from, to): reports lost
  int64_t rembBps = -1;
  // A receiver that sends a receiver report with every NACK, as libwebrtc does
  // without reduced-size RTCP: each covers only the packets since the previous one.
  bool reportWithEveryLoss = false;
};

// How much the encoder has to send at most (the pacer may allow more).
using SenderCap = std::vector<Phase>;

struct Sample {
  int64_t timeUs;
  int targetBps;
  int64_t queueDelayUs;
};

struct Trace {
  std::vector<Sample> samples;  // every 100 ms
  std::vector<int64_t> overflowTimesUs;
};

class LinkSimulation {
 public:
  LinkSimulation(Link link, SenderCap senderCap)
      : link_(std::move(link)), senderCap_(std::move(senderCap)), pacer_(estimator_.targetBps(), 2 * kPacketBytes) {}

  Trace run(int64_t durationUs) {
    Trace trace;
    for (int64_t now = 0; now <= durationUs; now += kStepUs) {
      deliverReports(now);
      if (now % (50 * kMs) == 0) estimator_.onTick(now);
      send(now);
      serveBottleneck(now);
      if (now % link_.feedbackIntervalUs == 0 && now > 0) sendTransportFeedback(now);
      if (now % kS == 0 && now > 0) sendReceiverReport(now);
      if (now % (100 * kMs) == 0) trace.samples.push_back({now, estimator_.targetBps(), queueDelayUs(now)});
    }
    trace.overflowTimesUs = overflowTimes_;
    return trace;
  }

 private:
  struct InFlight {
    uint16_t sequence;
    int64_t index;  // the sequence number, not wrapped
    int size;
  };
  struct Report {
    int64_t deliverAtUs;
    std::optional<TransportFeedback> feedback;
    double fractionLost = 0;
    double rttMs = -1;
  };

  void send(int64_t now) {
    pacer_.setRate(std::min<int64_t>(estimator_.targetBps(), valueAt(senderCap_, now)));
    while (pacer_.tryConsume(now, kPacketBytes)) {
      const uint16_t sequence = nextSequence_++;
      const int64_t index = sentCount_++;
      history_.onSent(sequence, now, kPacketBytes);
      estimator_.onPacketSent(now, kPacketBytes);
      if (std::uniform_int_distribution<int>(0, 999)(random_) < valueAt(link_.lossPerMille, now)) continue;
      if (queuedBytes_ + kPacketBytes > link_.queueBytes) {
        overflowTimes_.push_back(now);
        continue;
      }
      queue_.push_back({sequence, index, kPacketBytes});
      queuedBytes_ += kPacketBytes;
    }
  }

  void serveBottleneck(int64_t now) {
    if (queue_.empty()) {
      credit_ = 0;  // an idle link saves nothing up
      return;
    }
    credit_ += double(valueAt(link_.bottleneckBps, now)) * kStepUs / 8e6;
    while (!queue_.empty() && credit_ >= queue_.front().size) {
      credit_ -= queue_.front().size;
      queuedBytes_ -= queue_.front().size;
      // The receiver's clock runs with an offset of its own; only differences count.
      arrivals_[queue_.front().sequence] = now + link_.propagationUs + kReceiverClockOffsetUs;
      const bool gap = queue_.front().index > highestReceived_ + 1 && highestReceived_ >= 0;
      highestReceived_ = std::max(highestReceived_, queue_.front().index);
      ++receivedCount_;
      queue_.pop_front();
      if (gap && link_.reportWithEveryLoss) sendReceiverReport(now);
    }
  }

  int64_t queueDelayUs(int64_t now) const {
    return queuedBytes_ * 8 * kS / std::max<int64_t>(valueAt(link_.bottleneckBps, now), 1);
  }

  bool inOutage(int64_t now) const {
    return std::any_of(link_.feedbackOutages.begin(), link_.feedbackOutages.end(),
                       [&](const auto& outage) { return now >= outage.first && now < outage.second; });
  }

  // Reports on every packet from the first unreported one up to the newest that has
  // reached the receiver; packets in between that have not arrived are lost (FIFO).
  void sendTransportFeedback(int64_t now) {
    TransportFeedback feedback;
    feedback.baseSequence = nextToReport_;
    std::optional<uint16_t> newest;
    for (uint16_t s = nextToReport_; s != nextSequence_; ++s) {
      auto it = arrivals_.find(s);
      if (it != arrivals_.end() && it->second - kReceiverClockOffsetUs <= now) newest = s;
    }
    if (!newest) return;
    for (uint16_t s = nextToReport_;; ++s) {
      auto it = arrivals_.find(s);
      feedback.packets.push_back({s, it == arrivals_.end() ? -1 : it->second});
      if (it != arrivals_.end()) arrivals_.erase(it);
      if (s == *newest) break;
    }
    nextToReport_ = static_cast<uint16_t>(*newest + 1);
    if (inOutage(now)) return;
    reports_.push_back({now + link_.propagationUs + link_.extraFeedbackDelayUs, std::move(feedback)});
  }

  // Like a real receiver, counts as expected what lies up to the highest sequence
  // number received; packets still in flight are not lost.
  void sendReceiverReport(int64_t now) {
    const int64_t expected = highestReceived_ - highestAtLastReport_;
    const int64_t received = receivedCount_ - receivedAtLastReport_;
    const double lost = expected > 0 ? 1.0 - double(received) / double(expected) : 0.0;
    highestAtLastReport_ = highestReceived_;
    receivedAtLastReport_ = receivedCount_;
    if (inOutage(now)) return;
    const double rttMs = double(2 * link_.propagationUs + queueDelayUs(now)) / kMs;
    reports_.push_back({now + link_.propagationUs, std::nullopt, std::clamp(lost, 0.0, 1.0), rttMs});
  }

  void deliverReports(int64_t now) {
    while (!reports_.empty() && reports_.front().deliverAtUs <= now) {
      Report report = std::move(reports_.front());
      reports_.pop_front();
      if (report.feedback) {
        estimator_.onTransportFeedback(now, history_.resolve(*report.feedback));
        if (link_.rembBps >= 0) estimator_.onRemb(now, link_.rembBps);
      } else {
        estimator_.onReceiverReport(now, report.fractionLost, report.rttMs);
      }
    }
  }

  static constexpr int64_t kReceiverClockOffsetUs = 987'654'321;

  Link link_;
  SenderCap senderCap_;
  BandwidthEstimator estimator_;
  SendHistory history_;
  RateBudget pacer_;
  std::mt19937 random_{20261215};
  uint16_t nextSequence_ = 65'000;  // wraps within the first minute
  uint16_t nextToReport_ = 65'000;
  std::deque<InFlight> queue_;
  int64_t queuedBytes_ = 0;
  double credit_ = 0;
  std::map<uint16_t, int64_t> arrivals_;
  int64_t sentCount_ = 0;
  int64_t highestReceived_ = -1;
  int64_t highestAtLastReport_ = -1;
  int64_t receivedCount_ = 0;
  int64_t receivedAtLastReport_ = 0;
  std::deque<Report> reports_;
  std::vector<int64_t> overflowTimes_;
};

// What the target (and the queue) must do over a stretch of simulated time.
struct Expect {
  int64_t fromUs;
  int64_t toUs;
  int atLeastBps = 0;
  int atMostBps = INT_MAX;
  bool sometimes = false;  // some sample in the stretch, rather than every one
  int64_t maxQueueDelayUs = INT64_MAX;
};

struct Scenario {
  std::string name;
  Link link;
  int64_t durationUs;
  std::vector<Expect> expects;
  int64_t overflowAfterUs = INT64_MAX;  // packets lost to a full queue after this...
  int maxOverflow = 0;                  // ...at most this many
  SenderCap senderCapBps = {{0, INT64_MAX}};
};

std::vector<Scenario> scenarios() {
  std::vector<Scenario> list;
  {
    Scenario s{"steady fast link", {}, 30 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    s.expects = {{5 * kS, 30 * kS, 2'300'000, INT_MAX, false, 50 * kMs}};
    s.overflowAfterUs = 0;
    list.push_back(s);
  }
  {
    Scenario s{"step down from 5 to 1 Mb/s", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}, {10 * kS, 1'000'000}};
    s.expects = {
        {5 * kS, 10 * kS, 2'300'000},
        // The queue that built up before the cut drains without filling up.
        {10 * kS, 14 * kS, 0, INT_MAX, false, 500 * kMs},
        {12 * kS, 12 * kS, 0, 999'999},
        // Then it tracks the link: no creeping above, no collapse, no standing queue.
        {14 * kS, 40 * kS, 500'000, 1'150'000, false, 150 * kMs},
    };
    s.overflowAfterUs = 10 * kS;
    s.maxOverflow = 10;
    list.push_back(s);
  }
  {
    Scenario s{"step up from 1 to 5 Mb/s", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 1'000'000}, {20 * kS, 5'000'000}};
    s.expects = {
        {5 * kS, 20 * kS, 500'000, 1'150'000, false, 150 * kMs},
        {28 * kS, 40 * kS, 2'300'000},
    };
    list.push_back(s);
  }
  {
    // The link carried 2.5 Mb/s before the limit: once the limit goes, the rate goes
    // back there without searching from scratch.
    Scenario s{"a 1 Mb/s limit with a 100 ms queue, lifted", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}, {10 * kS, 1'000'000}, {30 * kS, 5'000'000}};
    s.link.queueBytes = 12'500;
    s.expects = {{13 * kS, 30 * kS, 500'000, 1'150'000}, {34 * kS, 40 * kS, 2'300'000}};
    s.overflowAfterUs = 12 * kS;
    s.maxOverflow = 5;
    list.push_back(s);
  }
  {
    Scenario s{"2 % random loss on a fast link", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    s.link.lossPerMille = {{0, 20}};
    s.expects = {{5 * kS, 40 * kS, 2'000'000}};
    list.push_back(s);
  }
  {
    // Loss that comes with the medium, not with a full queue, leaves the rate to the
    // delay signal.
    Scenario s{"5 % random loss on a fast link", {}, 30 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    s.link.lossPerMille = {{0, 50}};
    s.expects = {{10 * kS, 30 * kS, 2'000'000}};
    list.push_back(s);
  }
  {
    Scenario s{"1 Mb/s, 100 ms queue, 2 % loss, a receiver report with every loss", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 1'000'000}};
    s.link.queueBytes = 12'500;
    s.link.lossPerMille = {{0, 20}};
    s.link.reportWithEveryLoss = true;
    s.expects = {{10 * kS, 40 * kS, 650'000, 1'150'000}};
    list.push_back(s);
  }
  {
    Scenario s{"a 1 Mb/s limit with 2 % loss, lifted", {}, 45 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}, {10 * kS, 1'000'000}, {30 * kS, 5'000'000}};
    s.link.queueBytes = 12'500;
    s.link.lossPerMille = {{0, 0}, {10 * kS, 20}, {30 * kS, 0}};
    s.link.reportWithEveryLoss = true;
    s.expects = {{15 * kS, 30 * kS, 600'000, 1'150'000}, {35 * kS, 45 * kS, 2'300'000}};
    list.push_back(s);
  }
  {
    Scenario s{"15 % random loss from 10 s on", {}, 30 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    s.link.lossPerMille = {{0, 0}, {10 * kS, 150}};
    s.expects = {{5 * kS, 10 * kS, 2'300'000}, {20 * kS, 30 * kS, 0, 800'000}, {28 * kS, 30 * kS, 0, 300'000}};
    list.push_back(s);
  }
  {
    Scenario s{"half a second of 50 % loss every 8 s", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    for (int64_t t = 8 * kS; t < 40 * kS; t += 8 * kS) {
      s.link.lossPerMille.push_back({t, 500});
      s.link.lossPerMille.push_back({t + 500 * kMs, 0});
      // Each burst pulls the target down, and it recovers before the next one.
      s.expects.push_back({t + 500 * kMs, t + 2 * kS, 0, 2'000'000, true});
      s.expects.push_back({t + 7 * kS, t + 8 * kS, 2'300'000});
    }
    list.push_back(s);
  }
  {
    Scenario s{"feedback lost for five seconds", {}, 30 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    s.link.feedbackOutages = {{10 * kS, 15 * kS}};
    s.expects = {
        {5 * kS, 10 * kS, 2'300'000},
        {11 * kS + 500 * kMs, 15 * kS, 0, 1'300'000},
        {13 * kS + 500 * kMs, 15 * kS, 0, 350'000},
        {22 * kS, 30 * kS, 2'300'000},
    };
    list.push_back(s);
  }
  {
    // Here the link's rate was known before the silence; afterwards it is searched
    // for again rather than crept towards.
    Scenario s{"feedback lost for three seconds on a 2 Mb/s link", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 2'000'000}};
    s.link.feedbackOutages = {{15 * kS, 18 * kS}};
    s.expects = {
        {8 * kS, 15 * kS, 1'400'000, 2'300'000, false, 150 * kMs},
        {17 * kS + 500 * kMs, 18 * kS, 0, 700'000},
        {26 * kS, 40 * kS, 1'400'000, 2'300'000, false, 150 * kMs},
    };
    list.push_back(s);
  }
  {
    Scenario s{"feedback 300 ms late on a 1 Mb/s link", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 1'000'000}};
    s.link.extraFeedbackDelayUs = 300 * kMs;
    s.expects = {{10 * kS, 40 * kS, 500'000, 1'150'000, false, 400 * kMs}};
    list.push_back(s);
  }
  {
    // A still screen: the encoder has little to send. The target stays near what
    // actually goes through instead of claiming the whole link, and follows once
    // the encoder has more.
    Scenario s{"encoder sending 300 kb/s, then all it may", {}, 30 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    s.senderCapBps = {{0, 300'000}, {15 * kS, INT64_MAX}};
    s.expects = {{3 * kS, 15 * kS, 0, 800'000}, {18 * kS, 30 * kS, 2'300'000}};
    list.push_back(s);
  }
  {
    Scenario s{"receiver estimate caps a fast link", {}, 20 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    s.link.rembBps = 1'200'000;
    s.expects = {{1 * kS, 20 * kS, 0, 1'200'000}, {5 * kS, 20 * kS, 1'200'000}};
    list.push_back(s);
  }
  return list;
}

std::string describe(const Trace& trace, int64_t fromUs, int64_t toUs) {
  std::string text;
  for (const Sample& sample : trace.samples) {
    if (sample.timeUs < fromUs - kS || sample.timeUs > toUs + kS || sample.timeUs % (500 * kMs) != 0) continue;
    text += std::to_string(sample.timeUs / kMs) + "ms:" + std::to_string(sample.targetBps / 1000) + "k/" +
            std::to_string(sample.queueDelayUs / kMs) + "ms ";
  }
  return text;
}

TEST(BandwidthEstimatorLink, FollowsTheLink) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    const Trace trace = LinkSimulation(scenario.link, scenario.senderCapBps).run(scenario.durationUs);
    if (getenv("TRACE_SIM"))
      printf("%s: %s overflow=%zu\n", scenario.name.c_str(), describe(trace, 0, scenario.durationUs).c_str(),
             trace.overflowTimesUs.size());
    for (const Expect& expect : scenario.expects) {
      bool anyInRange = false;
      std::optional<Sample> firstOutOfRange;
      for (const Sample& sample : trace.samples) {
        if (sample.timeUs < expect.fromUs || sample.timeUs > expect.toUs) continue;
        const bool inRange = sample.targetBps >= expect.atLeastBps && sample.targetBps <= expect.atMostBps &&
                             sample.queueDelayUs <= expect.maxQueueDelayUs;
        anyInRange = anyInRange || inRange;
        if (!inRange && !firstOutOfRange) firstOutOfRange = sample;
      }
      const std::string stretch = std::to_string(expect.fromUs / kMs) + "-" + std::to_string(expect.toUs / kMs) + " ms";
      if (expect.sometimes) {
        EXPECT_TRUE(anyInRange) << stretch << ": " << describe(trace, expect.fromUs, expect.toUs);
      } else if (firstOutOfRange) {
        ADD_FAILURE() << stretch << ": target " << firstOutOfRange->targetBps << ", queue "
                      << firstOutOfRange->queueDelayUs / kMs << " ms at " << firstOutOfRange->timeUs / kMs << " ms; "
                      << describe(trace, expect.fromUs, expect.toUs);
      }
    }
    const auto overflow = std::count_if(trace.overflowTimesUs.begin(), trace.overflowTimesUs.end(),
                                        [&](int64_t t) { return t >= scenario.overflowAfterUs; });
    EXPECT_LE(overflow, scenario.maxOverflow);
  }
}

// Reports on a stream of one packet every 6 ms (each its own burst) whose one-way
// delay changes by `delayStepUs` per packet, read every 100 ms.
TEST(BandwidthEstimatorDelay, ReadsTheQueueFromArrivalSpacing) {
  const struct {
    std::string name;
    int64_t delayStepUs;
    int64_t clockJumpUs;  // once, half-way
    BandwidthEstimator::Usage usage;
    bool cut;  // cut below what got through; else kept at least at the start rate
  } cases[] = {
      {"constant delay", 0, 0, BandwidthEstimator::Usage::normal, false},
      {"queue growing", 600, 0, BandwidthEstimator::Usage::overusing, true},
      {"queue draining", -600, 0, BandwidthEstimator::Usage::underusing, false},
      // The receiver's 24-bit reference time wrapping is a jump of its clock, not delay.
      {"receiver clock jump", 0, (int64_t{1} << 24) * 64'000, BandwidthEstimator::Usage::normal, false},
      {"receiver clock jump back", 0, -(int64_t{1} << 24) * 64'000, BandwidthEstimator::Usage::normal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BandwidthEstimator estimator;
    std::vector<PacketResult> batch;
    int64_t delay = 10 * kS;  // far from zero so that draining stays positive
    int64_t jump = 0;
    bool overuseSeen = false;
    for (int64_t send = 0; send < 3 * kS; send += 6 * kMs) {
      if (send >= 1500 * kMs) jump = c.clockJumpUs;
      delay += c.delayStepUs;
      batch.push_back({send, send + delay + jump, 1200});
      if (send % (100 * kMs) < 6 * kMs) {
        estimator.onTransportFeedback(send, batch);
        batch.clear();
        overuseSeen = overuseSeen || estimator.usage() == BandwidthEstimator::Usage::overusing;
      }
    }
    EXPECT_EQ(estimator.usage(), c.usage);
    EXPECT_EQ(overuseSeen, c.usage == BandwidthEstimator::Usage::overusing);
    if (c.cut) {
      EXPECT_LT(estimator.delayBasedBps(), estimator.ackedBps());
    } else {
      EXPECT_GE(estimator.delayBasedBps(), BandwidthLimits{}.startBps);
    }
  }
}

TEST(BandwidthEstimatorReports, FollowsReceiverEstimateAndLossWithoutTransportFeedback) {
  BandwidthEstimator estimator;
  int64_t now = 0;
  auto run = [&](int64_t untilUs, double loss, bool reports, bool sending) {
    for (; now < untilUs; now += 100 * kMs) {
      if (sending) estimator.onPacketSent(now, 1200);
      if (reports && now % kS == 0) {
        estimator.onRemb(now, 2'000'000);
        estimator.onReceiverReport(now, loss, 40);
      }
      estimator.onTick(now);
    }
  };
  run(5 * kS, 0.0, true, true);
  EXPECT_EQ(estimator.targetBps(), 2'000'000);
  EXPECT_EQ(estimator.rttMs(), 40);

  run(8 * kS, 0.2, true, true);
  const int afterLoss = estimator.targetBps();
  EXPECT_LT(afterLoss, 1'700'000);
  EXPECT_DOUBLE_EQ(estimator.lossFraction(), 0.2);

  // Nothing to send, nothing heard: nothing to conclude.
  run(20 * kS, 0.0, false, false);
  EXPECT_EQ(estimator.targetBps(), afterLoss);

  // Sending into silence: halved step by step once the receiver's usual report
  // interval is long past.
  run(25 * kS, 0.0, false, true);
  EXPECT_EQ(estimator.targetBps(), afterLoss);
  run(30 * kS, 0.0, false, true);
  EXPECT_LE(estimator.targetBps(), afterLoss / 4);
  EXPECT_GE(estimator.targetBps(), BandwidthLimits{}.minBps);
}

// A receiver sends a report with every NACK, each covering the few packets since the
// previous one: a fraction read from so few packets is no loss rate.
TEST(BandwidthEstimatorReports, LossIsCountedOverPacketsNotOverReports) {
  const struct {
    std::string name;
    bool transportFeedback;
    int lostOfEvery;    // one packet in this many lost (0: none)...
    int lostPerReport;  // ...or this many in every report
    int packetsPerReport;
    bool cut;
  } cases[] = {
      {"2 % loss, reports of 8 packets", false, 50, 0, 8, false},
      {"25 % loss, reports of 8 packets", false, 0, 2, 8, true},
      {"the same reports beside transport-wide feedback", true, 50, 0, 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BandwidthEstimator estimator;
    int64_t sent = 0;
    int64_t arrival = 0;
    for (int64_t now = 0; now < 6 * kS; now += 30 * kMs) {
      int lost = 0;
      std::vector<PacketResult> batch;
      for (int i = 0; i < c.packetsPerReport; ++i, ++sent) {
        estimator.onPacketSent(now, kPacketBytes);
        const bool isLost = (c.lostOfEvery > 0 && sent % c.lostOfEvery == 0) || i < c.lostPerReport;
        lost += isLost;
        arrival += 30 * kMs / c.packetsPerReport;
        batch.push_back({now, isLost ? -1 : arrival, kPacketBytes});
      }
      if (c.transportFeedback) estimator.onTransportFeedback(now, batch);
      if (!c.transportFeedback && now % kS == 0) estimator.onRemb(now, 2'000'000);
      // The 8-bit fraction of the report, as a receiver writes it.
      const double fraction = std::floor(256.0 * lost / c.packetsPerReport) / 256.0;
      estimator.onReceiverReport(now, fraction, 20, c.packetsPerReport);
      estimator.onTick(now);
    }
    if (c.cut) {
      EXPECT_LE(estimator.targetBps(), 1'200'000);
    } else {
      EXPECT_GE(estimator.targetBps(), 1'900'000);
    }
  }
}

TEST(BandwidthEstimatorReports, ReportsWithNothingReceivedDoNotRaiseTheRate) {
  const struct {
    std::string name;
    std::vector<PacketResult> report;
  } cases[] = {
      {"empty report", {}},
      {"every packet lost", {{0, -1, 1200}, {1000, -1, 1200}, {2000, -1, 1200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BandwidthEstimator estimator;
    for (int64_t now = 0; now < 3 * kS; now += 100 * kMs) estimator.onTransportFeedback(now, c.report);
    EXPECT_LE(estimator.delayBasedBps(), BandwidthLimits{}.startBps);
    EXPECT_LE(estimator.targetBps(), BandwidthLimits{}.startBps);
  }
}

TEST(BandwidthEstimatorReports, ApplicationCeilingAndLimits) {
  BandwidthEstimator estimator({.minBps = 200'000, .startBps = 5'000'000, .maxBps = 3'000'000});
  EXPECT_EQ(estimator.targetBps(), 3'000'000);  // the start rate is clamped into the limits
  estimator.setMaxBps(1'000'000);
  EXPECT_EQ(estimator.targetBps(), 1'000'000);
  estimator.onRemb(0, 50'000);
  EXPECT_EQ(estimator.targetBps(), 200'000);  // never below the minimum
  estimator.onRemb(0, 10'000'000);
  estimator.setMaxBps(10'000'000);
  EXPECT_LE(estimator.targetBps(), 3'000'000);
}

}  // namespace
}  // namespace lumora::webrtc::congestion
