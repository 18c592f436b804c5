#pragma once

#include <QAbstractButton>
#include <QColor>

namespace lumora::ui {

// A link-like control: an icon-font glyph followed by a text, both in one colour.
class IconTextButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconTextButton(char16_t glyph, int iconPixels, QWidget* parent = nullptr);

  void setColor(const QColor& color);
  void setTextPixels(int pixels);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QFont textFont() const;

  char16_t _glyph;
  int _iconPixels;
  int _textPixels = 14;
  QColor _color = Qt::white;
};

}  // namespace lumora::ui
