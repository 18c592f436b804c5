#include "webrtc/thread_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace lumora::webrtc {

void ThreadBridge::post(std::function<void()> fn) {
  std::lock_guard lock(_mutex);
  if (!_context) return;
  // Taking the mutex again before running orders everything the posting thread
  // wrote before the hand-off; Qt's queue does that too, but ThreadSanitizer
  // cannot see it through Qt's uninstrumented locks.
  QMetaObject::invokeMethod(
      _context,
      [this, fn = std::move(fn)] {
        { std::lock_guard handOff(_mutex); }
        fn();
      },
      Qt::QueuedConnection);
}

void ThreadBridge::detach() {
  std::lock_guard lock(_mutex);
  _context = nullptr;
}

QtThreadGuard::QtThreadGuard()
    : _context(std::make_unique<QObject>()), _bridge(std::make_shared<ThreadBridge>(_context.get())) {
  // Wrappers of engine objects may be made on a GStreamer thread; their events
  // still belong to the Qt thread.
  if (auto* app = QCoreApplication::instance(); app && _context->thread() != app->thread()) _context->moveToThread(app->thread());
}

QtThreadGuard::~QtThreadGuard() {
  _bridge->detach();
  // Deleting the context discards the events still queued for it.
}

}  // namespace lumora::webrtc
