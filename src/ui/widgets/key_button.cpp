/*
 * Adds Enter handling, hover tracking and a remembered focus reason to the plain Qt button. The
 * event handlers only record state and pass the event on, and subclasses read it back while
 * painting.
 */
#include "ui/widgets/key_button.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>

namespace lumora::ui {

KeyButton::KeyButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void KeyButton::keyPressEvent(QKeyEvent* event) {
  // The number pad's Enter carries the keypad modifier; Ctrl+Enter and the like stay free for shortcuts.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // The event stays accepted, so the same Enter does not travel on to a parent widget.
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

void KeyButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

bool KeyButton::showsFocus() const {
  // setFocus() without an argument reports OtherFocusReason, so focus set that way draws no
  // outline. Remaining reasons do, including the window becoming active again.
  return hasFocus() && _focusReason != Qt::MouseFocusReason && _focusReason != Qt::OtherFocusReason;
}

}  // namespace lumora::ui
