#pragma once

// BGRx pictures (as the X server and PipeWire give them) to I420, BT.709 limited range,
// chroma the mean of each 2 × 2 block. 8-bit fixed point: at most half a step from the
// exact figures.

#include <cstdint>

namespace lumora::webrtc::internal {

// The conversion's weights, × 2^8: Y = 16 + 219/255 × (0.2126 R + 0.7152 G + 0.0722 B);
// U and V from a block's mean colour, each triple summing to 0 so grey stays at 128.
// Also for code that blends over converted pictures (the pointer).
inline constexpr int kYr = 47, kYg = 157, kYb = 16;
inline constexpr int kUr = -26, kUg = -86, kUb = 112;
inline constexpr int kVr = 112, kVg = -102, kVb = -10;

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
