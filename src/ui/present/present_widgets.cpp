/*
 * Paints the controls by hand and gives the buttons one shared way of handling keys, hover and
 * focus. KeyButton records the hover state and the focus reason in its event handlers, and the
 * paint code of PillShapeButton and IconTextButton reads them back through hovered() and
 * showsFocus(). Both measure their text for the size hint in the font they later paint with, so
 * measuring and painting have to change together. SvgPicture stands apart: it owns a renderer and
 * repaints when its resource changes.
 */
#include "ui/present/present_widgets.h"

#include <QApplication>
#include <QDebug>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include "ui/widgets/icons.h"

namespace lumora::ui::present {

namespace {
const QColor kFocusBlue(0x29, 0x79, 0xff);
constexpr int kIconTextGap = 12;
constexpr int kRowPadding = 6;
}  // namespace

QFont textFont(int pixelSize, bool bold) {
  QFont font = QApplication::font();
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

SvgPicture::SvgPicture(const QString& resource, QSize size, QWidget* parent)
    : QWidget(parent), _size(size), _renderer(new QSvgRenderer(this)) {
  setFixedSize(size);
  // Clicks go to the widget underneath, so a picture laid inside a button does not swallow the
  // press.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setResource(resource);
}

void SvgPicture::setResource(const QString& resource) {
  // The path is remembered even when loading fails, so asking for the same one again neither
  // retries nor warns twice.
  if (resource == _resource) return;
  _resource = resource;
  if (!_renderer->load(resource)) qWarning().noquote() << "Image not found:" << resource;
  // The mode applies to the loaded document, so it is set after each load.
  _renderer->setAspectRatioMode(Qt::KeepAspectRatio);
  update();
}

void SvgPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  _renderer->render(&painter, QRectF(rect()));
}

KeyButton::KeyButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void KeyButton::keyPressEvent(QKeyEvent* event) {
  // Space and Enter with a modifier go on to the base class. click() does nothing while the button
  // is disabled.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void KeyButton::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void KeyButton::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void KeyButton::focusInEvent(QFocusEvent* event) {
  _focusReason = event->reason();
  QAbstractButton::focusInEvent(event);
}

bool KeyButton::showsFocus() const {
  // A plain setFocus() carries OtherFocusReason, so focus set from code gets no outline, while Tab
  // does.
  return hasFocus() && _focusReason != Qt::MouseFocusReason && _focusReason != Qt::OtherFocusReason;
}

PillShapeButton::PillShapeButton(QColor fill, QSize size, QWidget* parent)
    : KeyButton(parent), _fill(fill), _size(size) {
  setFont(textFont(14, true));
}

// The added pill height leaves half of it for each rounded end: a 120 by 40 pill with a 100 pixel
// text asks for a width of 140.
QSize PillShapeButton::sizeHint() const {
  // A translation longer than the pill widens it instead of being cut.
  const int textWidth = fontMetrics().horizontalAdvance(text()) + _size.height();
  return QSize(qMax(_size.width(), textWidth), qMax(_size.height(), fontMetrics().height() + 6));
}

void PillShapeButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The focus outline's 2 pixel pen reaches 1 pixel beyond its path; this inset keeps it inside
  // the widget.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = box.height() / 2;
  QColor fill = _fill;
  if (isDown())
    fill = fill.darker(120);
  else if (hovered())
    fill = fill.lighter(112);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  if (showsFocus()) {
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, radius, radius);
  }
  painter.setPen(Qt::white);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

IconTextButton::IconTextButton(QWidget* parent) : KeyButton(parent) {
  setFont(textFont(kTextSize));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconTextButton::setGlyph(char16_t glyph) {
  _glyph = glyph;
  update();
}

QSize IconTextButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // A text 80 pixels wide gives 6 + 30 + 12 + 80 + 6 = 134.
  const int width = kRowPadding + kIconSize + kIconTextGap + metrics.horizontalAdvance(text()) + kRowPadding;
  const int height = qMax(kIconSize, metrics.height()) + 2 * kRowPadding;
  return QSize(width, height);
}

void IconTextButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  KeyButton::changeEvent(event);
}

void IconTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  if (hovered() || isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, isDown() ? 50 : 28));
    painter.drawRoundedRect(box, 6, 6);
  }
  if (showsFocus()) {
    painter.setPen(QPen(kFocusBlue, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 6, 6);
  }
  painter.setPen(Qt::white);
  const QRect iconBox(kRowPadding, (height() - kIconSize) / 2, kIconSize, kIconSize);
  painter.setFont(icons::font(kIconSize));
  painter.drawText(iconBox, Qt::AlignCenter, icons::glyph(_glyph));
  painter.setFont(font());
  // QRect::right() is the last pixel inside, here 35, so the text starts at 35 + 1 + 12 = 48, as
  // sizeHint() reckons.
  const QRect textBox(iconBox.right() + 1 + kIconTextGap, 0, width(), height());
  painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace lumora::ui::present
