/*
 * Paints a button made of an icon glyph and a text beside it, in one of two styles. The style sets
 * the focus policy, gap and padding, and paintEvent reads it again to choose the pressed, hover
 * and focus effects. Size and drawing share the same gap, padding and font, so setters that alter
 * one of these also ask the layout for a new size.
 */
#include "ui/widgets/icon_text_button.h"

#include <QPainter>

#include "ui/widgets/icons.h"

namespace lumora::ui {
namespace {
const QColor kFocusBlue(0x29, 0x79, 0xff);
}  // namespace

IconTextButton::IconTextButton(char16_t glyph, int iconPixels, QWidget* parent)
    : KeyButton(parent), _glyph(glyph), _iconPixels(iconPixels) {
  setFocusPolicy(Qt::TabFocus);
}

void IconTextButton::setStyle(Style style) {
  _style = style;
  const bool row = style == Style::row;
  setFocusPolicy(row ? Qt::StrongFocus : Qt::TabFocus);
  // Fixed holds the row at its sizeHint, so the backing and the outline fit closely around the
  // content.
  if (row) setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  _gap = row ? 12 : 6;
  _padding = row ? 6 : 4;
  updateGeometry();
  update();
}

void IconTextButton::setGlyph(char16_t glyph) {
  _glyph = glyph;
  update();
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

// Starts from the widget's own font, so family and weight follow the app and only the size is
// replaced.
QFont IconTextButton::textFont() const {
  QFont font = this->font();
  font.setPixelSize(_textPixels);
  return font;
}

QSize IconTextButton::sizeHint() const {
  const QFontMetrics metrics(textFont());
  // With a 24 pixel icon, gap 6, padding 4 and a text 50 wide, the width is 24 + 6 + 50 + 8 = 88.
  const int width = _iconPixels + _gap + metrics.horizontalAdvance(text()) + 2 * _padding;
  const int height = std::max(_iconPixels, metrics.height()) + 2 * _padding;
  return QSize(width, height);
}

void IconTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool row = _style == Style::row;
  // A copy, so the darker pressed shade does not stick to the button.
  QColor color = _color;
  if (row && (hovered() || isDown())) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, isDown() ? 50 : 28));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  } else if (!row && isDown()) {
    color = color.darker(130);
  }
  painter.setPen(color);
  const QRect area = rect().adjusted(_padding, _padding, -_padding, -_padding);
  painter.setFont(icons::font(_iconPixels));
  painter.drawText(QRect(area.left(), area.top(), _iconPixels, area.height()), Qt::AlignCenter, icons::glyph(_glyph));
  painter.setFont(textFont());
  painter.drawText(area.adjusted(_iconPixels + _gap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
  if (row && showsFocus()) {
    painter.setPen(QPen(kFocusBlue, 2));
    // The hover backing leaves its brush set; without this reset the outline would be filled too,
    // over the icon and text.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  } else if (!row && hasFocus()) {
    painter.setPen(QPen(QColor(255, 255, 255, 160), 1, Qt::DotLine));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
}

}  // namespace lumora::ui
