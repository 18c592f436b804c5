#pragma once

// The display's screen as received: the picture fitted into the whole window, the
// user's mouse and touch input on it sent back as touches, and above it the exit tool
// with the full-screen button beside it. Hovering over that corner shows how the
// picture arrives. Until a picture arrives it shows a waiting text.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <set>
#include <optional>

#include "ui/remote/picture_painter.h"
#include "ui/remote/remote_screen_session.h"

class QLabel;
class QTimer;

namespace lumora::ui {

class FocusIconButton;
class RemoteScreenTool;
class UiContext;

namespace present {
class ConnectionHealthLabel;
}

class RemoteScreenWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int waitTextPixels = 14;
  // The mouse is one pointer; touch contacts carry the toolkit's own numbers.
  static constexpr int mousePointerId = 0;

  explicit RemoteScreenWidget(UiContext& context, QWidget* parent = nullptr);
  ~RemoteScreenWidget() override;

  // What the view draws and feeds (the controller's remote screen client unless replaced).
  void setSession(std::shared_ptr<RemoteScreenSession> session);

  // Where the picture is drawn, in this widget's coordinates; none while there is no picture.
  std::optional<QRectF> pictureRect() const;
  RemoteScreenTool* tool() const { return _tool; }
  FocusIconButton* fullScreenButton() const { return _fullScreenButton; }
  // The connection line shown while the pointer is over the exit tool's corner.
  QWidget* healthBox() const { return _healthBox; }
  present::ConnectionHealthLabel* healthLabel() const { return _healthLabel; }
  static constexpr int cornerGap = 8;
  static constexpr int maxHealthWidth = 440;

  // The picture fitted into an area with its aspect ratio kept, centred.
  static QRectF containRect(QSizeF picture, QSizeF area);

  // The window full screen and back (F11, a double click on the picture); Escape leaves
  // full screen. Leaving the remote screen leaves full screen too.
  void toggleFullScreen();
  bool isWindowFullScreen() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void _placeCorner();
  void _updateFullScreenButton();
  void _showHealth(bool shown);
  void _refreshHealth();
  void _attach();
  void _pictureChanged();
  void _checkGeometry();
  void _retranslate();
  remote::PointerEvent _pointer(QPointF local, int id) const;

  UiContext& _context;
  std::shared_ptr<RemoteScreenSession> _session;
  QLabel* _waitText = nullptr;
  RemoteScreenTool* _tool = nullptr;
  FocusIconButton* _fullScreenButton = nullptr;
  QWidget* _healthBox = nullptr;
  present::ConnectionHealthLabel* _healthLabel = nullptr;
  QTimer* _healthClock = nullptr;
  QPointer<QWidget> _watchedWindow;
  PicturePainter _painter;
  std::optional<QRectF> _reportedRect;
  bool _mouseDown = false;
  // The touch contacts whose start was sent.
  std::set<int> _contacts;
};

}  // namespace lumora::ui
