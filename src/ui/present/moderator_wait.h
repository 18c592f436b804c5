#pragma once

// Waiting until the moderator lets this user present; the only way out is EXIT,
// which ends the session.

#include <QWidget>

class QLabel;

namespace lumora::ui {
class PillButton;
class UiContext;
}  // namespace lumora::ui

namespace lumora::ui::present {

class ModeratorWait : public QWidget {
  Q_OBJECT
 public:
  explicit ModeratorWait(UiContext& context, QWidget* parent = nullptr);

  static constexpr int kColumnWidth = 300;
  static constexpr int kTextTop = 32;
  static constexpr int kButtonGap = 20;

 private:
  void retranslate();
  UiContext& _context;
  QLabel* _text;
  PillButton* _exit;
};

}  // namespace lumora::ui::present
