/*
 * Shows a list of codes over a window, placed relative to an anchor widget, and reports what the
 * user does with it. The overlay covers the whole window so that a press beside the list closes
 * it, while the keyboard focus stays where it was: keys are picked up through an event filter on
 * the key source. A row tells a click from a sideways drag and raises picked or, after sliding
 * out, dismissed; the overlay turns these into signals that carry the code. It removes a dismissed
 * row itself but leaves its own closing to the owner.
 */
#include "ui/connect/history_overlay.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/widgets/icons.h"

namespace lumora::ui {
namespace {
// A drag shorter than this is still a click.
constexpr qreal kDragSlop = 8;
// Share of the row's width a drag must pass to swipe the row away.
constexpr qreal kDismissShare = 0.4;
}  // namespace

HistoryRow::HistoryRow(QString code, QWidget* parent) : QWidget(parent), _code(std::move(code)) {
  setObjectName(QStringLiteral("historyRow"));
  // The overlay multiplies this height by the number of codes to size its list, so a row must not
  // grow or shrink.
  setFixedHeight(kHeight);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(_code);
}

void HistoryRow::setHighlighted(bool highlighted) {
  _highlighted = highlighted;
  update();
}

void HistoryRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // While the row is displaced, red fills the whole widget and the content is painted over it,
  // shifted by _offset. At 50 the content starts at x = 50 and leaves 50 red pixels on the left,
  // which is why a positive offset puts the glyph on that side.
  if (_offset != 0) {
    painter.fillRect(rect(), QColor(0xFFE53935));
    painter.setPen(Qt::white);
    painter.setFont(icons::font(22));
    const QRect side = _offset > 0 ? QRect(0, 0, 56, height()) : QRect(width() - 56, 0, 56, height());
    painter.drawText(side, Qt::AlignCenter, icons::glyph(icons::close));
  }
  const QRectF content = QRectF(rect()).translated(_offset, 0);
  painter.fillRect(content, _highlighted ? QColor(0xFFE8EEFC) : QColor(Qt::white));
  painter.setPen(QColor(0xFFE0E0E0));
  // The bottom of a QRectF is the outer edge, so half a pixel up centres the line in the row's
  // last line of pixels.
  painter.drawLine(content.bottomLeft() + QPointF(0, -0.5), content.bottomRight() + QPointF(0, -0.5));
  QFont font = this->font();
  font.setPixelSize(16);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(content.adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter, _code);
}

void HistoryRow::mousePressEvent(QMouseEvent* event) {
  // A press during a slide is ignored: the animation and the drag would both write _offset, and a
  // row on its way out could be picked.
  if (event->button() != Qt::LeftButton || (_slide && _slide->state() == QAbstractAnimation::Running)) return;
  _pressed = true;
  _dragging = false;
  _pressAt = event->position();
}

void HistoryRow::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed) return;
  const qreal dx = event->position().x() - _pressAt.x();
  // The slop counts only until the drag begins. Pressed at x = 100, a move to 105 does nothing and
  // one to 109 starts a drag with offset 9; going back to 102 gives offset 2, and the release is
  // still no click.
  if (!_dragging && std::abs(dx) < kDragSlop) return;
  _dragging = true;
  _offset = dx;
  update();
}

void HistoryRow::mouseReleaseEvent(QMouseEvent* event) {
  if (!_pressed || event->button() != Qt::LeftButton) return;
  _pressed = false;
  if (!_dragging) {
    // Releasing outside the row cancels the click.
    if (rect().contains(event->position().toPoint())) emit picked();
    return;
  }
  _dragging = false;
  // In a row 300 wide the limit is 120: released at 130 it slides out to 300, at -130 to -300, and
  // at 110 it returns to 0.
  if (std::abs(_offset) >= width() * kDismissShare)
    slideTo(_offset > 0 ? width() : -width(), true);
  else
    slideTo(0, false);
}

// Animates from wherever the drag left the row, so it does not jump. One animation object, owned
// by the row, serves all slides.
void HistoryRow::slideTo(qreal target, bool dismiss) {
  if (!_slide) {
    _slide = new QVariantAnimation(this);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      _offset = value.toReal();
      update();
    });
  }
  _slide->stop();
  // Drops the connection an earlier slide may have made, so that a slide back to 0 cannot raise
  // dismissed and a slide out raises it once.
  disconnect(_slide, &QVariantAnimation::finished, this, nullptr);
  _slide->setStartValue(_offset);
  _slide->setEndValue(target);
  _slide->setDuration(150);
  if (dismiss) connect(_slide, &QVariantAnimation::finished, this, &HistoryRow::dismissed);
  _slide->start();
}

HistoryOverlay::HistoryOverlay(QWidget* window, QWidget* anchor, QWidget* keySource, const QStringList& codes)
    : QWidget(window), _anchor(anchor), _keySource(keySource) {
  setObjectName(QStringLiteral("historyOverlay"));
  setAttribute(Qt::WA_NoSystemBackground);
  // Neither the overlay nor the list takes the focus, so the user can go on typing while the list
  // is open.
  setFocusPolicy(Qt::NoFocus);

  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("historyList"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setWidgetResizable(true);
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setStyleSheet(
      QStringLiteral("QScrollArea { background: white; }"
                     "QScrollBar:vertical { background: white; width: 6px; margin: 2px; }"
                     "QScrollBar::handle:vertical { background: #BDBDBD; border-radius: 1px; min-height: 24px; }"
                     "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                     "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
  auto* shadow = new QGraphicsDropShadowEffect(_scroll);
  shadow->setBlurRadius(16);
  shadow->setOffset(0, 4);
  shadow->setColor(QColor(0, 0, 0, 120));
  _scroll->setGraphicsEffect(shadow);
  auto* content = new QWidget;
  content->setStyleSheet(QStringLiteral("background: white;"));
  _rowsLayout = new QVBoxLayout(content);
  _rowsLayout->setContentsMargins(0, 0, 0, 0);
  _rowsLayout->setSpacing(0);
  for (const QString& code : codes) {
    auto* row = new HistoryRow(code, content);
    _rowsLayout->addWidget(row);
    // The code is captured by value, because the codes argument is gone when the signal comes.
    connect(row, &HistoryRow::picked, this, [this, code] { emit picked(code); });
    connect(row, &HistoryRow::dismissed, this, [this, row, code] {
      // Out of the layout first, so rows() no longer returns it when swipedAway is raised. The
      // deletion is deferred because the row is still emitting dismissed at this point.
      _rowsLayout->removeWidget(row);
      row->hide();
      row->deleteLater();
      emit swipedAway(code);
    });
  }
  // Takes up the space that removed rows leave, since the box keeps its size; the remaining rows
  // stay together at the top.
  _rowsLayout->addStretch(1);
  _scroll->setWidget(content);
  const int count = static_cast<int>(codes.size());
  // Up to and including kMaxRowsShown the box is exactly as high as its rows, so three codes give
  // three row heights; beyond that it has a fixed height and scrolls.
  _scroll->setFixedSize(kWidth, count > kMaxRowsShown ? kScrollingHeight : count * HistoryRow::kHeight);

  // The list follows the field: any move or resize on the way up to the window places it again.
  for (QWidget* w = anchor; w; w = w->parentWidget()) {
    w->installEventFilter(this);
    _watched.append(w);
    if (w == window) break;
  }
  // The key source may also be one of the widgets above; Qt keeps a filter object only once per
  // widget, so no event is handled twice.
  if (_keySource) _keySource->installEventFilter(this);
  place();
  // A child added to a window that is already visible stays hidden until shown; raising it puts it
  // above its siblings.
  show();
  raise();
}

HistoryOverlay::~HistoryOverlay() {
  // A watched widget may be destroyed before the overlay; its guarded pointer then reads null and
  // is skipped.
  for (const QPointer<QWidget>& w : _watched)
    if (w) w->removeEventFilter(this);
  if (_keySource) _keySource->removeEventFilter(this);
}

QWidget* HistoryOverlay::listBox() const { return _scroll; }

// Read from the layout each time, so the order is the one on screen and swiped rows are left out.
// The stretch at the end has no widget and is skipped by the cast.
QList<HistoryRow*> HistoryOverlay::rows() const {
  QList<HistoryRow*> rows;
  for (int i = 0; i < _rowsLayout->count(); ++i)
    if (auto* row = qobject_cast<HistoryRow*>(_rowsLayout->itemAt(i)->widget())) rows.append(row);
  return rows;
}

void HistoryOverlay::place() {
  QWidget* window = parentWidget();
  if (!window) return;
  setGeometry(window->rect());
  // The overlay starts at the window's origin, so window coordinates are also valid for its child.
  // Without an anchor the list stays where it was.
  if (_anchor) _scroll->move(_anchor->mapTo(window, QPoint(0, kOffsetY)));
}

void HistoryOverlay::mousePressEvent(QMouseEvent* event) {
  // Clicks on the list box never reach here; anything else only closes the list.
  event->accept();
  emit dismissRequested();
}

void HistoryOverlay::keyPressEvent(QKeyEvent* event) {
  if (!handleKey(event)) QWidget::keyPressEvent(event);
}

void HistoryOverlay::highlight(int index) {
  const QList<HistoryRow*> all = rows();
  // Must come before the clamp, whose upper bound would be -1 for an empty list.
  if (all.isEmpty()) return;
  // The ends do not wrap: with three rows, index 3 becomes 2 and -1 becomes 0.
  _highlighted = std::clamp(index, 0, static_cast<int>(all.size()) - 1);
  for (int i = 0; i < all.size(); ++i) all[i]->setHighlighted(i == _highlighted);
  _scroll->ensureWidgetVisible(all[_highlighted], 0, 0);
}

// True means the key was used up. False lets it go on to the widget it was meant for, as with
// Enter while no row is highlighted.
bool HistoryOverlay::handleKey(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape: emit dismissRequested(); return true;
    case Qt::Key_Down: highlight(_highlighted + 1); return true;
    case Qt::Key_Up: highlight(_highlighted - 1); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const QList<HistoryRow*> all = rows();
      if (_highlighted < 0 || _highlighted >= all.size()) return false;
      emit picked(all[_highlighted]->code());
      return true;
    }
    default: return false;
  }
}

bool HistoryOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _keySource && event->type() == QEvent::KeyPress) {
    // Returning true keeps the key from the key source, so the arrows do not also act there. Moves
    // and resizes are only observed and still reach their widget.
    if (handleKey(static_cast<QKeyEvent*>(event))) return true;
  } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
    place();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace lumora::ui
