#include "ui/present/touch_back_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

#include "l10n/catalogue.h"
#include "ui/ui_context.h"
#include "ui/widgets/svg_image.h"
#include "ui/widgets/text_font.h"

namespace lumora::ui::present {

namespace {
const QString kOnPicture = QStringLiteral(":/assets/images/ic_activate_on.svg");
const QString kOffPicture = QStringLiteral(":/assets/images/ic_activate_off.svg");
}  // namespace

// Both pictures are loaded up front, so a change of state only selects the other renderer when
// painting.
SwitchImageButton::SwitchImageButton(QWidget* parent)
    : KeyButton(parent), _on(new QSvgRenderer(kOnPicture, this)), _off(new QSvgRenderer(kOffPicture, this)) {
  setCheckable(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString SwitchImageButton::picture() const { return isChecked() ? kOnPicture : kOffPicture; }

void SwitchImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF image((width() - kWidth) / 2.0, (height() - kHeight) / 2.0, kWidth, kHeight);
  (isChecked() ? _on : _off)->render(&painter, image);
  if (showsFocus()) {
    painter.setPen(QPen(QColor(0x29, 0x79, 0xff), 2));
    painter.setBrush(Qt::NoBrush);
    // At the hinted 48 by 28 the outline box is 46 by 26, and the radius 28 / 2 - 1 = 13 makes its
    // ends fully round.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), height() / 2.0 - 1, height() / 2.0 - 1);
  }
}

TouchBackButton::TouchBackButton(UiContext& context, bool initialValue, std::function<void(bool)> onChanged,
                                 QWidget* parent)
    : QWidget(parent),
      _onChanged(std::move(onChanged)),
      _value(initialValue),
      _text(new QLabel),
      _switch(new SwitchImageButton) {
  setObjectName(QStringLiteral("touchBackRow"));
  _switch->setObjectName(QStringLiteral("touchBackSwitch"));
  _switch->setChecked(_value);
  _text->setFont(textFont(kControlTextPixels));
  _text->setStyleSheet(QStringLiteral("color: white;"));

  // The hand picture sits 20 pixels high in a box as wide as the icons above it.
  auto* iconBox = new QWidget;
  iconBox->setFixedSize(26, 26);
  auto* icon = new SvgImage(QStringLiteral(":/assets/images/touch_app_black.svg"), QSize(20, 20), iconBox);
  icon->move(3, 3);

  auto* layout = new QHBoxLayout(this);
  // Lined up with the icon and text of the Pause and Stop rows.
  layout->setContentsMargins(6 + (kControlIconPixels - 26) / 2, 0, 0, 0);
  layout->setSpacing(12 + (kControlIconPixels - 26) / 2);
  layout->addWidget(iconBox);
  layout->addWidget(_text);
  layout->addSpacing(4);
  layout->addWidget(_switch);
  layout->addStretch();

  // The switch keeps its own checked state in step with the value. A click, the space
  // key and assistive technology's Toggle action (which toggles without a click) all
  // change the checked state first: that is the user's flip.
  connect(_switch, &QAbstractButton::toggled, this, [this](bool checked) {
    if (checked != _value) flip();
  });
  connect(&context, &UiContext::localeApplied, this, &TouchBackButton::retranslate);
  retranslate();
}

void TouchBackButton::setValue(bool value) {
  if (_value == value) return;
  _value = value;
  _switch->setChecked(_value);
}

void TouchBackButton::flip() {
  _value = !_value;
  // After a click the switch already has this state, and setChecked() does not emit clicked, so
  // flip() is not entered again.
  _switch->setChecked(_value);
  if (_onChanged) _onChanged(_value);
}

void TouchBackButton::retranslate() {
  _text->setText(l10n::S::current().main_touch_back());
  _switch->setAccessibleName(_text->text());
}

}  // namespace lumora::ui::present
