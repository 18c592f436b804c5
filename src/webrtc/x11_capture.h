#pragma once

#include "webrtc/display_capture.h"

#include <string>

namespace lumora::webrtc {

// X11 capture: ximagesrc (no XDamage: it costs more than it saves on moving
// content) for a whole monitor's region or for one window by its id, scaled and
// rated to the constraints; the system audio from the default sink's monitor.
class X11CaptureBackend : public DisplayCaptureBackend {
 public:
  struct Options {
    std::string displayName;  // empty: $DISPLAY
    // Launch description of the system-audio source; default: PulseAudio/PipeWire's
    // monitor of the default output. Tests put a generated tone here.
    std::string audioSourceDescription = "pulsesrc device=@DEFAULT_MONITOR@";
    int windowPollMs = 500;  // how often a captured window is checked for having gone
  };

  X11CaptureBackend();
  explicit X11CaptureBackend(Options options);
  ~X11CaptureBackend() override;

  std::vector<CaptureSource> listSources(const std::vector<CaptureSourceKind>& kinds) override;
  void getDisplayMedia(const DisplayMediaConstraints& constraints,
                       Callback<std::shared_ptr<MediaStream>> done) override;

  struct Impl;

 private:
  std::shared_ptr<MediaStream> makeStream(const DisplayMediaConstraints& constraints);
  std::shared_ptr<Impl> _impl;
};

}  // namespace lumora::webrtc
