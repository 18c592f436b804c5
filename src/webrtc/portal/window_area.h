#pragma once

// GNOME casts a window into pictures as large as its monitor: the window at the top
// left, the rest fully transparent, and the window's own size only in PipeWire's crop
// metadata, which GStreamer's pipewiresrc (0.3.65) does not pass on. So the window's
// area is read from the pictures themselves: mutter writes the window opaque (the
// padding byte of BGRx is its alpha, 255) and clears everything else to 0.

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumora::webrtc {

struct PictureArea {
  int width = 0;
  int height = 0;
  bool operator==(const PictureArea&) const = default;
};

// The opaque area at the top left of a 4-byte-per-pixel picture whose alpha (or padding)
// byte is at `alphaOffset` in each pixel; none when nothing there is opaque. Read along
// one column and one row well inside the window's rounded corners.
std::optional<PictureArea> opaqueAreaAtTopLeft(const std::uint8_t* pixels, int stride, int width, int height,
                                               int alphaOffset);

// Makes the window pictures entering `bin` through its element `sourceName` leave at the
// window's own size: its videocrop `cropName` cuts away the empty rest and the caps of
// its capsfilter `sizeName` follow the window (fitted into `limit`, as every capture).
// `capsFor` gives that capsfilter's caps for a size. Called from the streaming thread.
void followWindowArea(GstElement* bin, const std::string& sourceName, const std::string& cropName,
                      const std::string& sizeName, PictureArea limit,
                      std::string (*capsFor)(int width, int height, int frameRate), int frameRate);

}  // namespace lumora::webrtc
