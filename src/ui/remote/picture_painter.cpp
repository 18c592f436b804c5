#include "ui/remote/picture_painter.h"

#include <QPaintDevice>
#include <QPainter>

namespace lumora::ui {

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
  if (!frame.isSamePicture(_shown) || _converted.size() != pixels) {
    frame.convertTo(_converted, pixels);
    _converted.setDevicePixelRatio(dpr);
    _shown = frame;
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
  painter.drawImage(shown.topLeft(), _converted);
}

void PicturePainter::clear() {
  _shown = {};
  _converted = QImage();
}

}  // namespace lumora::ui
