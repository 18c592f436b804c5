// The app's end of the host messenger: sends bytes on a named channel and gets
// the reply bytes back later on the event loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "orvane/method_codec.h"

namespace lumora::injection {

using Bytes = orvane::Bytes;

class BinaryMessenger {
 public:
  // nullopt: nothing listens on the channel. Otherwise the reply envelope
  // (empty bytes: the handler does not implement the method).
  using ReplyCallback = std::function<void(std::optional<Bytes> reply)>;

  virtual ~BinaryMessenger() = default;
  // The reply callback always runs later on the event loop, never inside send().
  virtual void send(const std::string& channel, Bytes message, ReplyCallback reply) = 0;
};

// The messenger of the running host; null before the plug-ins are loaded.
BinaryMessenger* defaultBinaryMessenger();
void setDefaultBinaryMessenger(BinaryMessenger* messenger);

}  // namespace lumora::injection
