#pragma once

// Screen capture for X11 driven by the DAMAGE extension: a picture goes out as soon as
// the screen has changed (not at the next tick of a timer, up to a frame interval
// later), only the changed areas are read from the X server and converted to I420,
// and a still screen costs a picture every tenth of a second. The pointer is drawn in.

#include <gst/gst.h>

#include <cstdint>
#include <string>

namespace lumora::webrtc::internal {

struct DamageCaptureConfig {
  std::string displayName;                   // empty: $DISPLAY
  int x = 0, y = 0, width = 0, height = 0;  // the area of the root window sent, even sizes
  int fpsNumerator = 30, fpsDenominator = 1;
  bool showPointer = true;
  std::int64_t fullReadInterval = 1000000;  // µs between reads of the whole area
};

// A new source element (floating reference), or null when this display cannot do it:
// no MIT-SHM (a remote display), DAMAGE or XFIXES, not a 24-bit TrueColor screen, or
// an area of odd size or outside the screen.
GstElement* makeDamageCaptureSource(const DamageCaptureConfig& config);

}  // namespace lumora::webrtc::internal
