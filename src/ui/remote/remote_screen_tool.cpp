#include "ui/remote/remote_screen_tool.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>

#include <utility>

#include "l10n/catalogue.h"
#include "ui/widgets/icons.h"

namespace lumora::ui {

FocusIconButton::FocusIconButton(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  // Fingers are the button's own, as the mouse is.
  setAttribute(Qt::WA_AcceptTouchEvents);
  _updateSize();
}

void FocusIconButton::setInert(bool inert) {
  _inert = inert;
  setAttribute(Qt::WA_TransparentForMouseEvents, inert);
  setFocusPolicy(inert ? Qt::NoFocus : Qt::StrongFocus);
}

void FocusIconButton::setGlyph(char16_t glyph, bool mirrored) {
  _glyph = glyph;
  _mirrored = mirrored;
  update();
}

void FocusIconButton::setEmpty(bool empty) {
  _empty = empty;
  update();
}

void FocusIconButton::_updateSize() {
  const int side = (hasFocus() ? focusedIconSize : iconSize) + 2 * padding;
  setFixedSize(side, side);
}

void FocusIconButton::paintEvent(QPaintEvent*) {
  if (_empty) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(boxColor));
  painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
  const int icon = width() - 2 * padding;
  painter.setFont(icons::font(icon));
  painter.setPen(Qt::white);
  if (_mirrored) {
    painter.translate(width(), 0);
    painter.scale(-1, 1);
  }
  painter.drawText(QRect(padding, padding, icon, icon), Qt::AlignCenter, icons::glyph(_glyph));
}

void FocusIconButton::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  _updateSize();
  update();
}

void FocusIconButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  _updateSize();
  update();
}

void FocusIconButton::keyReleaseEvent(QKeyEvent* event) {
  const int key = event->key();
  if (!event->isAutoRepeat() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select)) {
    event->accept();
    _run();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void FocusIconButton::mousePressEvent(QMouseEvent* event) {
  // Taken whatever the button: a right or middle click on the button is no touch on
  // the picture below.
  event->accept();
  if (event->button() == Qt::LeftButton) pressAt(event->position());
}

void FocusIconButton::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (event->buttons() & Qt::LeftButton) moveTo(event->position());
}

void FocusIconButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::LeftButton) releaseAt(event->position());
}

bool FocusIconButton::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      // Accepted, so that the contact stays here and the view below never sees it.
      event->accept();
      for (const QEventPoint& point : static_cast<QTouchEvent*>(event)->points()) {
        if (!_finger && point.state() == QEventPoint::Pressed) {
          _finger = point.id();
          pressAt(point.position());
        } else if (_finger == point.id()) {
          if (point.state() == QEventPoint::Released) {
            _finger.reset();
            releaseAt(point.position());
          } else if (point.state() == QEventPoint::Updated) {
            moveTo(point.position());
          }
        }
      }
      return true;
    }
    case QEvent::TouchCancel:
      event->accept();
      if (std::exchange(_finger, std::nullopt)) cancelPress();
      return true;
    default: return QWidget::event(event);
  }
}

void FocusIconButton::pressAt(QPointF) {
  setFocus(Qt::MouseFocusReason);
  _clickPending = true;
}

void FocusIconButton::moveTo(QPointF) {}

void FocusIconButton::releaseAt(QPointF position) {
  const bool click = std::exchange(_clickPending, false) && rect().contains(position.toPoint());
  if (click) _run();
}

void FocusIconButton::cancelPress() { _clickPending = false; }

void FocusIconButton::_run() {
  if (_inert) return;
  // The action may end the screen this button is on: run it from a copy.
  auto run = action;
  if (run) run();
}

RemoteScreenTool::RemoteScreenTool(QWidget* host) : FocusIconButton(host) {
  setObjectName(QStringLiteral("RemoteScreenTool"));
  setAccessibleName(l10n::S::current().moderator_exit());
  if (host) host->installEventFilter(this);
  move(_toolPosition);
}

void RemoteScreenTool::placeAtDefault() {
  if (!parentWidget()) return;
  _setToolPosition(QPoint(parentWidget()->width() - width() - edgeMargin, edgeMargin));
}

void RemoteScreenTool::_setToolPosition(QPoint position) {
  _toolPosition = position;
  move(position);
}

bool RemoteScreenTool::eventFilter(QObject* watched, QEvent* event) {
  // Each new size of the window lays the tool out afresh, at its default place.
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    _endDrag();
    _laidOut = true;
    placeAtDefault();
  }
  return FocusIconButton::eventFilter(watched, event);
}

void RemoteScreenTool::showEvent(QShowEvent* event) {
  FocusIconButton::showEvent(event);
  // The first layout places the tool once its own size and the window's are known.
  if (!_laidOut) {
    _laidOut = true;
    placeAtDefault();
  }
}

void RemoteScreenTool::pressAt(QPointF position) {
  FocusIconButton::pressAt(position);
  _pressAt = mapToParent(position);
  _grabOffset = position;
}

void RemoteScreenTool::moveTo(QPointF position) {
  if (!parentWidget()) return;
  const QPointF at = mapToParent(position);
  if (!_copy) {
    if (!_clickPending || (at - _pressAt).manhattanLength() < QApplication::startDragDistance()) return;
    // The drag begins: the place stays empty and a copy follows the pointer.
    _clickPending = false;
    _copy = new FocusIconButton(parentWidget());
    _copy->setObjectName(QStringLiteral("RemoteScreenToolDragCopy"));
    _copy->setInert(true);
    _copy->setFixedSize(size());
    _copy->show();
    _copy->raise();
    setEmpty(true);
  }
  _copy->move((at - _grabOffset).toPoint());
}

void RemoteScreenTool::releaseAt(QPointF position) {
  if (_copy) {
    // Wherever the drag ends, even beyond the window's edge, the button stays there.
    const QPoint dropped = _copy->pos();
    _endDrag();
    _setToolPosition(dropped);
    return;
  }
  FocusIconButton::releaseAt(position);
}

void RemoteScreenTool::cancelPress() {
  FocusIconButton::cancelPress();
  _endDrag();
}

void RemoteScreenTool::_endDrag() {
  // The copy takes no input, so it is never inside one of its own handlers here.
  delete _copy.data();
  _copy = nullptr;
  setEmpty(false);
}

}  // namespace lumora::ui
