#include "webrtc/display_capture.h"
#include "webrtc/portal/portal_capture.h"
#include "webrtc/x11_capture.h"

#include <QDebug>

#include <cstdlib>
#include <cstring>

namespace lumora::webrtc {

CaptureBackendChoice chooseCaptureBackend(const std::function<const char*(const char*)>& getenv) {
  const auto value = [&](const char* name) -> std::string {
    const char* v = getenv(name);
    return v ? v : "";
  };
  // The window may run under XWayland (DISPLAY set too): what matters is the session,
  // whose other clients X11 cannot see.
  if (value("XDG_SESSION_TYPE") == "wayland")
    return {CaptureBackendChoice::Kind::portal, "XDG_SESSION_TYPE is wayland"};
  if (!value("WAYLAND_DISPLAY").empty())
    return {CaptureBackendChoice::Kind::portal, "WAYLAND_DISPLAY is set (" + value("WAYLAND_DISPLAY") + ")"};
  const std::string session = value("XDG_SESSION_TYPE");
  return {CaptureBackendChoice::Kind::x11,
          session.empty() ? "no Wayland session (XDG_SESSION_TYPE unset, WAYLAND_DISPLAY unset)"
                          : "XDG_SESSION_TYPE is " + session + " and WAYLAND_DISPLAY is unset"};
}

const CaptureBackendChoice& captureBackendChoice() {
  static const CaptureBackendChoice choice = [] {
    auto c = chooseCaptureBackend([](const char* name) { return std::getenv(name); });
    qDebug().noquote() << "Screen capture:"
                       << (c.kind == CaptureBackendChoice::Kind::portal
                               ? "the desktop's screen-cast portal with PipeWire"
                               : "X11 (XDamage and shared memory; ximagesrc for windows)")
                       << "because" << QString::fromStdString(c.reason);
    return c;
  }();
  return choice;
}

std::shared_ptr<DisplayCaptureBackend> defaultDisplayCaptureBackend() {
  if (captureBackendChoice().kind == CaptureBackendChoice::Kind::x11) return std::make_shared<X11CaptureBackend>();
  return PortalCaptureBackend::shared();
}

}  // namespace lumora::webrtc
