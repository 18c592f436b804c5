#include "webrtc/internal/capture_pacer.h"

#include <algorithm>
#include <cmath>

namespace lumora::webrtc::internal {

namespace {
constexpr double kTakeAt = 0.8;  // a frame's credit needed to capture
}

CapturePacer::CapturePacer(Timing timing) : _timing(timing) {}

void CapturePacer::changed(std::int64_t now) {
  if (!_pending) _firstChange = now;
  _pending = true;
  _lastChange = now;
}

double CapturePacer::credit(std::int64_t now) const {
  return std::min(1.0, _credit + double(now - _creditAt) / double(_timing.frameInterval));
}

std::int64_t CapturePacer::earliestByRate() const {
  if (_credit >= kTakeAt) return _creditAt;
  return _creditAt + std::int64_t(std::ceil((kTakeAt - _credit) * double(_timing.frameInterval)));
}

CapturePacer::Decision CapturePacer::decide(std::int64_t now) const {
  std::int64_t ready;
  if (_pending)
    ready = std::min(_lastChange + _timing.settle, _firstChange + _timing.settleMax);
  else if (!_capturedOnce)
    ready = now;
  else
    ready = _lastCapture + _timing.idleRepeat;
  ready = std::max(ready, _capturedOnce ? earliestByRate() : now);
  if (now >= ready) return {true, 0};
  return {false, ready - now};
}

void CapturePacer::captured(std::int64_t now) {
  _credit = credit(now) - 1.0;
  _creditAt = now;
  _lastCapture = now;
  _capturedOnce = true;
  _pending = false;
}

}  // namespace lumora::webrtc::internal
