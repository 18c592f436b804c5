// C++ wrappers that a plug-in compiles in to talk to the host through the C
// table of orvane/plugin_api.h: registrar, messenger, method channel and the
// reply object of one method call.
#ifndef ORVANE_PLUGIN_REGISTRAR_H_
#define ORVANE_PLUGIN_REGISTRAR_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/method_codec.h"
#include "orvane/plugin_api.h"

namespace orvane {

class BinaryMessenger {
 public:
  using Reply = std::function<void(const uint8_t* data, size_t size)>;
  using MessageHandler = std::function<void(const uint8_t* message, size_t size, Reply reply)>;

  BinaryMessenger(const OrvaneHostFunctions* functions, OrvaneMessengerRef messenger)
      : functions_(functions), messenger_(messenger) {}

  // The handler stays with the host after this wrapper is gone; an empty
  // handler removes the channel's handler.
  bool SetMessageHandler(const std::string& channel, MessageHandler handler) const;

 private:
  const OrvaneHostFunctions* functions_;
  OrvaneMessengerRef messenger_;
};

// The reply object of one call. Answers at most once; later answers are
// dropped. One that is destroyed unanswered answers "not implemented", so the
// caller is never left waiting.
class MethodResult {
 public:
  explicit MethodResult(BinaryMessenger::Reply reply, const MethodCodec* codec = &MethodCodec::Standard())
      : reply_(std::move(reply)), codec_(codec) {}
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void Success(const EncodableValue& result = EncodableValue());
  void Error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
             const EncodableValue& details = EncodableValue());
  void NotImplemented();

 private:
  void Send(const Bytes& bytes);

  BinaryMessenger::Reply reply_;
  const MethodCodec* codec_;
  bool answered_ = false;
};

class MethodChannel {
 public:
  using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

  MethodChannel(const BinaryMessenger* messenger, std::string name, const MethodCodec* codec = &MethodCodec::Standard())
      : messenger_(messenger), name_(std::move(name)), codec_(codec) {}

  const std::string& name() const { return name_; }
  bool SetMethodCallHandler(MethodCallHandler handler) const;

 private:
  const BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec* codec_;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  // Checks the handle's interface version; a registrar from an incompatible
  // host is not usable (valid() is false and nothing is called through it).
  explicit PluginRegistrar(OrvanePluginRegistrarRef registrar);

  bool valid() const { return messenger_.has_value(); }
  const BinaryMessenger* messenger() const { return messenger_ ? &*messenger_ : nullptr; }
  // The host keeps the plug-in until it shuts down.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 private:
  OrvanePluginRegistrarRef registrar_;
  std::optional<BinaryMessenger> messenger_;
};

}  // namespace orvane

#endif  // ORVANE_PLUGIN_REGISTRAR_H_
