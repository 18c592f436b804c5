#pragma once

// One row of 4:2:0 YUV to 0xffRRGGBB pixels, in 16-bit fixed point. The vector and the
// plain code compute exactly the same numbers, so results never depend on the machine.

#include <array>
#include <cstdint>
#include <vector>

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

// As convertYuvRow, with one U and one V sample for every pixel: u[i] and v[i] for y[i].
void convertYuvPixels(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out,
                      int width, const YuvCoefficients& k);

// out[i] = row[columns[i]] for every target column, the columns (source byte offsets,
// in ascending order) fixed once for a picture size. In vector code, 16 columns whose
// source bytes lie within 64 are picked with one shuffle per 16 bytes loaded; reads
// stay within `sourceBytes` of a row.
class BytePicker {
 public:
  BytePicker(std::vector<int> columns, int sourceBytes);
  void pick(const std::uint8_t* row, std::uint8_t* out) const;
  static bool available();  // the vector code runs on this machine

  struct Step {
    int base = 0;         // first source byte of the 16 target columns
    bool vector = false;  // false: picked one by one
    std::array<std::uint8_t, 64> shuffle{};
  };

 private:
  std::vector<int> _columns;
  std::vector<Step> _steps;
  int _loads = 0;  // 16-byte loads a step; 0: no vector steps
};

// out[i] = row[columns[i]] for i < width: the columns a nearest-pixel scaling keeps.
void pickColumns(const std::uint32_t* row, const int* columns, std::uint32_t* out, int width);

}  // namespace lumora::webrtc::internal
