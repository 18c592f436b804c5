#pragma once

// Touch-back on a Wayland desktop. No application may inject input there itself, so
// the touches go to a remote-desktop session of the desktop's portal that the app
// opens when the user switches Touchback on (the desktop asks the user then, never
// when a touch arrives). The session names the monitor it controls; touches are placed
// in that monitor's own pixels. Qt thread only; may be dropped inside any callback.

#include "present/touch_back.h"
#include "webrtc/types.h"

#include <functional>
#include <memory>
#include <optional>

namespace lumora::webrtc {
class RemoteDesktopPortal;
}

namespace lumora::present {

class RemoteDesktopTouch {
 public:
  RemoteDesktopTouch();
  ~RemoteDesktopTouch();
  RemoteDesktopTouch(const RemoteDesktopTouch&) = delete;
  RemoteDesktopTouch& operator=(const RemoteDesktopTouch&) = delete;

  // Whether the desktop offers touch control at all (a remote-desktop portal with a
  // touchscreen device).
  static bool available();

  // Asks the desktop for touch control. Fails with the portal's texts when the user
  // cancels or does not allow interaction. Completes once, also with "closed" when
  // dropped first.
  void start(webrtc::Callback<webrtc::Done> done);
  bool ready() const;
  // Whether a failure of start is the user's no (rather than a desktop that cannot).
  static bool isRefusal(const std::string& failure);

  // The area touches are placed on: the controlled monitor's stream, from (0, 0).
  std::optional<ScreenFrame> frame() const;

  // The plug-in's actions: 0 start, 1 move, 2 end, 3 cancel; id names the contact.
  void sendTouch(int action, int id, int x, int y);

  // The desktop ended the session (its own "Stop", or the monitor went).
  std::function<void()> onClosed;

 private:
  std::unique_ptr<webrtc::RemoteDesktopPortal> _portal;
  std::optional<ScreenFrame> _frame;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lumora::present
