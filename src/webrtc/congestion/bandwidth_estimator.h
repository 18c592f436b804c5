#pragma once

// Send-side bandwidth estimation for one peer connection, fed with what the
// receiver reports back (transport-wide feedback, receiver reports, REMB) and
// read by the encoder, the pacer and the retransmission budget. Pure logic on
// a caller-supplied clock, so it can be driven by recorded or synthetic feedback.

#include <cstdint>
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
  // A receiver report block about our video stream: fractionLost in [0, 1];
  // rttMs < 0 when the report carries no round-trip time.
  void onReceiverReport(int64_t nowUs, double fractionLost, double rttMs);
  // The receiver's own estimate; an upper bound on the target.
  void onRemb(int64_t nowUs, int64_t bps);
  // Called at least every 100 ms: backs off when feedback stops arriving.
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

 private:
};

}  // namespace lumora::webrtc::congestion
