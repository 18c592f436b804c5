#pragma once

// The role choice after the display has reported its status: receive the
// display's screen or share this computer's screen. The demo mode shows the same
// tiles without a display.

#include <QWidget>

#include "ui/widgets/key_button.h"

namespace lumora::ui {
class SvgImage;
class UiContext;
}  // namespace lumora::ui

namespace lumora::ui::present {

// One tile: a picture inside an outlined box with its text underneath; the whole
// tile is the button.
class RoleTile : public KeyButton {
  Q_OBJECT
 public:
  explicit RoleTile(const QString& picture, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  static constexpr int kPictureSize = 120;
  static constexpr int kInnerMargin = 36;
  static constexpr int kBoxSize = kPictureSize + 2 * kInnerMargin;
  static constexpr int kTextGap = 12;
  static constexpr int kTextSize = 16;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect textRect(int width) const;
  SvgImage* _picture;
};

// The two tiles side by side; what a choice does is the owner's.
class RoleChoice : public QWidget {
  Q_OBJECT
 public:
  explicit RoleChoice(UiContext& context, QWidget* parent = nullptr);
  RoleTile* receiveTile() const { return _receive; }
  RoleTile* shareTile() const { return _share; }

  static constexpr int kTileGap = 10;

 signals:
  void receiveChosen();
  void shareChosen();

 private:
  void retranslate();
  RoleTile* _receive;
  RoleTile* _share;
};

class PresentSelectRole : public QWidget {
  Q_OBJECT
 public:
  explicit PresentSelectRole(UiContext& context, QWidget* parent = nullptr);

 private:
  void receive();
  void share();
  UiContext& _context;
  // One action per screen: the display's answer to the first may take a while.
  bool _chosen = false;
};

// The role choice of the demo mode: no display, the tiles lead to the demo screens.
class PresentSelectRoleDemo : public QWidget {
  Q_OBJECT
 public:
  explicit PresentSelectRoleDemo(UiContext& context, QWidget* parent = nullptr);
};

}  // namespace lumora::ui::present
