#pragma once

// Paints a decoded remote picture into its place: converted from the decoder's format
// at the device pixels it covers (the picture fitted into a window is usually smaller
// than the display's screen, so fewer pixels are converted, and a scaled bitmap is
// never drawn blurred at a device pixel ratio of 2) — straight into the backing store
// where the painter allows it, otherwise once per picture into an image drawn there.

#include <QImage>
#include <QRect>

#include "webrtc/video_frame.h"

class QPainter;

namespace lumora::ui {

class PicturePainter {
 public:
  // Paints `frame` over `target` and everything else of `area` black (both in the
  // painter's logical coordinates).
  void paint(QPainter& painter, const QRect& area, const QRectF& target, const webrtc::VideoFrame& frame);
  // Lets go of the last picture and its converted copy (if one was needed).
  void clear();

 private:
  webrtc::VideoFrame _shown;  // the picture `_converted` was made from
  QImage _converted;
};

}  // namespace lumora::ui
