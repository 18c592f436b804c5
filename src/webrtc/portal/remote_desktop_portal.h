#pragma once

// Touches from the display put onto a Wayland desktop, through the desktop's
// remote-desktop portal (org.freedesktop.portal.RemoteDesktop): no application may
// inject input there itself. The user grants it in the desktop's dialog (GNOME: the
// monitor to control and "Allow remote interaction", off until switched on, asked on
// every start), and the touches land on the monitor of the session's screen-cast
// stream, in that stream's pixels. Qt thread only. The owner may drop it inside any of
// its callbacks; dropping it closes the session (and takes away a dialog still open).
//
// GNOME drops the first touch of a session when the desktop had no touchscreen before:
// the session's virtual one is announced to applications by that touch.

#include "webrtc/types.h"

#include <QObject>
#include <QPoint>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumora::webrtc {

class RemoteDesktopPortal : public QObject {
  Q_OBJECT

 public:
  // The portal's device types, as bits.
  enum DeviceType : unsigned { keyboard = 1, pointer = 2, touchscreen = 4 };

  struct Support {
    unsigned version = 0;
    unsigned deviceTypes = 0;  // DeviceType bits the desktop can emulate
  };

  struct Stream {
    unsigned nodeId = 0;
    QSize size;                     // touch coordinates run over this; empty if the portal did not say
    std::optional<QPoint> position; // of the monitor in the desktop's layout, when the portal says
  };

  struct Session {
    std::vector<Stream> streams;  // one monitor
    unsigned devices = 0;         // DeviceType bits the user granted; touchscreen among them
  };

  // The error texts of start when the user says no: closed the dialog, or shared the
  // screen without allowing interaction.
  static constexpr const char* cancelledText = "Touch control of the screen was cancelled";
  static constexpr const char* notAllowedText = "Touch control of the screen was not allowed";

  RemoteDesktopPortal();
  ~RemoteDesktopPortal() override;

  // The session bus's remote-desktop portal, or none.
  static std::optional<Support> available();

  // Asks for touch control of one monitor: a session with a touchscreen device and
  // that monitor as its screen-cast source, started (the desktop asks the user).
  // Completes once, on the Qt thread, also with "closed" when dropped first.
  void start(Callback<Session> done);

  // Fingers are numbered by slot, below this (GNOME ignores higher ones without a word).
  static constexpr unsigned slotCount = 32;

  // Touches on the started session's monitor, in the stream's pixels (clamped into
  // the stream: GNOME refuses a place outside it). A slot is one finger from down to
  // up; a down for a finger already down ends that touch first (GNOME's compositor
  // aborts on a second down). They reach the desktop in the order called. False when
  // nothing is sent: no started session, a slot out of range, a place that is not a
  // number, a motion or up of a finger that is not down.
  bool touchDown(unsigned slot, double x, double y);
  bool touchMotion(unsigned slot, double x, double y);
  bool touchUp(unsigned slot);

  // The desktop ended the session after it started (its "Stop" control, or the stream
  // vanished).
  std::function<void()> onClosed;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace lumora::webrtc
