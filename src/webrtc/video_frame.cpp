/*
 * Turns a picture into RGB32 pixels at the size asked for, one source pixel per target pixel.
 * toImage calls convertTo, which prepares the image and calls convertInto, which checks the
 * request and chooses the YUV coefficients. convertScaled then maps target rows and columns to
 * source ones and takes one of two paths: moderate down-scaling of YUV picks samples first and
 * converts just those, while other cases convert whole source rows and pick pixels from them, or
 * write them straight out when columns are neither scaled nor cropped.
 */
#include "webrtc/video_frame.h"

#include "webrtc/internal/yuv_rows.h"

#include <cstring>
#include <vector>

namespace lumora::webrtc {

namespace {

// Which source row or column lies under the centre of each target one.
std::vector<int> nearest(int target, int source) {
  std::vector<int> map(static_cast<std::size_t>(target));
  // In whole numbers, the centre (i + 1/2) * source / target becomes (2i + 1) * source / (2 *
  // target). Scaling 4 to 2 gives 1 and 3. The result stays below source, and 64 bits keep the
  // product from overflowing.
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
  // The frame owns this QImage, so the plane pointer taken from it stays valid for every copy of
  // the frame. An image already in RGB32 shares its pixels instead of being converted.
  auto owned = std::make_shared<const QImage>(
      image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32));
  const Plane plane{owned->constBits(), static_cast<int>(owned->bytesPerLine())};
  return VideoFrame(Format::rgb32, owned->size(), {plane, Plane{}, Plane{}}, owned);
}

namespace {

// Converts one source row at the source width.
void convertSourceRow(const VideoFrame& frame, int sy, std::uint32_t* out, const internal::YuvCoefficients& k) {
  const auto row = [&frame, sy](int plane) {
    // One chroma row serves two luma rows: rows 6 and 7 both read chroma row 3.
    const int y = plane == 0 ? sy : sy / 2;
    return frame.plane(plane).data + static_cast<qsizetype>(y) * frame.plane(plane).stride;
  };
  switch (frame.format()) {
    case VideoFrame::Format::i420: internal::convertYuvRow(row(0), row(1), row(2), 1, out, frame.width(), k); break;
    // U and V bytes alternate in plane 1, so V starts one byte later and both advance by 2.
    case VideoFrame::Format::nv12: internal::convertYuvRow(row(0), row(1), row(1) + 1, 2, out, frame.width(), k); break;
    case VideoFrame::Format::rgb32: {
      const auto* source = reinterpret_cast<const std::uint32_t*>(row(0));
      // The top byte is forced to 0xff, whatever the source holds there, to keep the promised
      // 0xffRRGGBB.
      for (int x = 0; x < frame.width(); ++x) out[x] = source[x] | 0xff000000u;
      break;
    }
  }
}

// Down-scaling with the vector picker: the samples of the kept columns are picked
// first, so only the target's pixels are converted.
template <typename TargetRow>
void pickAndConvert(const VideoFrame& frame, const std::vector<int>& ys, const std::vector<int>& xs,
                    const TargetRow& targetRow, const QRect& part, const internal::YuvCoefficients& k) {
  const bool nv12 = frame.format() == VideoFrame::Format::nv12;
  const int chromaWidth = (frame.width() + 1) / 2;
  std::vector<int> lumaColumns(xs.begin() + part.left(), xs.begin() + part.left() + part.width());
  std::vector<int> uColumns(lumaColumns.size()), vColumns(lumaColumns.size());
  for (std::size_t i = 0; i < lumaColumns.size(); ++i) {
    // These are byte offsets into a chroma row. Luma column 7 gives U at 6 and V at 7 for nv12,
    // but 3 in both planes for i420.
    uColumns[i] = nv12 ? lumaColumns[i] / 2 * 2 : lumaColumns[i] / 2;
    vColumns[i] = nv12 ? uColumns[i] + 1 : uColumns[i];
  }
  const int chromaBytes = nv12 ? 2 * chromaWidth : chromaWidth;
  const internal::BytePicker luma(std::move(lumaColumns), frame.width()), u(std::move(uColumns), chromaBytes),
      v(std::move(vColumns), chromaBytes);
  const auto width = static_cast<std::size_t>(part.width());
  std::vector<std::uint8_t> picked(3 * width);
  std::uint8_t* const py = picked.data();
  std::uint8_t* const pu = py + width;
  std::uint8_t* const pv = pu + width;
  const VideoFrame::Plane& lumaPlane = frame.plane(0);
  const VideoFrame::Plane& uPlane = frame.plane(1);
  const VideoFrame::Plane& vPlane = nv12 ? frame.plane(1) : frame.plane(2);
  // The picture was decoded on another core and is read once: the next source rows are
  // asked for while this one is converted (one row ahead measured fastest; prefetching
  // the target rows as well was slower).
  const auto prefetchRows = [&](int nextSy, int sy) {
    const std::uint8_t* row = lumaPlane.data + static_cast<qsizetype>(nextSy) * lumaPlane.stride;
    for (int b = 0; b < frame.width(); b += 64) __builtin_prefetch(row + b);
    // Both rows share a chroma row, which the current row already reads.
    if (nextSy / 2 == sy / 2) return;
    const std::uint8_t* uRow = uPlane.data + static_cast<qsizetype>(nextSy / 2) * uPlane.stride;
    const std::uint8_t* vRow = vPlane.data + static_cast<qsizetype>(nextSy / 2) * vPlane.stride;
    for (int b = 0; b < chromaBytes; b += 64) {
      __builtin_prefetch(uRow + b);
      if (!nv12) __builtin_prefetch(vRow + b);
    }
  };
  // No row has this number, so the first row always fills the chroma buffers.
  int lastChromaRow = -1;
  for (int y = part.top(); y <= part.bottom(); ++y) {
    const int sy = ys[static_cast<std::size_t>(y)];
    // Neighbouring target rows can share a source row, as when the height is enlarged; the
    // finished pixels are copied. The part's first row is excluded because the row above it is not
    // in the output buffer.
    if (y > part.top() && sy == ys[static_cast<std::size_t>(y) - 1]) {
      std::memcpy(targetRow(y), targetRow(y - 1), width * 4);
      continue;
    }
    if (y < part.bottom()) prefetchRows(ys[static_cast<std::size_t>(y) + 1], sy);
    luma.pick(lumaPlane.data + static_cast<qsizetype>(sy) * lumaPlane.stride, py);
    // Chroma samples picked for the previous row are still in pu and pv, so they are picked again
    // only when the chroma row changes.
    if (sy / 2 != lastChromaRow) {
      lastChromaRow = sy / 2;
      u.pick(uPlane.data + static_cast<qsizetype>(lastChromaRow) * uPlane.stride, pu);
      v.pick(vPlane.data + static_cast<qsizetype>(lastChromaRow) * vPlane.stride, pv);
    }
    internal::convertYuvPixels(py, pu, pv, targetRow(y), part.width(), k);
  }
}

// Nearest-pixel scaling: each target row comes from one source row, converted once
// at the source width (into a row that stays in the cache) and then picked from.
void convertScaled(const VideoFrame& frame, std::uint8_t* bits, qsizetype bytesPerLine, QSize size, const QRect& part,
                   const internal::YuvCoefficients& k) {
  const std::vector<int> ys = nearest(size.height(), frame.height());
  // Only columns matter here; the height may still be scaled. When this holds, xs and sourceRow
  // stay empty and must not be read.
  const bool whole = size.width() == frame.width() && part.left() == 0 && part.width() == size.width();
  const std::vector<int> xs = whole ? std::vector<int>() : nearest(size.width(), frame.width());
  const auto targetRow = [bits, bytesPerLine, &part](int y) {
    // The buffer starts at the part's top row, while y counts from the top of the whole scaled
    // picture.
    return reinterpret_cast<std::uint32_t*>(bits + (y - part.top()) * bytesPerLine);
  };
  // Up to 4:1 the kept columns of 16 target pixels lie within 64 source samples.
  if (!whole && frame.format() != VideoFrame::Format::rgb32 && size.width() < frame.width() &&
      frame.width() <= 4 * size.width() && internal::BytePicker::available()) {
    pickAndConvert(frame, ys, xs, targetRow, part, k);
    return;
  }
  std::vector<std::uint32_t> sourceRow(whole ? 0 : static_cast<std::size_t>(frame.width()));
  for (int y = part.top(); y <= part.bottom(); ++y) {
    const int sy = ys[static_cast<std::size_t>(y)];
    if (y > part.top() && sy == ys[static_cast<std::size_t>(y) - 1]) {
      std::memcpy(targetRow(y), targetRow(y - 1), static_cast<std::size_t>(part.width()) * 4);
      continue;
    }
    if (whole) {
      convertSourceRow(frame, sy, targetRow(y), k);
      continue;
    }
    convertSourceRow(frame, sy, sourceRow.data(), k);
    internal::pickColumns(sourceRow.data(), xs.data() + part.left(), targetRow(y), part.width());
  }
}

}  // namespace

void VideoFrame::convertTo(QImage& out, QSize size) const {
  if (isNull() || _size.isEmpty() || size.isEmpty()) {
    out = QImage();
    return;
  }
  if (out.size() != size || out.format() != QImage::Format_RGB32) out = QImage(size, QImage::Format_RGB32);
  // bits() detaches an image whose pixels are shared, so other copies of it keep their old
  // contents.
  convertInto(out.bits(), out.bytesPerLine(), size, QRect(QPoint(), size));
}

void VideoFrame::convertInto(std::uint8_t* out, qsizetype bytesPerLine, QSize size, const QRect& part) const {
  // A part reaching outside size would index past the row and column maps, so nothing is written
  // and the buffer keeps what it had.
  if (isNull() || _size.isEmpty() || part.isEmpty() || !QRect(QPoint(), size).contains(part)) return;
  const auto standard = _matrix == Matrix::bt709    ? internal::Standard::bt709
                        : _matrix == Matrix::bt2020 ? internal::Standard::bt2020
                                                    : internal::Standard::bt601;
  convertScaled(*this, out, bytesPerLine, size, part, internal::yuvCoefficients(standard, _fullRange));
}

QImage VideoFrame::toImage() const {
  QImage image;
  convertTo(image, _size);
  return image;
}

}  // namespace lumora::webrtc
