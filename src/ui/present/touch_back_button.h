#pragma once

// The Touchback row of the presenting screens: lets the display's touches act on
// this computer while switched on.

#include <QWidget>

#include <functional>

#include "ui/widgets/key_button.h"

class QLabel;
class QSvgRenderer;

namespace lumora::ui {
class UiContext;
}

namespace lumora::ui::present {

// The glyph and text sizes of the presenting controls' rows.
inline constexpr int kControlIconPixels = 30;
inline constexpr int kControlTextPixels = 20;

// The on/off switch, drawn from the two switch pictures.
class SwitchImageButton : public KeyButton {
  Q_OBJECT
 public:
  explicit SwitchImageButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(kWidth + 4, kHeight + 4); }
  QString picture() const;

  static constexpr int kWidth = 44;
  static constexpr int kHeight = 24;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSvgRenderer* _on;
  QSvgRenderer* _off;
};

class TouchBackButton : public QWidget {
  Q_OBJECT
 public:
  TouchBackButton(UiContext& context, bool initialValue, std::function<void(bool)> onChanged,
                  QWidget* parent = nullptr);
  bool value() const { return _value; }
  // Shows a value decided elsewhere (the desktop's answer), without reporting it back.
  void setValue(bool value);
  SwitchImageButton* switchButton() const { return _switch; }

 private:
  void flip();
  void retranslate();

  std::function<void(bool)> _onChanged;
  bool _value;
  QLabel* _text;
  SwitchImageButton* _switch;
};

}  // namespace lumora::ui::present
