#pragma once

// When a capture that learns of changes on the screen takes its next picture: soon
// after the screen changes (once the drawing has settled, so a picture is not cut in
// the middle of an update), never more often on average than the frame rate, and
// now and then on a still screen so the encoder can answer a keyframe request and
// refine the picture. Times are microseconds of a monotonic clock.

#include <cstdint>

namespace lumora::webrtc::internal {

class CapturePacer {
 public:
  struct Timing {
    std::int64_t frameInterval = 33333;
    std::int64_t settle = 2000;       // quiet after the last change before capturing
    std::int64_t settleMax = 8000;    // ... but no longer than this after the first
    std::int64_t idleRepeat = 100000;  // a picture at least this often
  };

  explicit CapturePacer(Timing timing);

  void changed(std::int64_t now);

  struct Decision {
    bool capture = false;
    std::int64_t wait = 0;  // when not capturing: ask again after this long at the latest
  };
  Decision decide(std::int64_t now) const;

  void captured(std::int64_t now);
  bool pending() const { return _pending; }
  const Timing& timing() const { return _timing; }

 private:
  double credit(std::int64_t now) const;
  std::int64_t earliestByRate() const;

  Timing _timing;
  bool _pending = false;
  std::int64_t _firstChange = 0, _lastChange = 0;
  std::int64_t _lastCapture = 0;
  bool _capturedOnce = false;
  // Pictures the frame rate still allows, at _creditAt: one at most, and a picture needs
  // it at zero or above, so on average there are never more than the frame rate.
  double _credit = 1.0;
  std::int64_t _creditAt = 0;
};

}  // namespace lumora::webrtc::internal
