#include "webrtc/internal/bgrx_to_i420.h"

namespace lumora::webrtc::internal {

namespace {

// Written for the vectoriser: 16-bit lanes throughout (luma unsigned, chroma signed,
// neither can overflow), so one AVX2 instruction does 16 pixels. Built twice, for
// AVX2 and for any x86-64, and picked when first called.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LUMORA_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define LUMORA_CLONES
#endif

// In the lanes' own types, so the vectoriser keeps 16 bits.
constexpr std::uint16_t yr = kYr, yg = kYg, yb = kYb;
constexpr std::int16_t ur = kUr, ug = kUg, ub = kUb, vr = kVr, vg = kVg, vb = kVb;

LUMORA_CLONES void lumaRow(const std::uint8_t* __restrict src, std::uint8_t* __restrict dst, int width) {
  for (int i = 0; i < width; ++i) {
    const std::uint16_t b = src[4 * i], g = src[4 * i + 1], r = src[4 * i + 2];
    dst[i] = static_cast<std::uint8_t>((yr * r + yg * g + yb * b + (16 << 8) + 128) >> 8);
  }
}

LUMORA_CLONES void chromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
                             std::uint8_t* __restrict u, std::uint8_t* __restrict v, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    const std::uint8_t* a = top + 8 * i;
    const std::uint8_t* c = bottom + 8 * i;
    const std::int16_t b = static_cast<std::int16_t>((a[0] + a[4] + c[0] + c[4] + 2) >> 2);
    const std::int16_t g = static_cast<std::int16_t>((a[1] + a[5] + c[1] + c[5] + 2) >> 2);
    const std::int16_t r = static_cast<std::int16_t>((a[2] + a[6] + c[2] + c[6] + 2) >> 2);
    u[i] = static_cast<std::uint8_t>(((ur * r + ug * g + ub * b + 128) >> 8) + 128);
    v[i] = static_cast<std::uint8_t>(((vr * r + vg * g + vb * b + 128) >> 8) + 128);
  }
}

}  // namespace

void bgrxToI420(const std::uint8_t* bgrx, int bgrxStride, const I420Planes& out, int x, int y, int width,
                int height) {
  for (int row = 0; row + 1 < height; row += 2) {
    const std::uint8_t* top = bgrx + static_cast<std::ptrdiff_t>(row) * bgrxStride;
    const std::uint8_t* bottom = top + bgrxStride;
    const int py = y + row;
    lumaRow(top, out.y + static_cast<std::ptrdiff_t>(py) * out.yStride + x, width);
    lumaRow(bottom, out.y + static_cast<std::ptrdiff_t>(py + 1) * out.yStride + x, width);
    chromaRow(top, bottom, out.u + static_cast<std::ptrdiff_t>(py / 2) * out.uStride + x / 2,
              out.v + static_cast<std::ptrdiff_t>(py / 2) * out.vStride + x / 2, width / 2);
  }
}

}  // namespace lumora::webrtc::internal
