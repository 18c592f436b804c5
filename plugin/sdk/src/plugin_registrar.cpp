/*
 * Wraps the host's C function table in C++ objects through which callers set handlers, answer
 * calls and hand plug-ins over. A message from the host enters at OnMessage, which finds its
 * handler through the user data pointer. A method channel decodes the message there and gives its
 * handler a MethodResult, whose answer returns through messenger_send_response. Handlers and
 * plug-ins live on the heap, and the host frees them through the release callbacks passed along
 * with them.
 */
#include "orvane/plugin_registrar.h"

namespace orvane {
namespace {

struct HandlerState {
  const OrvaneHostFunctions* functions;
  BinaryMessenger::MessageHandler handler;
};

void OnMessage(OrvaneMessengerRef messenger, const uint8_t* message, size_t size, OrvaneResponseHandleRef response,
               void* userData) {
  auto* state = static_cast<HandlerState*>(userData);
  const OrvaneHostFunctions* functions = state->functions;
  // The reply captures the table and handles by value, not the state, so it can still be sent
  // after ReleaseHandler has freed the state.
  state->handler(message, size, [functions, messenger, response](const uint8_t* data, size_t dataSize) {
    functions->messenger_send_response(messenger, response, data, dataSize);
  });
}

void ReleaseHandler(void* userData) { delete static_cast<HandlerState*>(userData); }

void ReleasePlugin(void* object) { delete static_cast<Plugin*>(object); }

}  // namespace

bool BinaryMessenger::SetMessageHandler(const std::string& channel, MessageHandler handler) const {
  if (!handler) {
    return functions_->messenger_set_message_handler(messenger_, channel.c_str(), nullptr, nullptr, nullptr) != 0;
  }
  auto* state = new HandlerState{functions_, std::move(handler)};
  // From here on the host owns the state, also when it refuses the handler.
  return functions_->messenger_set_message_handler(messenger_, channel.c_str(), &OnMessage, state, &ReleaseHandler) !=
         0;
}

MethodResult::~MethodResult() {
  // A handler that drops its result without answering still gives the caller a reply.
  if (!answered_) NotImplemented();
}

void MethodResult::Success(const EncodableValue& result) { Send(codec_->EncodeSuccessEnvelope(result)); }

void MethodResult::Error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
  Send(codec_->EncodeErrorEnvelope(code, message, details));
}

void MethodResult::NotImplemented() { Send(codec_->EncodeNotImplemented()); }

void MethodResult::Send(const Bytes& bytes) {
  if (answered_) return;
  // Set before the reply runs, so the first answer wins and a second one, even from inside the
  // reply, is dropped.
  answered_ = true;
  if (reply_) reply_(bytes.data(), bytes.size());
}

bool MethodChannel::SetMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) return messenger_->SetMessageHandler(name_, nullptr);
  const MethodCodec* codec = codec_;
  return messenger_->SetMessageHandler(
      name_, [codec, handler = std::move(handler)](const uint8_t* message, size_t size, BinaryMessenger::Reply reply) {
        // Made before decoding, since a malformed message is answered through it too.
        auto result = std::make_unique<MethodResult>(std::move(reply), codec);
        auto call = codec->DecodeMethodCall(message, size);
        if (!call) {
          result->Error("MalformedMethodCall", "The method call could not be decoded");
          return;
        }
        handler(*call, std::move(result));
      });
}

PluginRegistrar::PluginRegistrar(OrvanePluginRegistrarRef registrar) : registrar_(registrar) {
  // A table smaller than the struct this code was built with would lack functions that are called
  // here. On any mismatch messenger_ stays empty.
  if (!registrar || registrar->version_major != ORVANE_PLUGIN_API_VERSION_MAJOR || !registrar->functions ||
      registrar->functions->struct_size < sizeof(OrvaneHostFunctions)) {
    return;
  }
  OrvaneMessengerRef messenger = registrar->functions->registrar_get_messenger(registrar);
  if (messenger) messenger_.emplace(registrar->functions, messenger);
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  if (!valid() || !plugin) return;
  // release() yields a Plugin*, the same type that ReleasePlugin casts the void pointer back to.
  registrar_->functions->registrar_add_plugin(registrar_, plugin.release(), &ReleasePlugin);
}

}  // namespace orvane
