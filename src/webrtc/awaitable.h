#pragma once

// Lets coroutines above the adaptor wait for an adaptor callback. The adaptor
// always calls back later on the Qt thread, never inside the starting call.

#include "webrtc/types.h"

#include <coroutine>
#include <functional>
#include <optional>
#include <utility>

namespace lumora::webrtc {

template <typename T>
class CallbackAwaitable {
 public:
  using Starter = std::function<void(std::function<void(T)>)>;
  explicit CallbackAwaitable(Starter start) : _start(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    _start([this, handle](T value) {
      _value.emplace(std::move(value));
      handle.resume();
    });
  }
  T await_resume() { return std::move(*_value); }

 private:
  Starter _start;
  std::optional<T> _value;
};

// co_await awaitResult<X>([&](auto done) { pc->op(..., done); }) gives the value or
// throws WebRtcError with the engine's text.
template <typename T>
struct ResultAwaitable : CallbackAwaitable<Result<T>> {
  using CallbackAwaitable<Result<T>>::CallbackAwaitable;
  T await_resume() {
    Result<T> r = CallbackAwaitable<Result<T>>::await_resume();
    if (!r.ok()) throw WebRtcError(r.error);
    return std::move(*r.value);
  }
};

template <typename T>
ResultAwaitable<T> awaitResult(std::function<void(std::function<void(Result<T>)>)> start) {
  return ResultAwaitable<T>(std::move(start));
}

}  // namespace lumora::webrtc

namespace lumora::webrtc {

// The same without exceptions: co_await gives the Result itself. (GCC 12 mishandles
// locals of coroutines that co_await inside try blocks; this form avoids them.)
template <typename T>
CallbackAwaitable<Result<T>> awaitCall(std::function<void(std::function<void(Result<T>)>)> start) {
  return CallbackAwaitable<Result<T>>(std::move(start));
}

}  // namespace lumora::webrtc
