#pragma once

// The demo look of the remote screen: a sample picture over the whole window with
// the exit tool above it; the tool leaves demo mode.

#include <QImage>
#include <QWidget>

namespace lumora::ui {

class RemoteScreenTool;
class UiContext;

class RemoteScreenDemo : public QWidget {
  Q_OBJECT
 public:
  static inline const QString picturePath = QStringLiteral(":/assets/images/demo_remote.png");

  explicit RemoteScreenDemo(UiContext& context, QWidget* parent = nullptr);

  RemoteScreenTool* tool() const { return _tool; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage _picture;
  RemoteScreenTool* _tool = nullptr;
};

}  // namespace lumora::ui
