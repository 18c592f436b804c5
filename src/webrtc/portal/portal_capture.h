#pragma once

// Capture on a Wayland desktop: the source is whatever the user picks in the desktop's
// screen-cast dialog (or the one a restore token names), played from its PipeWire
// stream into the same send path as on X11.

#include "webrtc/display_capture.h"

#include <QString>

#include <functional>
#include <memory>

namespace lumora::webrtc {

class PortalCaptureBackend : public DisplayCaptureBackend {
 public:
  // Source ids: what the portal is asked for. Nothing else can be listed on Wayland.
  static constexpr const char* monitorSourceId = "portal:monitor";
  static constexpr const char* windowSourceId = "portal:window";

  PortalCaptureBackend();
  ~PortalCaptureBackend() override;

  // One entry per asked kind, without a thumbnail: the desktop's dialog is the list.
  std::vector<CaptureSource> listSources(const std::vector<CaptureSourceKind>& kinds) override;
  // Asks the portal for a monitor or a window (deviceId monitorSourceId or
  // windowSourceId); the stream's video track ends when the desktop stops the cast.
  void getDisplayMedia(const DisplayMediaConstraints& constraints,
                       Callback<std::shared_ptr<MediaStream>> done) override;

  // The restore token to ask with (one per kind), and the one the portal handed back
  // after a cast, to keep for the next time.
  void setRestoreToken(CaptureSourceKind kind, const QString& token);
  std::function<void(CaptureSourceKind, const QString&)> onRestoreToken;

  struct Impl;

 private:
  std::shared_ptr<Impl> _impl;
};

}  // namespace lumora::webrtc
