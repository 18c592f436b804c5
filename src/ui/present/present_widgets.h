#pragma once

// Small painted controls the role, waiting and presenting screens share. They are
// drawn from fonts and SVGs so they stay sharp at any device pixel ratio.

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace lumora::ui::present {

// The app's text font at a logical pixel size.
QFont textFont(int pixelSize, bool bold = false);

// An SVG resource painted into the widget's rectangle, its aspect ratio kept.
class SvgPicture : public QWidget {
  Q_OBJECT
 public:
  SvgPicture(const QString& resource, QSize size, QWidget* parent = nullptr);
  void setResource(const QString& resource);
  const QString& resource() const { return _resource; }
  QSize sizeHint() const override { return _size; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _resource;
  QSize _size;
  QSvgRenderer* _renderer;
};

// A button that Enter and Return press as well as Space, and that shows keyboard
// focus with a blue outline around what it paints.
class KeyButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit KeyButton(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hovered() const { return _hovered; }
  // Focus that came from the keyboard (not from a click) gets the outline.
  bool showsFocus() const;
  void focusInEvent(QFocusEvent* event) override;

 private:
  bool _hovered = false;
  Qt::FocusReason _focusReason = Qt::OtherFocusReason;
};

// A button with fully rounded ends, filled with one colour, with a centred white text.
class PillShapeButton : public KeyButton {
  Q_OBJECT
 public:
  PillShapeButton(QColor fill, QSize size, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor _fill;
  QSize _size;
};

// An icon-font glyph followed by a text, on one line; the row is the button.
class IconTextButton : public KeyButton {
  Q_OBJECT
 public:
  explicit IconTextButton(QWidget* parent = nullptr);
  void setGlyph(char16_t glyph);
  char16_t glyph() const { return _glyph; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  static constexpr int kIconSize = 30;
  static constexpr int kTextSize = 20;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  char16_t _glyph = 0;
};

}  // namespace lumora::ui::present
