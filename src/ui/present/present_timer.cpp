/*
 * Adds up hours, minutes and seconds on a repeating QTimer and paints them as a row of numbers and
 * unit words. Each tick asks the running callback, carries full units over, then refreshes the
 * accessible name and the picture. The row comes from items() alone: the accessible text, the
 * measured width and the painting walk it, so they agree on content and order. The unit words are
 * cached by retranslate(), which the constructor runs once; the owner has to run it again when the
 * language changes.
 */
#include "ui/present/present_timer.h"

#include <QPainter>
#include <QTimer>

#include "l10n/catalogue.h"
#include "ui/widgets/text_font.h"

namespace lumora::ui::present {

namespace {
// Pads to two digits but never cuts: 5 gives "05" and 100 gives "100".
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
// Left and right of the spread-out row, so a wide translation still has air at its ends.
constexpr int kMinimumGap = 4;
}  // namespace

PresentTimer::PresentTimer(std::function<bool()> running, QWidget* parent)
    : QWidget(parent), _running(std::move(running)), _timer(new QTimer(this)) {
  setObjectName(QStringLiteral("presentTimer"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The timer is this display's child: it stops when the screen and its display go away.
  _timer->setInterval(1000);
  connect(_timer, &QTimer::timeout, this, &PresentTimer::tick);
  _timer->start();
  retranslate();
}

void PresentTimer::tick() {
  // An empty callback counts as not running.
  if (_running && _running()) ++_seconds;
  if (_seconds == 60) {
    _seconds = 0;
    ++_minutes;
  }
  // Tested after the seconds have carried, so 00:59:59 becomes 01:00:00 within one tick.
  if (_minutes == 60) {
    _minutes = 0;
    ++_hours;
  }
  setAccessibleName(displayText());
  update();
  // Three-digit hours make the row wider.
  if (_seconds == 0 && _minutes == 0) updateGeometry();
}

void PresentTimer::retranslate() {
  const l10n::S& s = l10n::S::current();
  _hourUnit = s.present_time_unit_hour();
  _minuteUnit = s.present_time_unit_min();
  _secondUnit = s.present_time_unit_sec();
  setAccessibleName(displayText());
  updateGeometry();
  update();
}

std::vector<PresentTimer::Item> PresentTimer::items() const {
  const QString colon = QStringLiteral(":");
  return {{twoDigits(_hours), true},   {_hourUnit, false},   {colon, true},
          {twoDigits(_minutes), true}, {_minuteUnit, false}, {colon, true},
          {twoDigits(_seconds), true}, {_secondUnit, false}};
}

QString PresentTimer::displayText() const {
  QStringList parts;
  for (const Item& item : items()) parts << item.text;
  return parts.join(u' ');
}

int PresentTimer::contentWidth() const {
  const QFontMetrics numbers(textFont(kNumberSize));
  const QFontMetrics units(textFont(kUnitSize));
  int width = 0;
  for (const Item& item : items()) width += (item.number ? numbers : units).horizontalAdvance(item.text);
  return width;
}

QSize PresentTimer::sizeHint() const {
  const QFontMetrics numbers(textFont(kNumberSize));
  // Must equal the number of entries items() returns. Eight parts have nine gaps, so the row needs
  // at least 9 * 4 = 36 pixels besides its text.
  const int items = 8;
  return QSize(qMax(kWidth, contentWidth() + (items + 1) * kMinimumGap), numbers.height());
}

void PresentTimer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(Qt::white);
  const QFont numberFont = textFont(kNumberSize);
  const QFont unitFont = textFont(kUnitSize);
  const QFontMetrics numbers(numberFont);
  const QFontMetrics units(unitFont);
  const std::vector<Item> row = items();
  // Evenly spread: the same space before, between and after the eight parts, all
  // standing on one baseline.
  const qreal gap = qMax<qreal>(kMinimumGap, qreal(width() - contentWidth()) / qreal(row.size() + 1));
  // At the hinted height the first term is 0 and the baseline is simply the number font's ascent.
  const int baseline = (height() - numbers.height()) / 2 + numbers.ascent();
  qreal x = gap;
  for (const Item& item : row) {
    painter.setFont(item.number ? numberFont : unitFont);
    painter.drawText(QPointF(x, baseline), item.text);
    x += (item.number ? numbers : units).horizontalAdvance(item.text) + gap;
  }
}

}  // namespace lumora::ui::present
