#pragma once

// The presenting screens: the elapsed time, Pause/Resume, Stop presenting and,
// when the shared source allows it, the Touchback switch. A new screen is made for
// every notification, so its flag and its count start over each time.

#include <QKeySequence>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace lumora::ui {
class IconTextButton;
class UiContext;
}  // namespace lumora::ui

namespace lumora::ui::present {

class ConnectionHealthLabel;
class PresentTimer;
class TouchBackButton;

// The layout and the running flag shared by the real and the demo screens.
class PresentingScreen : public QWidget {
  Q_OBJECT
 public:
  bool running() const { return _running; }
  PresentTimer* presentTimer() const { return _timer; }
  IconTextButton* pauseButton() const { return _pause; }
  IconTextButton* stopButton() const { return _stop; }

  // The keys of Pause/Resume and of Stop presenting (shown in their tooltips).
  static QKeySequence pauseKeys();
  static QKeySequence stopKeys();

  static constexpr int kControlsMargin = 38;
  static constexpr int kStopGap = 20;

 protected:
  PresentingScreen(UiContext& context, QWidget* parent);
  // A row below Stop presenting.
  void addControl(QWidget* control);
  // A line between the timer and the controls.
  void addBelowTimer(QWidget* line);
  // After the flag flipped by a Pause/Resume click.
  virtual void runningChanged(bool running) = 0;
  virtual void stop() = 0;

  UiContext& _context;

 private:
  void togglePause();
  void retranslate();
  void showRunning();

  bool _running = true;
  QLabel* _title;
  PresentTimer* _timer;
  QVBoxLayout* _column = nullptr;
  IconTextButton* _pause;
  IconTextButton* _stop;
  QVBoxLayout* _controls;
};

// Presenting to a display: pause and resume reach the display, and touches from it
// may be switched on.
class PresentStartScreen : public PresentingScreen {
  Q_OBJECT
 public:
  TouchBackButton* touchBackButton() const { return _touchBack; }
  ConnectionHealthLabel* healthLine() const { return _health; }

 protected:
  PresentStartScreen(UiContext& context, QWidget* parent);
  void runningChanged(bool running) override;

 private:
  TouchBackButton* _touchBack = nullptr;
  ConnectionHealthLabel* _health = nullptr;
};

// A display without a moderator: Stop ends the session.
class PresentPresentStart final : public PresentStartScreen {
  Q_OBJECT
 public:
  explicit PresentPresentStart(UiContext& context, QWidget* parent = nullptr);

 protected:
  void stop() override;
};

// A moderated display: Stop keeps the channel and waits for the moderator again.
class ModeratorPresentStart final : public PresentStartScreen {
  Q_OBJECT
 public:
  explicit ModeratorPresentStart(UiContext& context, QWidget* parent = nullptr);

 protected:
  void stop() override;
};

// The demo's presenting screen: pausing only stops its own count, and Stop leaves
// the demo mode.
class PresentPresentStartDemo final : public PresentingScreen {
  Q_OBJECT
 public:
  explicit PresentPresentStartDemo(UiContext& context, QWidget* parent = nullptr);

 protected:
  void runningChanged(bool) override {}
  void stop() override;
};

}  // namespace lumora::ui::present
