#pragma once

// BGRx pictures (as the X server and PipeWire give them) to I420, BT.709 limited range,
// chroma the mean of each 2 × 2 block. 8-bit fixed point: at most half a step from the
// exact figures.

#include <cstdint>

namespace lumora::webrtc::internal {

struct I420Planes {
  std::uint8_t* y = nullptr;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  int yStride = 0, uStride = 0, vStride = 0;
};

// Converts a width × height block of BGRx pixels (`bgrx`, its first pixel; rows
// `bgrxStride` bytes apart) into the picture `out` with its top left corner at (x, y).
// x, y, width and height must be even.
void bgrxToI420(const std::uint8_t* bgrx, int bgrxStride, const I420Planes& out, int x, int y, int width,
                int height);

}  // namespace lumora::webrtc::internal
