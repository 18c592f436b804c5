#pragma once

#include <QWidget>

#include <vector>

class QLabel;

namespace lumora::ui {

class UiContext;

namespace settings {
class LinkRow;
}

// The language page: the interface languages by their own names. A click
// switches every text at once; the page stays.
class Language : public QWidget {
  Q_OBJECT
 public:
  explicit Language(UiContext& context, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setTexts();

  UiContext& _context;
  QLabel* _title;
  std::vector<settings::LinkRow*> _names;
};

}  // namespace lumora::ui
