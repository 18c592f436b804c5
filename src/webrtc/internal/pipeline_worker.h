#pragma once

// A serial worker for the GStreamer calls that wait for streaming, ICE or DTLS
// threads (state changes to NULL, taking bins out of a playing pipeline). They run
// here in the order they were posted, never on the Qt thread, which therefore never
// waits for an engine thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace lumora::webrtc::internal {

class PipelineWorker : public std::enable_shared_from_this<PipelineWorker> {
 public:
  static std::shared_ptr<PipelineWorker> create(std::string threadName);
  ~PipelineWorker();

  // Any thread. Runs fn on the worker after everything posted before it. Ignored
  // once finish() has been called.
  void post(std::function<void()> fn);
  // Runs what is queued, then the thread ends. Returns at once.
  void finish();

 private:
  explicit PipelineWorker(std::string threadName) : _threadName(std::move(threadName)) {}
  void run();

  std::string _threadName;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _queue;
  bool _started = false;
  bool _finishing = false;
};

}  // namespace lumora::webrtc::internal
