/*
 * Paints a fixed-size pill-shaped button that can show a spinning icon in place of its text.
 * Colours come from one of two looks, picked by the enabled state at paint time, so switching that
 * state needs no extra call. While loading, an endless animation updates the angle and requests a
 * repaint for each step.
 */
#include "ui/widgets/pill_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/widgets/icons.h"

namespace lumora::ui {

PillButton::PillButton(QWidget* parent) : KeyButton(parent) {
  setFixedSize(300, 30);
  // Clicks do not take the focus; Tab does, and then Enter or Space press the button.
  setFocusPolicy(Qt::TabFocus);
  _spin = new QVariantAnimation(this);
  _spin->setStartValue(0.0);
  _spin->setEndValue(360.0);
  _spin->setDuration(kSpinPeriodMs);
  // A loop count of -1 repeats until stop() is called.
  _spin->setLoopCount(-1);
  _spin->setEasingCurve(QEasingCurve::Linear);
  connect(_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _angle = value.toReal();
    update();
  });
}

void PillButton::setLook(Look look) {
  _look = look;
  update();
}

void PillButton::setDisabledLook(Look look) {
  _disabledLook = look;
  update();
}

void PillButton::setTextWeight(QFont::Weight weight) {
  _textWeight = weight;
  update();
}

PillButton::Look PillButton::currentLook() const { return isEnabled() ? _look : _disabledLook; }

// Loading changes only what is drawn; the enabled state and clicks are left as they are.
void PillButton::setLoading(bool loading) {
  if (_loading == loading) return;
  _loading = loading;
  if (loading) {
    _spin->start();
  } else {
    _spin->stop();
    _angle = 0;
  }
  update();
}

QSize PillButton::sizeHint() const { return QSize(300, 30); }

void PillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Look look = currentLook();
  const QRectF area = QRectF(rect());
  // Half the height makes the ends full semicircles: 15 for a height of 30.
  const qreal radius = area.height() / 2;
  QPainterPath pill;
  pill.addRoundedRect(area, radius, radius);
  QColor background = look.background;
  // Pressed is tested first, so it wins over hover; a disabled button shows neither.
  if (isEnabled() && isDown())
    background = background.darker(115);
  else if (isEnabled() && hovered())
    background = background.lighter(112);
  painter.fillPath(pill, background);
  if (hasFocus()) {
    painter.setPen(QPen(QColor(255, 255, 255, 200), 2));
    // The ring is inset by half its 2 pixel pen, radius included, so it stays inside the pill and
    // follows its curve.
    painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  }

  if (_loading) {
    const int size = 20;
    // Moves the origin to the centre before rotating, so the glyph, drawn from -10 to 10 around
    // it, turns on the spot.
    painter.translate(area.center());
    painter.rotate(_angle);
    painter.setFont(icons::font(size));
    painter.setPen(Qt::white);
    painter.drawText(QRectF(-size / 2.0, -size / 2.0, size, size), Qt::AlignCenter, icons::glyph(icons::autorenew));
    return;
  }
  QFont font = this->font();
  font.setPixelSize(14);
  font.setWeight(_textWeight);
  painter.setFont(font);
  painter.setPen(look.text);
  const QFontMetrics metrics(font);
  // Text keeps clear of the round ends: 300 wide with radius 15 leaves 270 pixels, and longer text
  // is elided.
  painter.drawText(area.adjusted(radius, 0, -radius, 0), Qt::AlignCenter,
                   metrics.elidedText(text(), Qt::ElideRight, static_cast<int>(area.width() - 2 * radius)));
}

}  // namespace lumora::ui
