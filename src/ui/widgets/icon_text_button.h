#pragma once

#include <QColor>

#include "ui/widgets/key_button.h"

namespace lumora::ui {

// An icon-font glyph followed by a text on one line, both in one colour; the row
// is the button.
class IconTextButton : public KeyButton {
  Q_OBJECT
 public:
  enum class Style {
    // Tab focus only, a dotted outline while focused, a darker colour while pressed.
    link,
    // Click or Tab focus, a blue outline only for keyboard focus, a light backing
    // under the pointer and while pressed; roomier padding.
    row,
  };

  IconTextButton(char16_t glyph, int iconPixels, QWidget* parent = nullptr);

  void setStyle(Style style);
  void setGlyph(char16_t glyph);
  char16_t glyph() const { return _glyph; }
  void setColor(const QColor& color);
  void setTextPixels(int pixels);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont textFont() const;

  Style _style = Style::link;
  char16_t _glyph;
  int _iconPixels;
  int _textPixels = 14;
  int _gap = 6;
  int _padding = 4;
  QColor _color = Qt::white;
};

}  // namespace lumora::ui
