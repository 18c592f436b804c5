#include "present/touch_back.h"

#include <cmath>

#include "present/event.pb.h"

namespace lumora::present {

namespace {

// The plug-in's action codes: 0 start, 1 move, 2 end, 3 cancel.
int actionOf(remoting::protocol::TouchEvent::TouchEventType type) {
  using remoting::protocol::TouchEvent;
  switch (type) {
    case TouchEvent::TOUCH_POINT_MOVE: return 1;
    case TouchEvent::TOUCH_POINT_END: return 2;
    case TouchEvent::TOUCH_POINT_CANCEL: return 3;
    case TouchEvent::TOUCH_POINT_START:
    case TouchEvent::TOUCH_POINT_UNDEFINED:
    default: return 0;
  }
}

}  // namespace

std::optional<int> scaleToPixel(double fraction, double length) {
  if (!std::isfinite(fraction)) return std::nullopt;
  const double last = std::trunc(length) - 1;
  const double pixel = std::trunc(fraction * length);
  if (pixel < 0) return 0;
  if (pixel > last) return static_cast<int>(last);
  return static_cast<int>(pixel);
}

TouchBack::TouchBack(AllowedCheck allowed, ScreenLookup screenOfWindow, TouchSink sendTouch)
    : _allowed(std::move(allowed)), _screenOfWindow(std::move(screenOfWindow)), _sendTouch(std::move(sendTouch)) {}

void TouchBack::updateScreenSize() {
  if (!_screenOfWindow) return;
  if (const auto frame = _screenOfWindow()) {
    _screenWidth = frame->right - frame->left;
    _screenHeight = frame->bottom - frame->top;
  }
}

void TouchBack::onMessage(const QByteArray& data, bool binary) {
  if (!binary || !_allowed || !_allowed()) return;

  remoting::protocol::EventMessage message;
  if (!message.ParseFromArray(data.constData(), static_cast<int>(data.size())) || !message.has_touchevent()) return;
  const auto& touch = message.touchevent();
  if (touch.touchpoints_size() == 0) return;
  const auto& point = touch.touchpoints(0);  // one contact per message reaches the PC

  updateScreenSize();
  const auto x = scaleToPixel(point.x(), _screenWidth);
  const auto y = scaleToPixel(point.y(), _screenHeight);
  if (!x || !y) return;
  // The plug-in takes 32-bit signed ids and uses them modulo 255; an unsigned id
  // beyond that range is folded here so that it still names the same contact.
  const std::uint32_t id = point.id();
  const int contact = id <= 0x7fffffffU ? static_cast<int>(id) : static_cast<int>(id % 255);
  if (_sendTouch) _sendTouch(actionOf(touch.eventtype()), contact, *x, *y);
}

}  // namespace lumora::present
