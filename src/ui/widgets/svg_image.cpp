#include "ui/widgets/svg_image.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace lumora::ui {

SvgImage::SvgImage(const QString& resource, QWidget* parent) : QWidget(parent), _renderer(new QSvgRenderer(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  // A picture never takes the pointer: clicks reach whatever it sits on.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setResource(resource);
}

SvgImage::SvgImage(const QString& resource, QSize size, QWidget* parent) : SvgImage(resource, parent) {
  setFixedSize(size);
}

void SvgImage::setResource(const QString& resource) {
  if (resource == _resource) return;
  _resource = resource;
  if (!_renderer->load(resource)) qWarning().noquote() << "Cannot read the picture" << resource;
  _renderer->setAspectRatioMode(_aspect);
  update();
}

bool SvgImage::isValid() const { return _renderer->isValid(); }

void SvgImage::setFixedImageHeight(int height) {
  const QSizeF natural = _renderer->defaultSize();
  const double ratio = natural.height() > 0 ? natural.width() / natural.height() : 1.0;
  setFixedSize(static_cast<int>(std::lround(height * ratio)), height);
  fillExactly();
}

void SvgImage::setFixedImageWidth(int width) {
  const QSizeF natural = _renderer->defaultSize();
  const double ratio = natural.width() > 0 ? natural.height() / natural.width() : 1.0;
  setFixedSize(width, static_cast<int>(std::lround(width * ratio)));
  fillExactly();
}

void SvgImage::fillExactly() {
  // The size already follows the picture; keeping the ratio again would only shift
  // it by the fraction lost to rounding.
  _aspect = Qt::IgnoreAspectRatio;
  _renderer->setAspectRatioMode(_aspect);
  update();
}

void SvgImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  _renderer->render(&painter, QRectF(rect()));
}

}  // namespace lumora::ui
