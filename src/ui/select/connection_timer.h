#pragma once

// The time the user has to pick what to share: one timer for the whole process,
// ticking once a second and giving up at the 30th tick.

#include <QTimer>

#include <chrono>
#include <functional>

namespace lumora::ui {

class ConnectionTimer {
 public:
  static constexpr int timeoutTicks = 30;

  static ConnectionTimer& instance();

  // Stops a running timer, then starts ticking; at the 30th tick the timer stops
  // and runs callback once.
  void startConnectionTimeoutTimer(std::function<void()> callback);
  void stopConnectionTimeoutTimer();
  // Holds the count while the desktop's own source dialog is open, and goes on from it.
  void pause();
  void resume();
  bool isPaused() const { return _paused; }

  bool isActive() const { return _timer.isActive(); }
  int ticks() const { return _ticks; }
  // One second in the app; tests shorten it.
  void setTickInterval(std::chrono::milliseconds interval) { _timer.setInterval(interval); }

 private:
  ConnectionTimer();
  void _tick();

  QTimer _timer;
  int _ticks = 0;
  bool _paused = false;
  std::function<void()> _callback;
};

}  // namespace lumora::ui
