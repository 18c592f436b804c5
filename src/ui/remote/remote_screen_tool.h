#pragma once

// The floating exit button over the remote screen: a translucent rounded box with
// the exit icon, 25 pixels from the window's top-right corner, which the user can
// drag out of the way.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/widgets/icons.h"

namespace lumora::ui {

// An icon button that grows while it has keyboard focus. A click or a tap focuses it
// and runs the action; so does releasing Enter or Select while it has focus. Every
// press on it, of any mouse button or finger, is its own: none falls through to what
// lies below.
class FocusIconButton : public QWidget {
  Q_OBJECT
 public:
  static constexpr int iconSize = 36;
  static constexpr int focusedIconSize = 44;
  static constexpr int padding = 6;
  static constexpr int cornerRadius = 15;
  static constexpr QRgb boxColor = 0x66898989;

  explicit FocusIconButton(QWidget* parent = nullptr);

  std::function<void()> action;

  // The Material icon drawn; mirrored draws it the other way round.
  void setGlyph(char16_t glyph, bool mirrored = false);
  char16_t glyph() const { return _glyph; }

  // A look-alike that takes no input (the copy that follows a drag).
  void setInert(bool inert);
  // Draws nothing while its copy is being dragged.
  void setEmpty(bool empty);
  bool isEmpty() const { return _empty; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

  // The left mouse button or the first finger, in this widget's coordinates.
  virtual void pressAt(QPointF position);
  virtual void moveTo(QPointF position);
  virtual void releaseAt(QPointF position);
  // The toolkit took the contact away: no click, no drop.
  virtual void cancelPress();

  // A press that became a drag is no click.
  bool _clickPending = false;

 private:
  void _updateSize();
  void _run();

  bool _empty = false;
  bool _inert = false;
  // The exit icon points the other way: the user leaves towards the app.
  char16_t _glyph = icons::exitToApp;
  bool _mirrored = true;
  // The finger that presses the button; other fingers on it are ignored.
  std::optional<int> _finger;
};

class RemoteScreenTool : public FocusIconButton {
  Q_OBJECT
 public:
  static constexpr int edgeMargin = 25;

  // host: the view the tool floats over (it fills the window); the tool follows its size.
  explicit RemoteScreenTool(QWidget* host);

  QPoint toolPosition() const { return _toolPosition; }
  // Back to 25 pixels from the top and right edges of the host.
  void placeAtDefault();
  bool isDragging() const { return _copy != nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void pressAt(QPointF position) override;
  void moveTo(QPointF position) override;
  void releaseAt(QPointF position) override;
  void cancelPress() override;
  void showEvent(QShowEvent* event) override;

 private:
  void _setToolPosition(QPoint position);
  void _endDrag();

  QPoint _toolPosition{0, 0};
  bool _laidOut = false;
  QPointF _pressAt;     // in host coordinates
  QPointF _grabOffset;  // the pressed point inside the button
  QPointer<FocusIconButton> _copy;
};

}  // namespace lumora::ui
