#include "ui/select/connection_timer.h"

namespace lumora::ui {

ConnectionTimer& ConnectionTimer::instance() {
  static ConnectionTimer* timer = new ConnectionTimer();  // lives to the end of the process
  return *timer;
}

ConnectionTimer::ConnectionTimer() {
  _timer.setInterval(std::chrono::seconds(1));
  QObject::connect(&_timer, &QTimer::timeout, [this] { _tick(); });
}

void ConnectionTimer::startConnectionTimeoutTimer(std::function<void()> callback) {
  stopConnectionTimeoutTimer();
  _callback = std::move(callback);
  _ticks = 0;
  _paused = false;
  _timer.start();
}

void ConnectionTimer::stopConnectionTimeoutTimer() {
  _timer.stop();
  _paused = false;
}

void ConnectionTimer::pause() {
  if (!_timer.isActive()) return;
  _timer.stop();
  _paused = true;
}

void ConnectionTimer::resume() {
  if (!std::exchange(_paused, false)) return;
  _timer.start();
}

void ConnectionTimer::_tick() {
  if (++_ticks < timeoutTicks) return;
  _timer.stop();
  // The callback may start the timer again; it runs from a copy.
  auto callback = std::exchange(_callback, nullptr);
  if (callback) callback();
}

}  // namespace lumora::ui
