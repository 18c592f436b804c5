/*
 * Provides two self-painted buttons and the builders for dividers and page headers. Both buttons
 * take focus, hover and press state from QAbstractButton, and keyboard activation goes through
 * click(), so owners need to connect just to clicked. LinkRow measures and paints with the same
 * textRect, which keeps the computed height in step with the wrapped text. The builders return
 * widgets owned by their Qt parent; the caller wires the back button and fills in the title.
 */
#include "ui/settings/page_parts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "ui/widgets/icons.h"

namespace lumora::ui::settings {

namespace {

// A private-use code point, so it has to be drawn with icons::font.
constexpr char16_t kChevronRight = 0xe5cc;
constexpr int kRowPaddingX = 12;
constexpr int kRowPaddingY = 10;
constexpr int kChevronSize = 22;
const QColor kHover(255, 255, 255, 26);
const QColor kFocus(0x29, 0x79, 0xff, 90);

bool isActivationKey(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

IconButton::IconButton(char16_t glyph, int pixelSize, QWidget* parent)
    : QAbstractButton(parent), _glyph(glyph), _pixelSize(pixelSize) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint when the pointer enters or leaves; paintEvent depends on that to show and
  // remove the highlight.
  setAttribute(Qt::WA_Hover);
}

// Leaves 6 pixels around the glyph: size 24 gives a 36x36 button.
QSize IconButton::sizeHint() const { return {_pixelSize + 12, _pixelSize + 12}; }

void IconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hasFocus() || underMouse() || isDown()) {
    painter.setPen(Qt::NoPen);
    // Focus wins over hover when both apply.
    painter.setBrush(hasFocus() ? kFocus : kHover);
    painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
  }
  painter.setFont(icons::font(_pixelSize));
  painter.setPen(isEnabled() ? Qt::white : QColor(0x75, 0x75, 0x75));
  painter.drawText(rect(), Qt::AlignCenter, icons::glyph(_glyph));
}

void IconButton::keyPressEvent(QKeyEvent* event) {
  if (isActivationKey(event)) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

LinkRow::LinkRow(Style style, QWidget* parent) : QAbstractButton(parent), _style(style) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// A 300 pixel wide row leaves 300 - 24 = 276 for centred text. The navigation style gives up
// another 22 + 6 for the chevron and its gap, leaving 248.
QRect LinkRow::textRect(const QRect& frame) const {
  QRect inner = frame.adjusted(kRowPaddingX, kRowPaddingY, -kRowPaddingX, -kRowPaddingY);
  if (_style == Style::navigation) inner.setRight(inner.right() - kChevronSize - 6);
  return inner;
}

int LinkRow::heightForWidth(int width) const {
  const QRect text = textRect(QRect(0, 0, width, 1000));
  // The 1000 is just a roomy height for measuring. The minimum of 10 keeps the wrap width positive
  // when padding and chevron use up a very narrow row.
  const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, std::max(text.width(), 10), 1000),
                                                  Qt::TextWordWrap | Qt::AlignLeft, this->text());
  // A single 16 pixel line is raised to the chevron size, giving 22 + 20 = 42; two such lines give
  // 32 + 20 = 52.
  return std::max(bounds.height(), kChevronSize) + 2 * kRowPaddingY;
}

QSize LinkRow::sizeHint() const {
  const int width = 300;
  return {width, heightForWidth(width)};
}

// At 120 pixels a navigation row still has 120 - 24 - 28 = 68 for its text.
QSize LinkRow::minimumSizeHint() const { return {120, heightForWidth(120)}; }

bool LinkRow::event(QEvent* event) {
  // Another font can change the wrapping, so the layout must ask for the height again; otherwise
  // text could be cut off.
  if (event->type() == QEvent::FontChange) updateGeometry();
  return QAbstractButton::event(event);
}

void LinkRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hasFocus() || underMouse() || isDown()) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, hasFocus() ? kFocus : kHover);
  }
  painter.setPen(Qt::white);
  const Qt::Alignment align = _style == Style::centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
  // Drawn before the icon font is set on the painter below, so it still uses the widget's own
  // font.
  painter.drawText(textRect(rect()), int(align) | Qt::TextWordWrap, text());
  if (_style == Style::navigation) {
    painter.setFont(icons::font(kChevronSize));
    painter.setPen(QColor(0xbd, 0xbd, 0xbd));
    // At width 300 the chevron starts at 266, 6 pixels after the text area, which ends at 260.
    const QRect chevron(width() - kRowPaddingX - kChevronSize, 0, kChevronSize, height());
    painter.drawText(chevron, Qt::AlignCenter, icons::glyph(kChevronRight));
  }
}

void LinkRow::keyPressEvent(QKeyEvent* event) {
  if (isActivationKey(event)) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

QWidget* makeDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 60); border: none;"));
  return line;
}

// The prefix names the parts for lookup: "language" gives "languageBack" and "languageTitle". The
// title stays empty until the caller sets it, and without an icon no label is added.
PageHeader makeHeader(QWidget* parent, const QString& objectPrefix, std::optional<char16_t> icon) {
  auto* widget = new QWidget(parent);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* back = new IconButton(icons::arrowBack, 24, widget);
  back->setObjectName(objectPrefix + QStringLiteral("Back"));
  layout->addWidget(back);
  if (icon) {
    auto* mark = new QLabel(icons::glyph(*icon), widget);
    mark->setFont(icons::font(24));
    mark->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(mark);
  }
  auto* title = new QLabel(widget);
  title->setObjectName(objectPrefix + QStringLiteral("Title"));
  // Only weight and size: the family keeps following the app's font, which a
  // language change may switch.
  QFont font;
  font.setBold(true);
  font.setPointSize(16);
  title->setFont(font);
  title->setStyleSheet(QStringLiteral("color: white;"));
  title->setWordWrap(true);
  // The stretch gives the title the remaining width, in which long translations wrap.
  layout->addWidget(title, 1);
  // The order must match the fields of PageHeader.
  return {back, title, widget};
}

}  // namespace lumora::ui::settings
