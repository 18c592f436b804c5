#include "webrtc/internal/qt_thread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <mutex>

namespace lumora::webrtc::internal {

namespace {
// Taken by the poster and again before running: orders everything the posting
// thread wrote before the hand-off. Qt's queue does that too, but ThreadSanitizer
// cannot see it through Qt's uninstrumented locks.
std::mutex handOff;
}  // namespace

void postToQt(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !fn) return;
  std::lock_guard lock(handOff);
  QMetaObject::invokeMethod(
      app,
      [fn = std::move(fn)] {
        { std::lock_guard sync(handOff); }
        try {
          fn();
        } catch (const std::exception& e) {
          qWarning().noquote() << "Unhandled error in a WebRTC engine event:" << e.what();
        } catch (...) {
          qWarning().noquote() << "Unhandled error in a WebRTC engine event";
        }
      },
      Qt::QueuedConnection);
}

bool onQtThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace lumora::webrtc::internal
