#include "present/remote_desktop_touch.h"

#include "webrtc/portal/remote_desktop_portal.h"

#include <QDebug>

namespace lumora::present {

RemoteDesktopTouch::RemoteDesktopTouch() = default;
RemoteDesktopTouch::~RemoteDesktopTouch() { _alive.reset(); }

bool RemoteDesktopTouch::available() {
  const auto support = webrtc::RemoteDesktopPortal::available();
  return support && (support->deviceTypes & webrtc::RemoteDesktopPortal::touchscreen);
}

void RemoteDesktopTouch::start(webrtc::Callback<webrtc::Done> done) {
  _portal = std::make_unique<webrtc::RemoteDesktopPortal>();
  _frame.reset();
  std::weak_ptr<bool> alive = _alive;
  _portal->onClosed = [this, alive] {
    if (alive.expired()) return;
    qInfo() << "The desktop ended touch control";
    _frame.reset();
    if (auto closed = onClosed) closed();
  };
  _portal->start([this, alive, done = std::move(done)](webrtc::Result<webrtc::RemoteDesktopPortal::Session> r) {
    if (alive.expired()) return done(webrtc::Result<webrtc::Done>::failure(webrtc::closedErrorText));
    if (!r.ok()) {
      _portal.reset();
      return done(webrtc::Result<webrtc::Done>::failure(r.error));
    }
    const auto& stream = r.value->streams.front();
    if (stream.size.isEmpty()) {
      // Without the monitor's size no touch can be placed.
      _portal.reset();
      return done(webrtc::Result<webrtc::Done>::failure("The desktop did not say the controlled monitor's size"));
    }
    _frame = ScreenFrame{0, 0, stream.size.width(), stream.size.height()};
    // GNOME makes the session's touchscreen when its first touch comes down and tells
    // the applications of it only then: that first touch reaches nobody. One tap now,
    // seconds before the display's first touch, announces the device; it goes to the
    // bottom-right pixel, where a desktop that had a touchscreen before (and so does
    // deliver it) has the least to act on.
    _portal->touchDown(0, stream.size.width() - 1, stream.size.height() - 1);
    _portal->touchUp(0);
    qInfo().noquote() << QStringLiteral("Touch control granted on a monitor of %1x%2")
                             .arg(stream.size.width())
                             .arg(stream.size.height());
    done(webrtc::Result<webrtc::Done>::success({}));
  });
}

bool RemoteDesktopTouch::isRefusal(const std::string& failure) {
  return failure == webrtc::RemoteDesktopPortal::cancelledText || failure == webrtc::RemoteDesktopPortal::notAllowedText;
}

bool RemoteDesktopTouch::ready() const { return _frame.has_value(); }

std::optional<ScreenFrame> RemoteDesktopTouch::frame() const { return _frame; }

void RemoteDesktopTouch::sendTouch(int action, int id, int x, int y) {
  if (!_portal || !_frame) return;
  const unsigned slot = unsigned(id) % webrtc::RemoteDesktopPortal::slotCount;
  switch (action) {
    case 0: _portal->touchDown(slot, x, y); break;
    case 1: _portal->touchMotion(slot, x, y); break;
    case 2:
    case 3: _portal->touchUp(slot); break;
    default: break;
  }
}

}  // namespace lumora::present
