#include "ui/widgets/icon_text_button.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/widgets/icons.h"

namespace lumora::ui {
namespace {
constexpr int kGap = 6;
constexpr int kPad = 4;
}  // namespace

IconTextButton::IconTextButton(char16_t glyph, int iconPixels, QWidget* parent)
    : QAbstractButton(parent), _glyph(glyph), _iconPixels(iconPixels) {
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void IconTextButton::setColor(const QColor& color) {
  _color = color;
  update();
}

void IconTextButton::setTextPixels(int pixels) {
  _textPixels = pixels;
  updateGeometry();
  update();
}

QFont IconTextButton::textFont() const {
  QFont font = this->font();
  font.setPixelSize(_textPixels);
  return font;
}

QSize IconTextButton::sizeHint() const {
  const QFontMetrics metrics(textFont());
  const int width = _iconPixels + kGap + metrics.horizontalAdvance(text()) + 2 * kPad;
  const int height = std::max(_iconPixels, metrics.height()) + 2 * kPad;
  return QSize(width, height);
}

void IconTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor color = _color;
  if (isDown()) color = color.darker(130);
  painter.setPen(color);
  const QRect area = rect().adjusted(kPad, kPad, -kPad, -kPad);
  painter.setFont(icons::font(_iconPixels));
  painter.drawText(QRect(area.left(), area.top(), _iconPixels, area.height()), Qt::AlignCenter, icons::glyph(_glyph));
  painter.setFont(textFont());
  painter.drawText(area.adjusted(_iconPixels + kGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  if (hasFocus()) {
    painter.setPen(QPen(QColor(255, 255, 255, 160), 1, Qt::DotLine));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
}

void IconTextButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace lumora::ui
