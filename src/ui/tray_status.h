#pragma once

// The app in the desktop's tray while it is connected to a display, for a presenter
// whose window is behind the slides: its picture tells connected / presenting / paused /
// receiving, its tooltip the display and the time elapsed, and its menu holds the
// presenting screen's own controls (Pause or Resume, Stop presenting, Touchback), Show
// window and, while receiving, Leave. Each menu entry presses the screen's own control,
// so both do exactly the same and stay in step. Where the desktop has no tray nothing
// of it shows.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace lumora::ui {

class UiContext;

class TrayStatus : public QObject {
  Q_OBJECT
 public:
  enum class State { hidden, connected, presenting, paused, receiving };

  // currentScreen: the screen the window shows now; window: what Show window raises.
  TrayStatus(UiContext& context, std::function<QWidget*()> currentScreen, QWidget* window);
  ~TrayStatus() override;

  State state() const { return _state; }
  QString toolTip() const;
  QMenu* menu() const { return _menu.get(); }
  QAction* pauseAction() const { return _pause; }
  QAction* stopAction() const { return _stop; }
  QAction* touchBackAction() const { return _touchBack; }
  QAction* showWindowAction() const { return _showWindow; }
  QAction* leaveAction() const { return _leave; }

  // Reads the screen and the session again (also every second, for the time).
  void refresh();

 private:
  void _retranslate();
  // The screen the window shows now (none before the first).
  QWidget* screenNow() const;

  UiContext& _context;
  std::function<QWidget*()> _currentScreen;
  QPointer<QWidget> _window;
  std::unique_ptr<QMenu> _menu;
  std::unique_ptr<QSystemTrayIcon> _icon;
  QAction* _pause = nullptr;
  QAction* _stop = nullptr;
  QAction* _touchBack = nullptr;
  QAction* _showWindow = nullptr;
  QAction* _leave = nullptr;
  QTimer* _clock = nullptr;
  State _state = State::hidden;
};

}  // namespace lumora::ui
