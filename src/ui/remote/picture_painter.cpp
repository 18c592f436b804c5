#include "ui/remote/picture_painter.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <cmath>

namespace lumora::ui {

namespace {

// The image the painter really writes to (a widget's backing store, or the image a
// grab renders into), when the picture can be converted straight into it: plain 32-bit
// pixels, no transformation but the device pixel ratio and a whole-pixel offset, no
// clip of the painter's own. Returns the offset of logical (0, 0) in device pixels.
QImage* directTarget(QPainter& painter, qreal dpr, QPoint& offset) {
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image || painter.hasClipping() || painter.opacity() < 1.0 ||
      painter.compositionMode() != QPainter::CompositionMode_SourceOver)
    return nullptr;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied)
    return nullptr;
  const QTransform& t = painter.deviceTransform();
  if (t.type() > QTransform::TxScale || !qFuzzyCompare(t.m11(), dpr) || !qFuzzyCompare(t.m22(), dpr) ||
      t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()))
    return nullptr;
  offset = QPoint(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
  return image;
}

}  // namespace

void PicturePainter::paint(QPainter& painter, const QRect& area, const QRectF& target,
                           const webrtc::VideoFrame& frame) {
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Whole device pixels, so that the converted picture is copied, never resampled.
  const QPoint topLeft(qRound(target.left() * dpr), qRound(target.top() * dpr));
  const QPoint bottomRight(qRound(target.right() * dpr), qRound(target.bottom() * dpr));
  const QSize pixels(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y());
  if (frame.isNull() || pixels.isEmpty()) {
    painter.fillRect(area, Qt::black);
    return;
  }
  const QRectF shown(QPointF(topLeft) / dpr, QSizeF(pixels) / dpr);
  const QRectF all(area);
  const QRectF margins[] = {
      {all.left(), all.top(), all.width(), shown.top() - all.top()},
      {all.left(), shown.bottom(), all.width(), all.bottom() + 1 - shown.bottom()},
      {all.left(), shown.top(), shown.left() - all.left(), shown.height()},
      {shown.right(), shown.top(), all.right() + 1 - shown.right(), shown.height()},
  };
  for (const QRectF& margin : margins)
    if (!margin.isEmpty()) painter.fillRect(margin, Qt::black);

  QPoint offset;
  if (QImage* image = directTarget(painter, dpr, offset)) {
    // Converted where it is shown, and only where this paint may draw (the rest of a
    // backing store can hold what other widgets painted over the picture).
    const QRect picture(offset + topLeft, pixels);
    const QRegion systemClip = painter.paintEngine()->systemClip();
    const QRegion allowed = systemClip.isEmpty() ? QRegion(image->rect()) : systemClip;
    for (const QRect& part : allowed.intersected(picture.intersected(image->rect())))
      frame.convertInto(image->bits() + part.top() * image->bytesPerLine() + part.left() * 4, image->bytesPerLine(),
                        pixels, part.translated(-picture.topLeft()));
    clear();
    return;
  }
  if (!frame.isSamePicture(_shown) || _converted.size() != pixels) {
    frame.convertTo(_converted, pixels);
    _converted.setDevicePixelRatio(dpr);
    _shown = frame;
  }
  painter.drawImage(shown.topLeft(), _converted);
}

void PicturePainter::clear() {
  _shown = {};
  _converted = QImage();
}

}  // namespace lumora::ui
