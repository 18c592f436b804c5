#pragma once

// One row of 4:2:0 YUV to 0xffRRGGBB pixels, in 16-bit fixed point. The vector and the
// plain code compute exactly the same numbers, so results never depend on the machine.

#include <cstdint>

namespace lumora::webrtc::internal {

struct YuvCoefficients {
  std::uint16_t luma = 0;                       // luma gain × 2^14, applied to (Y − lumaLow) × 2^8 (high half)
  std::int16_t rv = 0, gu = 0, gv = 0, bu = 0;  // chroma weights × 2^13, on (C − 128) × 2^8
  std::uint8_t lumaLow = 0, lumaHigh = 255, chromaLow = 0, chromaHigh = 255;  // clipped to first
};

enum class Standard { bt601, bt709, bt2020 };
YuvCoefficients yuvCoefficients(Standard standard, bool fullRange);

// `width` pixels from one luma row. Chroma: the i-th sample of U is u[i * chromaStep]
// and of V v[i * chromaStep], one pair for every two pixels (chromaStep 1 for separate
// planes, 2 for interleaved U/V with v == u + 1).
void convertYuvRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int chromaStep,
                   std::uint32_t* out, int width, const YuvCoefficients& k);

// out[i] = row[columns[i]] for i < width: the columns a nearest-pixel scaling keeps.
void pickColumns(const std::uint32_t* row, const int* columns, std::uint32_t* out, int width);

}  // namespace lumora::webrtc::internal
