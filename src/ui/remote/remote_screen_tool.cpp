#include "ui/remote/remote_screen_tool.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "l10n/catalogue.h"
#include "ui/widgets/icons.h"

namespace lumora::ui {

FocusIconButton::FocusIconButton(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  _updateSize();
}

void FocusIconButton::setInert(bool inert) {
  _inert = inert;
  setAttribute(Qt::WA_TransparentForMouseEvents, inert);
  setFocusPolicy(inert ? Qt::NoFocus : Qt::StrongFocus);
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
  // The exit icon points the other way: the user leaves towards the app.
  painter.translate(width(), 0);
  painter.scale(-1, 1);
  painter.drawText(QRect(padding, padding, icon, icon), Qt::AlignCenter, icons::glyph(icons::exitToApp));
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
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  setFocus(Qt::MouseFocusReason);
  _clickPending = true;
  event->accept();
}

void FocusIconButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const bool click = std::exchange(_clickPending, false) && rect().contains(event->position().toPoint());
  event->accept();
  if (click) _run();
}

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

void RemoteScreenTool::mousePressEvent(QMouseEvent* event) {
  FocusIconButton::mousePressEvent(event);
  if (!event->isAccepted()) return;
  _pressAt = mapToParent(event->position());
  _grabOffset = event->position();
}

void RemoteScreenTool::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !parentWidget()) {
    event->ignore();
    return;
  }
  const QPointF at = mapToParent(event->position());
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
  event->accept();
}

void RemoteScreenTool::mouseReleaseEvent(QMouseEvent* event) {
  if (_copy && event->button() == Qt::LeftButton) {
    // Wherever the drag ends, even beyond the window's edge, the button stays there.
    const QPoint dropped = _copy->pos();
    _endDrag();
    _setToolPosition(dropped);
    event->accept();
    return;
  }
  FocusIconButton::mouseReleaseEvent(event);
}

void RemoteScreenTool::_endDrag() {
  // The copy takes no input, so it is never inside one of its own handlers here.
  delete _copy.data();
  _copy = nullptr;
  setEmpty(false);
}

}  // namespace lumora::ui
