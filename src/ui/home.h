#pragma once

#include <QWidget>

namespace lumora::ui {

// The one page: a dark background with the screen of the current view state in its centre.
class Home : public QWidget {
  Q_OBJECT
 public:
  explicit Home(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumora::ui
