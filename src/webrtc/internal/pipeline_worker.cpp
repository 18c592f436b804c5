#include "webrtc/internal/pipeline_worker.h"

#include <QDebug>

#include <pthread.h>
#include <thread>

namespace lumora::webrtc::internal {

std::shared_ptr<PipelineWorker> PipelineWorker::create(std::string threadName) {
  return std::shared_ptr<PipelineWorker>(new PipelineWorker(std::move(threadName)));
}

PipelineWorker::~PipelineWorker() = default;

void PipelineWorker::post(std::function<void()> fn) {
  std::lock_guard lock(_mutex);
  if (_finishing) return;
  _queue.push_back(std::move(fn));
  if (!_started) {
    _started = true;
    // Detached: the thread holds the worker until its queue is done, so whoever
    // drops the last other reference (possibly a task on this very thread) never
    // has to join it.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
  }
  _wake.notify_one();
}

void PipelineWorker::finish() {
  std::lock_guard lock(_mutex);
  _finishing = true;
  _wake.notify_one();
}

void PipelineWorker::run() {
  pthread_setname_np(pthread_self(), _threadName.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return !_queue.empty() || _finishing; });
      if (_queue.empty()) return;
      task = std::move(_queue.front());
      _queue.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      qWarning().noquote() << "Engine task failed:" << e.what();
    }
    // Whatever the task captured goes here, on this thread, not while the lock is held.
    task = nullptr;
  }
}

}  // namespace lumora::webrtc::internal
