// The bandwidth estimator in a closed loop with a simulated link: a paced sender
// aiming at the estimator's target, a bottleneck with a FIFO queue, random loss,
// propagation delay, and a receiver that reports back. Simulated time only.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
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
      history_.onSent(sequence, now, kPacketBytes);
      estimator_.onPacketSent(now, kPacketBytes);
      ++sentSinceReport_;
      if (std::uniform_int_distribution<int>(0, 999)(random_) < valueAt(link_.lossPerMille, now)) continue;
      if (queuedBytes_ + kPacketBytes > link_.queueBytes) {
        overflowTimes_.push_back(now);
        continue;
      }
      queue_.push_back({sequence, kPacketBytes});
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
      lastArrivedUs_ = now + link_.propagationUs;
      ++receivedSinceReport_;
      queue_.pop_front();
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

  void sendReceiverReport(int64_t now) {
    const int expected = sentSinceReport_;
    const double lost = expected > 0 ? 1.0 - double(receivedSinceReport_) / expected : 0.0;
    sentSinceReport_ = receivedSinceReport_ = 0;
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
  int64_t lastArrivedUs_ = 0;
  int sentSinceReport_ = 0;
  int receivedSinceReport_ = 0;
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
    Scenario s{"2 % random loss on a fast link", {}, 40 * kS, {}};
    s.link.bottleneckBps = {{0, 5'000'000}};
    s.link.lossPerMille = {{0, 20}};
    s.expects = {{5 * kS, 40 * kS, 2'000'000}};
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

}  // namespace
}  // namespace lumora::webrtc::congestion
