// libFuzzer target: one display-channel frame as raw text. Reading must either
// yield a record or fail with the reader's error; a record that was read must
// write itself back to text that reads to the same record.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "channel/messages/channel_message.h"

using lumora::channel::ChannelMessage;
using lumora::channel::ChannelMessagePtr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ChannelMessagePtr message;
  try {
    message = ChannelMessage::parseFrame(text);
  } catch (const std::invalid_argument&) {
    return 0;  // unreadable frames are dropped by the channel
  }
  if (!message) return 0;  // unknown action
  const std::string encoded = message->encode();
  ChannelMessagePtr again = ChannelMessage::parseFrame(encoded);
  if (!again || again->type != message->type || again->encode() != encoded) __builtin_trap();
  return 0;
}
