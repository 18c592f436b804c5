// The app's method channel: encodes a call with the standard method codec,
// sends it through the host messenger and decodes the reply.
#pragma once

#include <QObject>

#include <coroutine>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "injection/binary_messenger.h"
#include "orvane/encodable_value.h"
#include "orvane/method_codec.h"

namespace lumora::injection {

// The handler answered with an error envelope.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(std::string code, std::optional<std::string> message, orvane::EncodableValue details);
  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  const orvane::EncodableValue& details() const { return details_; }

 private:
  std::string code_;
  std::optional<std::string> message_;
  orvane::EncodableValue details_;
};

// Nothing listens on the channel, or its handler does not implement the method.
class MissingPluginException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The outcome of one call: a value, or the exception that describes the failure.
struct MethodCallOutcome {
  orvane::EncodableValue value;
  std::exception_ptr error;
};

class MethodChannel {
 public:
  // Without a messenger the channel uses the default one at each call.
  explicit MethodChannel(std::string name, BinaryMessenger* messenger = nullptr,
                         const orvane::MethodCodec& codec = orvane::MethodCodec::Standard());

  const std::string& name() const { return name_; }

  // The callback runs later on the event loop, exactly once.
  void invokeMethod(const std::string& method, const orvane::EncodableValue& arguments,
                    std::function<void(MethodCallOutcome)> done) const;

  // Completes with the success value; throws PlatformException or MissingPluginException.
  QCoro::Task<orvane::EncodableValue> invokeMethod(std::string method, orvane::EncodableValue arguments = {}) const;

 private:
  std::string name_;
  BinaryMessenger* messenger_;
  const orvane::MethodCodec& codec_;
};

}  // namespace lumora::injection
