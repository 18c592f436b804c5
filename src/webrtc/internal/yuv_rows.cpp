/*
 * Converts rows of 8-bit YUV to 32-bit ARGB pixels and picks bytes or pixels from a row by a table
 * of columns. yuvCoefficients prepares fixed-point factors, which the row functions then apply:
 * AVX2 code, if the CPU has it, takes whole groups of 16 pixels and the plain code does the rest
 * or the full row. Both do the same integer arithmetic, so a change to one must be made in the
 * other, or colours would differ within a row. BytePicker plans its shuffles once in the
 * constructor and repeats them for each row.
 */
#include "webrtc/internal/yuv_rows.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LUMORA_YUV_AVX2 1
#endif

namespace lumora::webrtc::internal {

YuvCoefficients yuvCoefficients(Standard standard, bool fullRange) {
  // The BT.601 weights hold unless one of the two lines below replaces them. Green is what
  // remains, as the three sum to 1.
  double kr = 0.299, kb = 0.114;
  if (standard == Standard::bt709) kr = 0.2126, kb = 0.0722;
  if (standard == Standard::bt2020) kr = 0.2627, kb = 0.0593;
  const double kg = 1.0 - kr - kb;
  // Limited range: luma 16..235 and chroma 16..240 stretch to the full 0..255; samples
  // outside are taken as the nearest end.
  const double ys = fullRange ? 1.0 : 255.0 / 219.0;
  const double cs = fullRange ? 1.0 : 255.0 / 224.0;
  // Chroma factors carry 13 fraction bits. Samples carry 8 and mulhrs removes 15, which leaves 6.
  // The largest factor, about 2.14, becomes 17545 and fits 16 signed bits.
  const auto q13 = [](double v) { return static_cast<std::int16_t>(std::lround(v * 8192.0)); };
  YuvCoefficients k;
  // Luma has 14 fraction bits: with 8 from the sample and 16 removed by mulhu, it also ends with
  // 6, so luma and chroma can be added directly. Limited range gives 19077.
  k.luma = static_cast<std::uint16_t>(std::lround(ys * 16384.0));
  k.rv = q13(2.0 * (1.0 - kr) * cs);
  k.gu = q13(-2.0 * kb * (1.0 - kb) / kg * cs);
  k.gv = q13(-2.0 * kr * (1.0 - kr) / kg * cs);
  k.bu = q13(2.0 * (1.0 - kb) * cs);
  k.lumaLow = fullRange ? 0 : 16;
  k.lumaHigh = fullRange ? 255 : 235;
  k.chromaLow = fullRange ? 0 : 16;
  k.chromaHigh = fullRange ? 255 : 240;
  return k;
}

namespace {

// The vector instructions' arithmetic, one lane at a time.
std::int16_t mulhrs(std::int16_t a, std::int16_t b) {
  // Rounds to nearest by adding half before the shift, as _mm256_mulhrs_epi16 does.
  return static_cast<std::int16_t>((static_cast<std::int32_t>(a) * b + (1 << 14)) >> 15);
}
std::int16_t mulhu(std::uint16_t a, std::uint16_t b) {
  // Cuts the fraction off, as _mm256_mulhi_epu16 does. The largest result here is 65280 * 16384 >>
  // 16 = 16320, which fits the signed type.
  return static_cast<std::int16_t>((static_cast<std::uint32_t>(a) * b) >> 16);
}
// Drops the 6 fraction bits, then clamps; the vector code gets the same clamp from its saturating
// packs.
std::uint32_t channel(int value) { return static_cast<std::uint32_t>(std::clamp(value >> 6, 0, 255)); }

// chromaStep 0: one chroma pair per pixel (already picked for it).
void convertPlain(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int chromaStep,
                  std::uint32_t* out, int from, int width, const YuvCoefficients& k) {
  for (int x = from; x < width; ++x) {
    // Two neighbouring pixels share a chroma sample unless the step is 0. Pixel 7 reads index 3
    // with step 1 (separate planes), 6 with step 2 (interleaved) and 7 with step 0.
    const int c = chromaStep == 0 ? x : (x / 2) * chromaStep;
    const auto lumaSample = std::clamp(y[x], k.lumaLow, k.lumaHigh);
    // Centred chroma lies in -128..127, so times 256 it just fits 16 bits.
    const auto cu = static_cast<std::int16_t>((std::clamp(u[c], k.chromaLow, k.chromaHigh) - 128) * 256);
    const auto cv = static_cast<std::int16_t>((std::clamp(v[c], k.chromaLow, k.chromaHigh) - 128) * 256);
    // The 32 is half of the 64 that channel() divides by, so one addition rounds all three
    // colours. Limited-range white, 235, gives 219 * 256 * 19077 >> 16 = 16319, then 16351, and
    // 16351 >> 6 = 255.
    const int luma = mulhu(static_cast<std::uint16_t>((lumaSample - k.lumaLow) << 8), k.luma) + 32;
    // The sums stay within 16 bits, as the vector lanes need: the largest, limited-range BT.2020
    // blue, is 16351 + 15352 = 31703.
    const int r = channel(static_cast<std::int16_t>(luma + mulhrs(cv, k.rv)));
    const int g = channel(static_cast<std::int16_t>(luma + mulhrs(cu, k.gu) + mulhrs(cv, k.gv)));
    const int b = channel(static_cast<std::int16_t>(luma + mulhrs(cu, k.bu)));
    out[x] = 0xff000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
             static_cast<std::uint32_t>(b);
  }
}

#ifdef LUMORA_YUV_AVX2
// 8 chroma samples → 16 lanes, each sample twice (one pair of pixels each).
[[gnu::target("avx2")]] inline __m256i doubled(__m128i samples) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(samples, samples));
}

// 16 lanes of chroma clipped, centred and × 2^8.
[[gnu::target("avx2")]] inline __m256i centredChroma(__m256i wide, __m256i low, __m256i high) {
  const __m256i clipped = _mm256_min_epi16(_mm256_max_epi16(wide, low), high);
  return _mm256_slli_epi16(_mm256_sub_epi16(clipped, _mm256_set1_epi16(128)), 8);
}

// 16 pixels a step. Returns how many pixels it did; the plain code does the rest.
// chromaStep as in convertPlain.
[[gnu::target("avx2")]] int convertAvx2(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                        int chromaStep, std::uint32_t* out, int width, const YuvCoefficients& k) {
  const __m256i lumaLow = _mm256_set1_epi16(k.lumaLow), lumaHigh = _mm256_set1_epi16(k.lumaHigh);
  const __m256i chromaLow = _mm256_set1_epi16(k.chromaLow), chromaHigh = _mm256_set1_epi16(k.chromaHigh);
  const __m256i half = _mm256_set1_epi16(32);
  const __m256i luma = _mm256_set1_epi16(static_cast<std::int16_t>(k.luma));
  const __m256i rv = _mm256_set1_epi16(k.rv), gu = _mm256_set1_epi16(k.gu), gv = _mm256_set1_epi16(k.gv),
                bu = _mm256_set1_epi16(k.bu);
  const __m256i opaque = _mm256_set1_epi16(255);
  // Bytes 0..7 and 8..15 of each lane interleaved: B0 G0 B1 G1 … (and R0 A0 R1 A1 …).
  const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10,
                                              3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m128i evenOdd = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  int x = 0;
  // Stops before a group that would run past the row. A width of 1926 returns 1920 and leaves 6
  // pixels to convertPlain.
  for (; x + 16 <= width; x += 16) {
    const int c = (x / 2) * chromaStep;
    __m256i cu, cv;
    if (chromaStep == 0) {
      cu = centredChroma(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x))), chromaLow,
                         chromaHigh);
      cv = centredChroma(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x))), chromaLow,
                         chromaHigh);
    } else if (chromaStep == 2) {
      // 8 U V pairs: c + 16 == x + 16 <= width, within the row.
      const __m128i pairs = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + c)), evenOdd);
      // The shuffle has put the 8 U samples in the low half and the 8 V samples in the high half.
      // V comes from the bytes behind u here and v is not read, so callers must pass v == u + 1.
      cu = centredChroma(doubled(pairs), chromaLow, chromaHigh);
      cv = centredChroma(doubled(_mm_srli_si128(pairs, 8)), chromaLow, chromaHigh);
    } else {
      // Loads exactly the 8 samples that 16 pixels need; a 16-byte load could run past the end of
      // the chroma row.
      cu = centredChroma(doubled(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + c))), chromaLow, chromaHigh);
      cv = centredChroma(doubled(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + c))), chromaLow, chromaHigh);
    }
    __m256i ys = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    ys = _mm256_sub_epi16(_mm256_min_epi16(_mm256_max_epi16(ys, lumaLow), lumaHigh), lumaLow);
    const __m256i l = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(ys, 8), luma), half);
    // The shift keeps the sign, so a negative colour reaches the pack as negative and becomes 0.
    const __m256i r = _mm256_srai_epi16(_mm256_add_epi16(l, _mm256_mulhrs_epi16(cv, rv)), 6);
    const __m256i g = _mm256_srai_epi16(
        _mm256_add_epi16(l, _mm256_add_epi16(_mm256_mulhrs_epi16(cu, gu), _mm256_mulhrs_epi16(cv, gv))), 6);
    const __m256i b = _mm256_srai_epi16(_mm256_add_epi16(l, _mm256_mulhrs_epi16(cu, bu)), 6);
    // Saturating packs clamp to 0..255; per 128-bit lane: B0-7 G0-7 | B8-15 G8-15.
    const __m256i bg = _mm256_shuffle_epi8(_mm256_packus_epi16(b, g), interleave);
    const __m256i ra = _mm256_shuffle_epi8(_mm256_packus_epi16(r, opaque), interleave);
    const __m256i low = _mm256_unpacklo_epi16(bg, ra);   // pixels 0-3 | 8-11
    const __m256i high = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 | 12-15
    // Unpacking works within 128-bit halves, so the pixels lie as 0-3, 8-11 and 4-7, 12-15.
    // Joining the two lower halves gives 0-7, the two upper ones 8-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(low, high, 0x31));
  }
  return x;
}

const bool hasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

void convertYuvRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int chromaStep,
                   std::uint32_t* out, int width, const YuvCoefficients& k) {
  int done = 0;
#ifdef LUMORA_YUV_AVX2
  // Without AVX2 done stays 0 and the plain code converts the whole row.
  if (hasAvx2) done = convertAvx2(y, u, v, chromaStep, out, width, k);
#endif
  convertPlain(y, u, v, chromaStep, out, done, width, k);
}

// Takes chroma already picked for each pixel, so u and v must hold width samples each.
void convertYuvPixels(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out,
                      int width, const YuvCoefficients& k) {
  int done = 0;
#ifdef LUMORA_YUV_AVX2
  if (hasAvx2) done = convertAvx2(y, u, v, 0, out, width, k);
#endif
  convertPlain(y, u, v, 0, out, done, width, k);
}

bool BytePicker::available() {
#ifdef LUMORA_YUV_AVX2
  return hasAvx2;
#else
  return false;
#endif
}

BytePicker::BytePicker(std::vector<int> columns, int sourceBytes) : _columns(std::move(columns)) {
  const int width = static_cast<int>(_columns.size());
  // Every step loads as many bytes as the widest one needs: no branch on the count.
  for (int first = 0; first + 16 <= width; first += 16) {
    // Distance from the first to the last column of the group, both included. Columns 0, 3, ... 45
    // span 46 bytes and need (46 + 15) / 16 = 3 loads.
    const int span = _columns[static_cast<std::size_t>(first) + 15] - _columns[static_cast<std::size_t>(first)] + 1;
    _loads = std::max(_loads, (span + 15) / 16);
  }
  // Columns too far apart for four loads turn the vector path off, and pick() then copies byte by
  // byte.
  if (_loads > 4) _loads = 0;
  for (int first = 0; first + 16 <= width; first += 16) {
    Step step;
    step.base = _columns[static_cast<std::size_t>(first)];
    // A load past the row's end, or columns out of order: picked one by one.
    step.vector = _loads > 0 && step.base + 16 * _loads <= sourceBytes;
    step.shuffle.fill(0x80);  // a set top bit makes the shuffle give 0
    for (int i = 0; i < 16 && step.vector; ++i) {
      const int offset = _columns[static_cast<std::size_t>(first + i)] - step.base;
      if (offset < 0 || offset >= 16 * _loads) {
        step.vector = false;
        break;
      }
      // The table has 16 entries per load. Offset 37 for output byte 12 lies in load 2 at byte 5,
      // so entry 44 becomes 5. The other loads keep 0x80 for that byte, so each output byte comes
      // from one load only.
      step.shuffle[static_cast<std::size_t>(offset / 16 * 16 + i)] = static_cast<std::uint8_t>(offset % 16);
    }
    // Added even when it can't use the shuffle, because a step's position in the list decides
    // which 16 output bytes it fills.
    _steps.push_back(step);
  }
}

#ifdef LUMORA_YUV_AVX2
namespace {
template <int Loads>
[[gnu::target("avx2")]] void pickSteps(const std::uint8_t* row, const std::vector<BytePicker::Step>& steps,
                                       const std::vector<int>& columns, std::uint8_t* out) {
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const BytePicker::Step& step = steps[s];
    std::uint8_t* target = out + 16 * s;
    // Reads only the listed columns, so it also suits groups near the row's end or with columns
    // out of order.
    if (!step.vector) [[unlikely]] {
      for (std::size_t i = 0; i < 16; ++i) target[i] = row[columns[16 * s + i]];
      continue;
    }
    const std::uint8_t* source = row + step.base;
    __m128i picked = _mm_setzero_si128();
    for (int l = 0; l < Loads; ++l) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * l));
      const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step.shuffle.data() + 16 * l));
      // Loads that don't hold a byte give 0 for it, so OR merges them without a mask.
      picked = _mm_or_si128(picked, _mm_shuffle_epi8(bytes, shuffle));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), picked);
  }
}
}  // namespace
#endif

// The row must have at least the sourceBytes given to the constructor, since the loads were
// checked against that length.
void BytePicker::pick(const std::uint8_t* row, std::uint8_t* out) const {
  std::size_t x = 0;
#ifdef LUMORA_YUV_AVX2
  if (hasAvx2 && _loads > 0) {
    switch (_loads) {
      case 1: pickSteps<1>(row, _steps, _columns, out); break;
      case 2: pickSteps<2>(row, _steps, _columns, out); break;
      case 3: pickSteps<3>(row, _steps, _columns, out); break;
      default: pickSteps<4>(row, _steps, _columns, out); break;
    }
    // The steps cover whole groups of 16; the loop below copies the remaining columns, or all of
    // them if no step ran.
    x = 16 * _steps.size();
  }
#endif
  for (; x < _columns.size(); ++x) out[x] = row[_columns[x]];
}

void pickColumns(const std::uint32_t* row, const int* columns, std::uint32_t* out, int width) {
  // Plain loads, four at a time: on the AMD EPYC this was measured on, AVX2's gather
  // took 0.41 ms per 1920 -> 1280 picture against 0.24 ms for this.
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const std::uint32_t a = row[columns[x]], b = row[columns[x + 1]], c = row[columns[x + 2]], d = row[columns[x + 3]];
    out[x] = a, out[x + 1] = b, out[x + 2] = c, out[x + 3] = d;
  }
  // Handles the last 0 to 3 pixels when the width is not a multiple of four.
  for (; x < width; ++x) out[x] = row[columns[x]];
}

}  // namespace lumora::webrtc::internal
