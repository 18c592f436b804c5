#pragma once

#include <QAbstractButton>

namespace lumora::ui {

// A button that Enter and Return press as well as Space, and that knows whether
// the pointer is over it and whether its focus came from the keyboard, so the
// painted buttons can show both.
class KeyButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit KeyButton(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  // The painted buttons size themselves from their font.
  void changeEvent(QEvent* event) override;
  bool hovered() const { return _hovered; }
  // Focus that came from the keyboard (not from a click or from code) gets an outline.
  bool showsFocus() const;

 private:
  bool _hovered = false;
  Qt::FocusReason _focusReason = Qt::OtherFocusReason;
};

}  // namespace lumora::ui
