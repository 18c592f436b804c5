#include "ui/widgets/svg_image.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace lumora::ui {

SvgImage::SvgImage(const QString& resource, QWidget* parent)
    : QWidget(parent), _renderer(new QSvgRenderer(resource, this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  if (!_renderer->isValid()) qWarning().noquote() << "Cannot read the picture" << resource;
}

bool SvgImage::isValid() const { return _renderer->isValid(); }

void SvgImage::setFixedImageHeight(int height) {
  const QSizeF natural = _renderer->defaultSize();
  const double ratio = natural.height() > 0 ? natural.width() / natural.height() : 1.0;
  setFixedSize(static_cast<int>(std::lround(height * ratio)), height);
}

void SvgImage::setFixedImageWidth(int width) {
  const QSizeF natural = _renderer->defaultSize();
  const double ratio = natural.width() > 0 ? natural.height() / natural.width() : 1.0;
  setFixedSize(width, static_cast<int>(std::lround(width * ratio)));
}

void SvgImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  _renderer->render(&painter, QRectF(rect()));
}

}  // namespace lumora::ui
