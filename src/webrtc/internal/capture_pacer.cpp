#include "webrtc/internal/capture_pacer.h"

#include <algorithm>
#include <cmath>

namespace lumora::webrtc::internal {

namespace {
// Pictures at most this share of a frame interval apart, so that a capture that fell
// behind a screen changing at the frame rate catches up with it within a few frames
// (with a strict interval it would stay behind for good, up to a frame late).
constexpr double kMinSpacing = 0.75;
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
  const auto spaced = _lastCapture + std::int64_t(std::ceil(kMinSpacing * double(_timing.frameInterval)));
  const auto credited =
      _credit >= 0 ? _creditAt : _creditAt + std::int64_t(std::ceil(-_credit * double(_timing.frameInterval)));
  return std::max(spaced, credited);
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
