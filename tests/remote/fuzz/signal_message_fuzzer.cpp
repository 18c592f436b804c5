// libFuzzer target: one frame from the SFU signalling server as raw text.
// Reading must either yield a message or fail with MessageFormatError; a
// message that was read must, written back in its own shape, read to the same
// message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "remote/signal/json_rpc_message.h"

using namespace lumora::remote;

namespace {

IncomingMessage reread(const OrderedJson& json) { return parseIncomingMessage(encodeCompact(json)); }

OrderedJson withId(OrderedJson object, const std::optional<std::string>& id) {
  if (id) object["id"] = *id;
  return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IncomingMessage message;
  try {
    message = parseIncomingMessage(text);
  } catch (const MessageFormatError&) {
    return 0;  // the client logs the error and drops the frame
  }
  if (const auto* offer = std::get_if<RemoteOfferMessage>(&message)) {
    const IncomingMessage again = reread({{"method", "offer"}, {"params", offer->description.toMap()}});
    const auto* same = std::get_if<RemoteOfferMessage>(&again);
    if (!same || !(same->description == offer->description)) __builtin_trap();
  } else if (const auto* trickle = std::get_if<RemoteTrickleMessage>(&message)) {
    const IncomingMessage again = reread({{"method", "trickle"}, {"params", trickle->trickle.toMap()}});
    const auto* same = std::get_if<RemoteTrickleMessage>(&again);
    if (!same || !(same->trickle == trickle->trickle)) __builtin_trap();
    if (encodeTrickleNotification(trickle->trickle).empty()) __builtin_trap();
  } else if (const auto* response = std::get_if<ResponseMessage>(&message)) {
    if (response->description.has_value() == !response->resultError.empty()) __builtin_trap();
    if (response->description) {
      const IncomingMessage again = reread(withId({{"result", response->description->toMap()}}, response->id));
      const auto* same = std::get_if<ResponseMessage>(&again);
      if (!same || same->id != response->id || same->description != response->description) __builtin_trap();
    }
  }
  return 0;
}
