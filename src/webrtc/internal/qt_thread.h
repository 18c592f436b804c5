#pragma once

// The one hop from GStreamer's threads to the Qt thread. Everything the adaptor
// reports goes through postToQt; the code above the adaptor therefore runs on the
// Qt thread only and never locks.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "webrtc/types.h"

namespace lumora::webrtc::internal {

// Any thread. Runs fn later on the application's thread, in posting order. The
// application object is the context, so nothing posted is lost when the object
// that posted it goes away: fn checks liveness itself (weak pointers). An
// exception thrown by fn is logged, never unwound through the event loop.
void postToQt(std::function<void()> fn);

// True on the thread of the application object.
bool onQtThread();

// The operations of one engine object that have started and not yet completed.
// Each completes exactly once, always later on the Qt thread: with its result, or
// with the "closed" failure when the object is torn down first. Qt thread only.
class PendingOperations {
 public:
  PendingOperations() : _state(std::make_shared<State>()) {}

  // Registers `done` and returns the callback that completes it. Calling that
  // callback after closeAll (or twice) does nothing.
  template <typename T>
  Callback<T> add(Callback<T> done) {
    const auto id = ++_state->nextId;
    auto slot = std::make_shared<Callback<T>>(std::move(done));
    _state->closers[id] = [slot](const std::string& reason) {
      if (auto fn = std::exchange(*slot, nullptr))
        postToQt([fn = std::move(fn), reason] { fn(Result<T>::failure(reason)); });
    };
    std::weak_ptr<State> state = _state;
    return [state, id, slot](Result<T> result) {
      if (auto s = state.lock()) s->closers.erase(id);
      if (auto fn = std::exchange(*slot, nullptr)) fn(std::move(result));
    };
  }

  // Fails every operation still pending, each on a later turn of the event loop.
  void closeAll(const std::string& reason) {
    auto closers = std::exchange(_state->closers, {});
    for (auto& [id, close] : closers) close(reason);
  }

  std::size_t size() const { return _state->closers.size(); }

 private:
  struct State {
    unsigned long long nextId = 0;
    std::map<unsigned long long, std::function<void(const std::string&)>> closers;
  };
  std::shared_ptr<State> _state;
};

// Completes `done` later on the Qt thread, never inside the caller's call.
template <typename T>
void completeLater(Callback<T> done, Result<T> result) {
  if (done) postToQt([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

}  // namespace lumora::webrtc::internal
