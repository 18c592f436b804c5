/*
 * Calls a named method through a BinaryMessenger and turns the reply bytes into a value or an
 * exception. The callback form of invokeMethod() encodes and sends the call and hands a
 * MethodCallOutcome to done, with a failure stored as an exception pointer. The coroutine form
 * waits for that outcome through ReplyAwaiter and rethrows the failure in the awaiting coroutine.
 */
#include "injection/method_channel.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace lumora::injection {
namespace {

// Resumes the awaiting coroutine from the reply callback, which always runs
// later on the event loop.
struct ReplyAwaiter {
  const MethodChannel* channel;
  std::string method;
  orvane::EncodableValue arguments;
  MethodCallOutcome outcome;

  bool await_ready() const noexcept { return false; }
  // The callback may keep this and handle because the awaiter lives in the suspended coroutine's
  // frame. It must not run inside this call: resuming could destroy the awaiter while
  // invokeMethod() still uses references to its members.
  void await_suspend(std::coroutine_handle<> handle) {
    channel->invokeMethod(method, arguments, [this, handle](MethodCallOutcome result) {
      outcome = std::move(result);
      handle.resume();
    });
  }
  MethodCallOutcome await_resume() { return std::move(outcome); }
};

}  // namespace

// The base class is initialised first, so code and message are read for the what() text before
// they are moved into the members. Without a message, code "X" gives "PlatformException(X, )".
PlatformException::PlatformException(std::string code, std::optional<std::string> message,
                                     orvane::EncodableValue details)
    : std::runtime_error("PlatformException(" + code + ", " + message.value_or("") + ")"),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

MethodChannel::MethodChannel(std::string name, BinaryMessenger* messenger, const orvane::MethodCodec& codec)
    : name_(std::move(name)), messenger_(messenger), codec_(codec) {}

void MethodChannel::invokeMethod(const std::string& method, const orvane::EncodableValue& arguments,
                                 std::function<void(MethodCallOutcome)> done) const {
  // Built now and copied into the callbacks, since method is only a reference and may be gone when
  // they run.
  const std::string missing = "No implementation found for method " + method + " on channel " + name_;
  // The default is looked up for each call, so a channel created before the plug-ins are loaded
  // works once a default messenger is set.
  BinaryMessenger* messenger = messenger_ ? messenger_ : defaultBinaryMessenger();
  if (!messenger) {
    // Queued on the application object, so that done runs after this function has returned, just
    // as it does with a real reply.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), missing] {
          done({{}, std::make_exception_ptr(MissingPluginException(missing))});
        },
        Qt::QueuedConnection);
    return;
  }
  // The reply callback captures this pointer and not the channel, so what it points to must still
  // exist when the reply arrives.
  const orvane::MethodCodec* codec = &codec_;
  messenger->send(
      name_, codec_.EncodeMethodCall({method, arguments}),
      [codec, done = std::move(done), missing](std::optional<Bytes> reply) {
        // Having no listener and getting a notImplemented reply both end as
        // MissingPluginException; an undecodable reply becomes a PlatformException instead.
        if (!reply) {
          done({{}, std::make_exception_ptr(MissingPluginException(missing))});
          return;
        }
        auto decoded = codec->DecodeEnvelope(reply->data(), reply->size());
        if (!decoded) {
          done(
              {{}, std::make_exception_ptr(PlatformException("MalformedReply", "The reply could not be decoded", {}))});
          return;
        }
        switch (decoded->kind) {
          case orvane::MethodReply::Kind::success: done({std::move(decoded->result), nullptr}); return;
          case orvane::MethodReply::Kind::error:
            done({{},
                  std::make_exception_ptr(PlatformException(std::move(decoded->errorCode),
                                                            std::move(decoded->errorMessage),
                                                            std::move(decoded->errorDetails)))});
            return;
          case orvane::MethodReply::Kind::notImplemented:
            done({{}, std::make_exception_ptr(MissingPluginException(missing))});
            return;
        }
      });
}

// The parameters are taken by value so that the coroutine frame owns them; references to a
// caller's temporaries could dangle after the suspension.
QCoro::Task<orvane::EncodableValue> MethodChannel::invokeMethod(std::string method,
                                                                orvane::EncodableValue arguments) const {
  // A named awaiter: GCC 12 destroys members of a temporary awaiter twice.
  ReplyAwaiter awaiter{this, std::move(method), std::move(arguments), {}};
  MethodCallOutcome outcome = co_await awaiter;
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(outcome.value);
}

}  // namespace lumora::injection
