#pragma once

// A decoded picture as the decoder left it: planar YUV (or RGB) in the decoder's own
// memory, shared between copies and released when the last copy goes. Nothing is
// converted until a view asks for RGB, and then only at the size it shows.

#include <QImage>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <memory>

namespace lumora::webrtc {

class VideoFrame {
 public:
  enum class Format {
    i420,   // Y, then U and V at half width and half height
    nv12,   // Y, then interleaved U/V at half width and half height
    rgb32,  // one plane, QImage::Format_RGB32 (0xffRRGGBB per pixel)
  };
  // How YUV maps to RGB: the standard's luma weights.
  enum class Matrix { bt601, bt709, bt2020 };

  struct Plane {
    const std::uint8_t* data = nullptr;
    int stride = 0;  // bytes from one row to the next
  };

  VideoFrame() = default;
  // The planes stay readable for as long as `owner` lives; every copy of the frame keeps it.
  VideoFrame(Format format, QSize size, std::array<Plane, 3> planes, std::shared_ptr<const void> owner,
             Matrix matrix = Matrix::bt601, bool fullRange = false);
  // An RGB picture (converted to Format_RGB32 first when it has another format).
  static VideoFrame fromImage(const QImage& image);

  bool isNull() const { return !_owner; }
  Format format() const { return _format; }
  QSize size() const { return _size; }
  int width() const { return _size.width(); }
  int height() const { return _size.height(); }
  const Plane& plane(int index) const { return _planes[static_cast<std::size_t>(index)]; }
  Matrix matrix() const { return _matrix; }
  bool fullRange() const { return _fullRange; }

  // Copies of one picture (a new picture, even of the same size, is another).
  bool isSamePicture(const VideoFrame& other) const { return _owner == other._owner; }

  // The picture scaled to `size` (each target pixel takes the source pixel under its
  // centre) as RGB32 in `out`, whose memory is reused when it already has that size and
  // format. A null frame or an empty size leaves `out` null.
  void convertTo(QImage& out, QSize size) const;
  // Only `part` of the picture scaled to `size` (same mapping as convertTo), written as
  // 0xffRRGGBB pixels to rows of `bytesPerLine` bytes from `out`, where the part's
  // top-left pixel goes. `part` must lie within `size`.
  void convertInto(std::uint8_t* out, qsizetype bytesPerLine, QSize size, const QRect& part) const;
  // The whole picture at its own size, as RGB32.
  QImage toImage() const;

 private:
  Format _format = Format::rgb32;
  QSize _size;
  std::array<Plane, 3> _planes{};
  std::shared_ptr<const void> _owner;
  Matrix _matrix = Matrix::bt601;
  bool _fullRange = false;
};

}  // namespace lumora::webrtc
