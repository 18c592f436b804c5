#include "webrtc/video_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace lumora::webrtc {

namespace {

// YUV → RGB as sums of table entries in 10.6 fixed point: every term is looked up
// while the samples are gathered, so that what is left per pixel (add, shift, clamp,
// pack) runs over plain 16-bit arrays the compiler turns into vector code.
struct Tables {
  std::array<std::int16_t, 256> luma, rv, gu, gv, bu;
};

Tables makeTables(VideoFrame::Matrix matrix, bool fullRange) {
  double kr = 0.299, kb = 0.114;
  if (matrix == VideoFrame::Matrix::bt709) kr = 0.2126, kb = 0.0722;
  if (matrix == VideoFrame::Matrix::bt2020) kr = 0.2627, kb = 0.0593;
  const double kg = 1.0 - kr - kb;
  // Limited range: luma 16..235 and chroma 16..240 stretch to the full 0..255; samples
  // outside that are clipped to it first, which also keeps every sum within 16 bits.
  const double ys = fullRange ? 1.0 : 255.0 / 219.0;
  const double cs = fullRange ? 1.0 : 255.0 / 224.0;
  const int yLow = fullRange ? 0 : 16, yHigh = fullRange ? 255 : 235;
  const int cLow = fullRange ? 0 : 16, cHigh = fullRange ? 255 : 240;
  const auto fixed = [](double v) { return static_cast<std::int16_t>(std::lround(v * 64.0)); };
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    const auto index = static_cast<std::size_t>(i);
    // Rounding to nearest when the sums are shifted down.
    t.luma[index] = static_cast<std::int16_t>(fixed((std::clamp(i, yLow, yHigh) - yLow) * ys) + 32);
    const double c = (std::clamp(i, cLow, cHigh) - 128) * cs;
    t.rv[index] = fixed(2.0 * (1.0 - kr) * c);
    t.gu[index] = fixed(-2.0 * kb * (1.0 - kb) / kg * c);
    t.gv[index] = fixed(-2.0 * kr * (1.0 - kr) / kg * c);
    t.bu[index] = fixed(2.0 * (1.0 - kb) * c);
  }
  return t;
}

// Per target row: the terms of each target pixel, gathered from its source pixel.
struct RowTerms {
  explicit RowTerms(int width)
      : luma(static_cast<std::size_t>(width)),
        r(static_cast<std::size_t>(width)),
        g(static_cast<std::size_t>(width)),
        b(static_cast<std::size_t>(width)) {}
  std::vector<std::int16_t> luma, r, g, b;
};

// One target row; xs gives the source column of each target column.
template <VideoFrame::Format format>
[[gnu::always_inline]] inline void convertRow(std::uint32_t* out, const int* xs, int width, const std::uint8_t* y,
                                              const std::uint8_t* u, const std::uint8_t* v, const Tables& t,
                                              RowTerms& terms) {
  std::int16_t* luma = terms.luma.data();
  std::int16_t* rs = terms.r.data();
  std::int16_t* gs = terms.g.data();
  std::int16_t* bs = terms.b.data();
  for (int x = 0; x < width; ++x) {
    const int sx = xs[x];
    const int cx = sx >> 1;
    const std::uint8_t cb = format == VideoFrame::Format::i420 ? u[cx] : u[2 * cx];
    const std::uint8_t cr = format == VideoFrame::Format::i420 ? v[cx] : u[2 * cx + 1];
    luma[x] = t.luma[y[sx]];
    rs[x] = t.rv[cr];
    gs[x] = static_cast<std::int16_t>(t.gu[cb] + t.gv[cr]);
    bs[x] = t.bu[cb];
  }
  for (int x = 0; x < width; ++x) {
    const int r = std::clamp<std::int16_t>(static_cast<std::int16_t>(luma[x] + rs[x]) >> 6, 0, 255);
    const int g = std::clamp<std::int16_t>(static_cast<std::int16_t>(luma[x] + gs[x]) >> 6, 0, 255);
    const int b = std::clamp<std::int16_t>(static_cast<std::int16_t>(luma[x] + bs[x]) >> 6, 0, 255);
    out[x] = 0xff000000u | static_cast<std::uint32_t>(r << 16 | g << 8 | b);
  }
}

// Which source row or column lies under the centre of each target one.
std::vector<int> nearest(int target, int source) {
  std::vector<int> map(static_cast<std::size_t>(target));
  for (int i = 0; i < target; ++i)
    map[static_cast<std::size_t>(i)] =
        static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * source / (2 * static_cast<std::int64_t>(target)));
  return map;
}

}  // namespace

VideoFrame::VideoFrame(Format format, QSize size, std::array<Plane, 3> planes, std::shared_ptr<const void> owner,
                       Matrix matrix, bool fullRange)
    : _format(format), _size(size), _planes(planes), _owner(std::move(owner)), _matrix(matrix), _fullRange(fullRange) {}

VideoFrame VideoFrame::fromImage(const QImage& image) {
  if (image.isNull()) return {};
  auto owned = std::make_shared<const QImage>(
      image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32));
  const Plane plane{owned->constBits(), static_cast<int>(owned->bytesPerLine())};
  return VideoFrame(Format::rgb32, owned->size(), {plane, Plane{}, Plane{}}, owned);
}

namespace {

// The machine's vector width decides most of the cost; AVX2 takes twice the pixels per
// instruction where it is there.
[[gnu::target_clones("avx2", "default")]] void convertRows(const VideoFrame& frame, QImage& out, const Tables& tables) {
  const QSize size = out.size();
  const std::vector<int> xs = nearest(size.width(), frame.width());
  const std::vector<int> ys = nearest(size.height(), frame.height());
  RowTerms terms(frame.format() == VideoFrame::Format::rgb32 ? 0 : size.width());
  uchar* bits = out.bits();
  const qsizetype bytesPerLine = out.bytesPerLine();
  const auto row = [&frame](int plane, int y) {
    return frame.plane(plane).data + static_cast<qsizetype>(y) * frame.plane(plane).stride;
  };
  for (int y = 0; y < size.height(); ++y) {
    auto* target = reinterpret_cast<std::uint32_t*>(bits + y * bytesPerLine);
    const int sy = ys[static_cast<std::size_t>(y)];
    switch (frame.format()) {
      case VideoFrame::Format::i420:
        convertRow<VideoFrame::Format::i420>(target, xs.data(), size.width(), row(0, sy), row(1, sy / 2),
                                             row(2, sy / 2), tables, terms);
        break;
      case VideoFrame::Format::nv12:
        convertRow<VideoFrame::Format::nv12>(target, xs.data(), size.width(), row(0, sy), row(1, sy / 2), nullptr,
                                             tables, terms);
        break;
      case VideoFrame::Format::rgb32: {
        const auto* source = reinterpret_cast<const std::uint32_t*>(row(0, sy));
        for (int x = 0; x < size.width(); ++x) target[x] = source[xs[static_cast<std::size_t>(x)]] | 0xff000000u;
        break;
      }
    }
  }
}

}  // namespace

void VideoFrame::convertTo(QImage& out, QSize size) const {
  if (isNull() || _size.isEmpty() || size.isEmpty()) {
    out = QImage();
    return;
  }
  if (out.size() != size || out.format() != QImage::Format_RGB32) out = QImage(size, QImage::Format_RGB32);
  convertRows(*this, out, makeTables(_matrix, _fullRange));
}

QImage VideoFrame::toImage() const {
  QImage image;
  convertTo(image, _size);
  return image;
}

}  // namespace lumora::webrtc
