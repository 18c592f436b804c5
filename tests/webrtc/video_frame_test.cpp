/*
 * Checks how video frames become RGB pixels: the colours, the place of each pixel when scaled or
 * cut to a part, and the lifetime of the picture's memory. Most tests build a synthetic YUV frame
 * with padded rows, convert it and compare the result with fixed colours, with a full conversion
 * of the same frame or with the source pixel that should have been picked. One test goes below the
 * frame class and compares the row converter with floating-point formulas. Colour comparisons
 * allow a small tolerance, while comparisons between two conversions of one frame must match
 * exactly.
 */
#include <gtest/gtest.h>

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "webrtc/internal/yuv_rows.h"
#include "webrtc/video_frame.h"

namespace lumora::webrtc {
namespace {

using Format = VideoFrame::Format;
using Matrix = VideoFrame::Matrix;

struct Yuv {
  std::uint8_t y, u, v;
};

// A YUV 4:2:0 picture in memory, its rows padded (padding filled with a value no test
// colour uses), laid out as I420 or NV12; `at` gives each 2x2 block's colour.
VideoFrame makeYuv(Format format, int width, int height, const std::function<Yuv(int x, int y)>& at,
                   Matrix matrix = Matrix::bt601, bool fullRange = false,
                   std::weak_ptr<std::vector<std::uint8_t>>* watch = nullptr) {
  // Rounded up, so that an odd last column or row still has a chroma sample: width 5 gives 3
  // chroma columns.
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  const int lumaStride = width + 7;
  // NV12 holds U and V side by side in one row and so needs twice the bytes. For width 6 the
  // chroma stride is 3 + 5 = 8 in I420 and 6 + 5 = 11 in NV12, and the luma stride is 13. A
  // converter that took the width for the stride would read padding.
  const int chromaStride = (format == Format::nv12 ? 2 * chromaWidth : chromaWidth) + 5;
  auto memory = std::make_shared<std::vector<std::uint8_t>>(
      static_cast<std::size_t>(lumaStride * height + 2 * chromaStride * chromaHeight), 0xEE);
  // A weak reference, so that watching the memory does not keep it alive.
  if (watch) *watch = memory;
  std::uint8_t* luma = memory->data();
  std::uint8_t* first = luma + lumaStride * height;
  std::uint8_t* second = first + chromaStride * chromaHeight;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) luma[y * lumaStride + x] = at(x, y).y;
  for (int y = 0; y < chromaHeight; ++y)
    for (int x = 0; x < chromaWidth; ++x) {
      // A block takes its chroma from its top left pixel alone; U and V that `at` gives for the
      // other three pixels are ignored.
      const Yuv c = at(2 * x, 2 * y);
      if (format == Format::nv12) {
        first[y * chromaStride + 2 * x] = c.u;
        first[y * chromaStride + 2 * x + 1] = c.v;
      } else {
        first[y * chromaStride + x] = c.u;
        second[y * chromaStride + x] = c.v;
      }
    }
  // The planes are bare pointers into `memory`, which is handed over with them as their owner.
  // NV12 has no third plane, hence the null pointer there.
  return VideoFrame(format, QSize(width, height),
                    {VideoFrame::Plane{luma, lumaStride}, VideoFrame::Plane{first, chromaStride},
                     VideoFrame::Plane{format == Format::nv12 ? nullptr : second, chromaStride}},
                    memory, matrix, fullRange);
}

// Alpha is not compared. The tolerance applies to each channel by itself, not to their sum.
bool near(QColor a, QColor b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string describe(QColor c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

// Each frame has a single colour throughout, so a failure here points to the colour arithmetic or
// to the plane layout, not to the choice of the chroma sample.
TEST(VideoFrame, YuvColoursBecomeTheirRgbForEachStandardAndLayout) {
  struct Case {
    const char* name;
    Matrix matrix;
    bool fullRange;
    Yuv yuv;
    QColor rgb;
  };
  // Reference values of the standards' colour bars (100 % primaries, black, white).
  const std::vector<Case> cases = {
      {"601 black", Matrix::bt601, false, {16, 128, 128}, QColor(0, 0, 0)},
      {"601 white", Matrix::bt601, false, {235, 128, 128}, QColor(255, 255, 255)},
      {"601 mid grey", Matrix::bt601, false, {126, 128, 128}, QColor(128, 128, 128)},
      {"601 red", Matrix::bt601, false, {81, 90, 240}, QColor(255, 0, 0)},
      {"601 green", Matrix::bt601, false, {145, 54, 34}, QColor(0, 255, 0)},
      {"601 blue", Matrix::bt601, false, {41, 240, 110}, QColor(0, 0, 255)},
      {"709 red", Matrix::bt709, false, {63, 102, 240}, QColor(255, 0, 0)},
      {"709 green", Matrix::bt709, false, {173, 42, 26}, QColor(0, 255, 0)},
      {"709 blue", Matrix::bt709, false, {32, 240, 118}, QColor(0, 0, 255)},
      {"601 full-range red", Matrix::bt601, true, {76, 85, 255}, QColor(255, 0, 0)},
      {"601 full-range white", Matrix::bt601, true, {255, 128, 128}, QColor(255, 255, 255)},
      {"601 full-range black", Matrix::bt601, true, {0, 128, 128}, QColor(0, 0, 0)},
      // Out of the limited range: taken as its nearest end (16, 235, 240), never wrapped
      // round. (Expected: the formulas of the standard at Y 81, U 16, V 240, and at Y 235,
      // U 240, V 128.)
      {"luma above 235", Matrix::bt601, false, {255, 128, 128}, QColor(255, 255, 255)},
      {"luma below 16", Matrix::bt601, false, {0, 128, 128}, QColor(0, 0, 0)},
      {"601 chroma beyond both ends", Matrix::bt601, false, {81, 0, 255}, QColor(255, 29, 0)},
      {"709 all beyond the top", Matrix::bt709, false, {255, 255, 128}, QColor(255, 231, 255)},
  };
  for (const Format format : {Format::i420, Format::nv12}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (format == Format::i420 ? " I420" : " NV12"));
      const VideoFrame frame = makeYuv(
          format, 6, 4, [&](int, int) { return c.yuv; }, c.matrix, c.fullRange);
      const QImage image = frame.toImage();
      ASSERT_EQ(image.size(), QSize(6, 4));
      EXPECT_EQ(image.format(), QImage::Format_RGB32);
      // Two opposite corners and a pixel inside; the last corner fails if the end of a row or the
      // last row is left out.
      for (const QPoint p : {QPoint(0, 0), QPoint(5, 3), QPoint(3, 1)}) {
        const QColor got = image.pixelColor(p);
        EXPECT_TRUE(near(got, c.rgb)) << describe(got) << " for " << describe(c.rgb);
        EXPECT_EQ(got.alpha(), 255);
      }
    }
  }
}

// Every pixel of noisy rows, against the standard's formulas in floating point: the
// vector steps and the plain tail must put each pixel's own colour in its own place,
// whatever the width.
TEST(VideoFrame, EveryPixelOfARowGetsItsOwnColour) {
  using internal::Standard;
  // The fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  // The widths lie below, at and just above multiples of 16 and 32, with odd ones among them, so
  // that rows end with and without a remainder.
  for (const int width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 64, 1918, 1920}) {
    for (const bool interleaved : {false, true}) {
      for (const Standard standard : {Standard::bt601, Standard::bt709, Standard::bt2020}) {
        for (const bool fullRange : {false, true}) {
          SCOPED_TRACE(testing::Message() << "width " << width << (interleaved ? " NV12" : " I420") << " standard "
                                          << static_cast<int>(standard) << (fullRange ? " full" : " limited"));
          const int chroma = (width + 1) / 2;
          // `u` has room for interleaved pairs. In the planar case only its first half is read,
          // and in the interleaved case `v` is not used.
          std::vector<std::uint8_t> y(static_cast<std::size_t>(width)), u(static_cast<std::size_t>(chroma) * 2),
              v(static_cast<std::size_t>(chroma));
          for (auto* plane : {&y, &u, &v})
            for (auto& sample : *plane) sample = static_cast<std::uint8_t>(byte(random));
          // One past the row's end, to see that nothing is written there.
          std::vector<std::uint32_t> out(static_cast<std::size_t>(width) + 1, 0x12345678u);
          const auto k = internal::yuvCoefficients(standard, fullRange);
          // Interleaved chroma is passed as two pointers one byte apart with a step of 2, planar
          // chroma as two separate rows with a step of 1.
          if (interleaved)
            internal::convertYuvRow(y.data(), u.data(), u.data() + 1, 2, out.data(), width, k);
          else
            internal::convertYuvRow(y.data(), u.data(), v.data(), 1, out.data(), width, k);
          EXPECT_EQ(out.back(), 0x12345678u);

          // The weights of red and blue in luma for the chosen standard; green has the rest, so
          // that the three add up to 1.
          const double kr = standard == Standard::bt601 ? 0.299 : standard == Standard::bt709 ? 0.2126 : 0.2627;
          const double kb = standard == Standard::bt601 ? 0.114 : standard == Standard::bt709 ? 0.0722 : 0.0593;
          const double kg = 1.0 - kr - kb;
          int worst = 0;
          for (int x = 0; x < width; ++x) {
            const auto at = [](const std::vector<std::uint8_t>& p, int i) { return double(p[std::size_t(i)]); };
            // Two neighbouring pixels share one chroma pair. For x = 5 the interleaved pair is at
            // bytes 4 and 5, because 5 / 2 * 2 is 4 in integers, and the planar sample is at index
            // 2.
            double l = at(y, x), cb = interleaved ? at(u, x / 2 * 2) : at(u, x / 2),
                   cr = interleaved ? at(u, x / 2 * 2 + 1) : at(v, x / 2);
            if (!fullRange) {
              // Clamped first, then stretched to the full scale: luma 126 becomes 110 * 255 / 219,
              // about 128, and chroma 240 becomes 112 * 255 / 224 = 127.5.
              l = (std::clamp(l, 16.0, 235.0) - 16.0) * 255.0 / 219.0;
              cb = (std::clamp(cb, 16.0, 240.0) - 128.0) * 255.0 / 224.0;
              cr = (std::clamp(cr, 16.0, 240.0) - 128.0) * 255.0 / 224.0;
            } else {
              cb -= 128.0;
              cr -= 128.0;
            }
            // Red and blue follow from their colour differences, and green is what is left of luma
            // once their shares are taken out. For BT.601 with Y 81 and V 240, luma is 75.7 and
            // red is 75.7 + 1.402 * 127.5, about 254.
            const double expected[] = {l + 2.0 * (1.0 - kr) * cr,
                                       l - 2.0 * kb * (1.0 - kb) / kg * cb - 2.0 * kr * (1.0 - kr) / kg * cr,
                                       l + 2.0 * (1.0 - kb) * cb};
            // A pixel is one 32-bit number with alpha in the top byte, then red, green and blue;
            // alpha must be opaque.
            const std::uint32_t pixel = out[std::size_t(x)];
            const int got[] = {int(pixel >> 16 & 0xff), int(pixel >> 8 & 0xff), int(pixel & 0xff)};
            EXPECT_EQ(pixel >> 24, 0xffu);
            for (int c = 0; c < 3; ++c)
              worst = std::max(worst, std::abs(got[c] - int(std::lround(std::clamp(expected[c], 0.0, 255.0)))));
          }
          // The largest error in any channel of the row; 2 leaves room for rounding in the
          // converter.
          EXPECT_LE(worst, 2);
        }
      }
    }
  }
}

// A repaint of part of a view converts only that part, straight into the backing store:
// it must be exactly that part of the whole scaled picture, wherever it lies.
TEST(VideoFrame, PartOfTheScaledPictureIsThatPartOfTheWhole) {
  // Neighbouring pixels differ, so a part taken one pixel off would show. The casts wrap modulo
  // 256: at x = 62, y = 34 the last term is -32 and becomes 224.
  const auto noisy = [](int x, int y) {
    return Yuv{static_cast<std::uint8_t>(x * 7 + y * 13), static_cast<std::uint8_t>(x * 3 + y),
               static_cast<std::uint8_t>(200 - x - y * 5)};
  };
  struct Case {
    const char* name;
    QSize size;
    // In pixels of the scaled picture, not of the source: (42, 28) is the last pixel of 43 x 29.
    QRect part;
  };
  const std::vector<Case> cases = {
      {"down-scaled, inner part", {43, 29}, QRect(5, 3, 17, 11)},
      {"down-scaled, one pixel", {43, 29}, QRect(42, 28, 1, 1)},
      {"same size, right half", {64, 36}, QRect(32, 0, 32, 36)},
      {"same size, whole rows", {64, 36}, QRect(0, 7, 64, 9)},
      {"up-scaled, odd place", {101, 77}, QRect(17, 31, 60, 40)},
      {"whole", {50, 30}, QRect(0, 0, 50, 30)},
  };
  for (const Format format : {Format::i420, Format::nv12}) {
    const VideoFrame frame = makeYuv(format, 64, 36, noisy);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (format == Format::i420 ? " I420" : " NV12"));
      QImage whole;
      // The reference is the frame's own full conversion, so this test proves that the two agree,
      // not that the colours are right.
      frame.convertTo(whole, c.size);
      // Written into a larger image at another place, with a marker around it.
      QImage target(c.part.size() + QSize(4, 4), QImage::Format_RGB32);
      target.fill(0xff123456u);
      // Starts two rows down and two pixels of four bytes in, which leaves a border two pixels
      // wide on all four sides.
      frame.convertInto(target.bits() + 2 * target.bytesPerLine() + 2 * 4, target.bytesPerLine(), c.size, c.part);
      EXPECT_EQ(target.copy(2, 2, c.part.width(), c.part.height()), whole.copy(c.part));
      // Checks the ring of border pixels that touches the part. For a part 11 rows high the target
      // has 15 rows, the part fills rows 2 to 12, and rows 1 and 13 must be unchanged.
      for (int x = 0; x < target.width(); ++x)
        for (const int y : {1, target.height() - 2}) ASSERT_EQ(target.pixel(x, y), 0xff123456u) << x << "," << y;
      for (int y = 0; y < target.height(); ++y)
        for (const int x : {1, target.width() - 2}) ASSERT_EQ(target.pixel(x, y), 0xff123456u) << x << "," << y;
    }
  }
}

// Down-scaling picks the kept columns' samples before converting them: every target
// pixel must be exactly the converted source pixel nearest its centre, whatever the
// ratio (vector steps up to 4:1, one by one beyond), the layout, and where the part or
// the row's end falls.
TEST(VideoFrame, DownScaledPixelsAreTheNearestSourcePixelsExactly) {
  const auto noise = [](int x, int y) {
    const auto h = static_cast<std::uint32_t>(x * 73856093 ^ y * 19349663) * 2654435761u;
    return Yuv{static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 8)};
  };
  struct Case {
    const char* name;
    QSize source, target;
    QRect part;  // empty: the whole target
  };
  // Two cases lie close to the 4:1 limit on either side: 250 to 64 is about 3.9, and 1290 to 320
  // is about 4.03.
  const std::vector<Case> cases = {
      {"1080p to 720p", {1920, 1080}, {1280, 720}, {}},
      {"1080p to 720p, a part", {1920, 1080}, {1280, 720}, QRect(17, 5, 1000, 40)},
      {"just under the source", {1919, 17}, {1918, 9}, {}},
      {"2:1, odd source width", {1001, 9}, {500, 5}, {}},
      {"4:1", {1280, 8}, {320, 2}, {}},
      {"just over 4:1, one by one", {1290, 8}, {320, 2}, {}},
      {"3.9:1, right end", {250, 6}, {64, 3}, QRect(31, 0, 33, 3)},
      {"narrower than one step", {30, 4}, {15, 2}, {}},
  };
  for (const Format format : {Format::i420, Format::nv12}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (format == Format::i420 ? " I420" : " NV12"));
      const VideoFrame frame = makeYuv(format, c.source.width(), c.source.height(), noise);
      // Converted at the source size, so that each expected pixel can be looked up instead of
      // being computed again.
      const QImage full = frame.toImage();
      const QRect part = c.part.isEmpty() ? QRect(QPoint(), c.target) : c.part;
      QImage got(part.size(), QImage::Format_RGB32);
      frame.convertInto(got.bits(), got.bytesPerLine(), c.target, part);
      // The centre of target pixel i lies at (i + 0.5) * source / target; doubling both sides
      // keeps this in integers, rounded down. From 1920 to 1280, pixels 0, 1 and 2 take source
      // pixels 0, 2 and 3, and the last, 1279, takes 1919, so the index stays inside the source.
      const auto nearestOf = [](int i, int target, int source) { return (2 * i + 1) * source / (2 * target); };
      int wrong = 0;
      for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) {
          // The part's offset is added before the mapping, because the nearest pixel depends on
          // the position in the whole scaled picture.
          const QRgb expected = full.pixel(nearestOf(part.left() + x, c.target.width(), c.source.width()),
                                           nearestOf(part.top() + y, c.target.height(), c.source.height()));
          // `wrong` grows with each differing pixel, but only the first is reported, which keeps a
          // badly broken picture from flooding the output.
          if (got.pixel(x, y) != expected && wrong++ == 0)
            ADD_FAILURE() << "first wrong pixel " << x << "," << y << ": " << std::hex << got.pixel(x, y)
                          << " instead of " << expected;
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(VideoFrame, ScalingKeepsEveryPartOfThePictureInItsPlace) {
  // Four quadrants of different colours; every target pixel must show its quadrant's
  // colour, whichever way the picture is scaled.
  const Yuv red{81, 90, 240}, green{145, 54, 34}, blue{41, 240, 110}, white{235, 128, 128};
  // In the order of the quadrant numbers: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
  // The YUV list below must keep the same order.
  const QColor rgbOf[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
  const auto quadrant = [](int x, int y, QSize size) {
    return (x < size.width() / 2 ? 0 : 1) + (y < size.height() / 2 ? 0 : 2);
  };
  // Half of this size is 8 x 6, both even, so no 2x2 chroma block spans two quadrants and each
  // quadrant keeps a pure colour in YUV 4:2:0.
  const QSize source(16, 12);
  const auto yuvAt = [&](int x, int y) {
    const Yuv colours[] = {red, green, blue, white};
    return colours[quadrant(x, y, source)];
  };
  QImage rgbSource(source, QImage::Format_ARGB32);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) rgbSource.setPixelColor(x, y, rgbOf[quadrant(x, y, source)]);

  const std::vector<std::pair<const char*, VideoFrame>> frames = {
      {"I420", makeYuv(Format::i420, source.width(), source.height(), yuvAt)},
      {"NV12", makeYuv(Format::nv12, source.width(), source.height(), yuvAt)},
      {"RGB", VideoFrame::fromImage(rgbSource)},
  };
  // Both sides are even, so the seams fall between target pixels and each pixel belongs to one
  // quadrant. The last two sizes stretch one axis while shrinking the other, which would reveal
  // swapped or shared ratios.
  const std::vector<QSize> targets = {{16, 12}, {8, 6}, {4, 2}, {40, 30}, {32, 6}, {2, 24}};
  for (const auto& [name, frame] : frames) {
    for (const QSize target : targets) {
      SCOPED_TRACE(std::string(name) + " to " + std::to_string(target.width()) + "x" + std::to_string(target.height()));
      QImage image;
      frame.convertTo(image, target);
      ASSERT_EQ(image.size(), target);
      int wrong = 0;
      for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
          if (!near(image.pixelColor(x, y), rgbOf[quadrant(x, y, target)])) {
            if (wrong++ == 0)
              ADD_FAILURE() << "first wrong pixel " << x << "," << y << ": " << describe(image.pixelColor(x, y));
          }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(VideoFrame, CopiesShareOnePictureWhoseMemoryGoesWithTheLastCopy) {
  const auto grey = [](int, int) { return Yuv{126, 128, 128}; };
  std::weak_ptr<std::vector<std::uint8_t>> memory;
  VideoFrame frame = makeYuv(Format::i420, 4, 4, grey, Matrix::bt601, false, &memory);
  VideoFrame copy = frame;
  // Same content in memory of its own, to show that identity and not equality is compared.
  const VideoFrame other = makeYuv(Format::i420, 4, 4, grey);
  EXPECT_TRUE(copy.isSamePicture(frame));
  EXPECT_FALSE(other.isSamePicture(frame)) << "same size and content, still another picture";
  EXPECT_FALSE(VideoFrame().isSamePicture(frame));

  // Drops one of the two owners; the helper's own reference ended when it returned, so from here
  // `copy` alone holds the memory.
  frame = VideoFrame();
  EXPECT_TRUE(frame.isNull());
  ASSERT_FALSE(memory.expired()) << "a copy keeps the picture";
  EXPECT_EQ(copy.plane(0).data[0], 126);
  copy = VideoFrame();
  EXPECT_TRUE(memory.expired()) << "the last copy lets the decoder's memory go";
}

TEST(VideoFrame, ConversionReusesTheTargetAndLeavesNothingForEmptyInput) {
  const VideoFrame frame = makeYuv(Format::i420, 8, 8, [](int, int) { return Yuv{235, 128, 128}; });
  QImage image;
  frame.convertTo(image, QSize(4, 4));
  // constBits does not detach the image, so taking the pointer cannot itself move the pixels.
  const uchar* bits = image.constBits();
  frame.convertTo(image, QSize(4, 4));
  EXPECT_EQ(image.constBits(), bits) << "the same size converts into the same memory";
  EXPECT_TRUE(near(image.pixelColor(3, 3), Qt::white));

  // An empty size must clear the image that still holds the earlier 4 x 4 result, not leave the
  // old picture in place.
  frame.convertTo(image, QSize(0, 4));
  EXPECT_TRUE(image.isNull());
  // Filled again first, as the image is already null here and the check after a null frame would
  // otherwise pass without any work being done.
  image = QImage(2, 2, QImage::Format_RGB32);
  VideoFrame().convertTo(image, QSize(4, 4));
  EXPECT_TRUE(image.isNull());
  EXPECT_TRUE(VideoFrame::fromImage(QImage()).isNull());
  EXPECT_TRUE(VideoFrame().toImage().isNull());
}

}  // namespace
}  // namespace lumora::webrtc
