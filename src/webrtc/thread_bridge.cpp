#include "webrtc/thread_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace lumora::webrtc {

void ThreadBridge::post(std::function<void()> fn) {
  std::lock_guard lock(_mutex);
  if (_context) QMetaObject::invokeMethod(_context, std::move(fn), Qt::QueuedConnection);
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
