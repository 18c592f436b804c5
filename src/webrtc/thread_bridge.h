#pragma once

// Carries work from GStreamer's threads to the Qt thread. Every engine callback
// goes through one of these exactly once; code above the adaptor therefore runs
// on the Qt thread only and never locks.

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace lumora::webrtc {

class ThreadBridge {
 public:
  explicit ThreadBridge(QObject* context) : _context(context) {}

  // Any thread. Queues fn on the context's thread; does nothing once detached.
  void post(std::function<void()> fn);

  // Qt thread, before the context goes away: later posts are dropped, and the
  // context's pending events die with it.
  void detach();

 private:
  std::mutex _mutex;
  QObject* _context;
};

// A context object plus its bridge; owners keep one as a member and hand
// bridge() to every GStreamer callback they connect.
class QtThreadGuard {
 public:
  QtThreadGuard();
  ~QtThreadGuard();
  QtThreadGuard(const QtThreadGuard&) = delete;
  QtThreadGuard& operator=(const QtThreadGuard&) = delete;

  const std::shared_ptr<ThreadBridge>& bridge() const { return _bridge; }
  QObject* context() const { return _context.get(); }
  void post(std::function<void()> fn) const { _bridge->post(std::move(fn)); }

 private:
  std::unique_ptr<QObject> _context;
  std::shared_ptr<ThreadBridge> _bridge;
};

}  // namespace lumora::webrtc
