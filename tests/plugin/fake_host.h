// A minimal host of the plug-in interface for tests: keeps the handlers a
// plug-in installs and delivers calls to them synchronously.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/method_codec.h"
#include "orvane/plugin_api.h"

namespace orvane::test {

// Poses as the host side of the C interface within one test process. A plug-in registers through
// registrar(), which leads it to the function table and the messenger, and Send then calls the
// handler it installed. The opaque references handed out are addresses of members of this object,
// and the static functions cast them back to find it. Each Send opens one request, and
// SendResponse compares the handle it gets with that request before it stores the answer for Send
// to return.
class FakeHost {
 public:
  explicit FakeHost(uint32_t versionMajor = ORVANE_PLUGIN_API_VERSION_MAJOR) {
    registrar_.base = {versionMajor, ORVANE_PLUGIN_API_VERSION_MINOR, &kFunctions};
    registrar_.host = this;
    messenger_.host = this;
  }
  // Handlers are released before the plug-in objects, so a handler's release runs while those
  // objects still exist. Either kind of release callback may be null.
  ~FakeHost() {
    for (auto& [name, h] : handlers_)
      if (h.release) h.release(h.userData);
    for (auto& p : plugins_)
      if (p.second) p.second(p.first);
  }
  // registrar_ and messenger_ point back at this object, so a copy would lead to the wrong host
  // and release everything twice.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  OrvanePluginRegistrarRef registrar() { return &registrar_.base; }
  bool hasHandler(const std::string& channel) const { return handlers_.count(channel) != 0; }
  size_t pluginCount() const { return plugins_.size(); }
  int responsesRefused() const { return refused_; }

  // nullopt: no handler, or the handler did not answer during the call.
  std::optional<Bytes> Send(const std::string& channel, const Bytes& message) {
    const auto it = handlers_.find(channel);
    if (it == handlers_.end()) return std::nullopt;
    response_.reset();
    // Ids start at 1 and rise with each message, so a late answer to an earlier message no longer
    // matches open_ and is refused.
    const uintptr_t id = ++lastId_;
    open_ = id;
    it->second.callback(reinterpret_cast<OrvaneMessengerRef>(&messenger_), message.data(), message.size(),
                        reinterpret_cast<OrvaneResponseHandleRef>(id), it->second.userData);
    return response_;
  }

  std::optional<MethodReply> Call(const std::string& channel, const std::string& method,
                                  const EncodableValue& arguments = {}) {
    const auto reply = Send(channel, MethodCodec::Standard().EncodeMethodCall({method, arguments}));
    if (!reply) return std::nullopt;
    return MethodCodec::Standard().DecodeEnvelope(reply->data(), reply->size());
  }

 private:
  struct Handler {
    OrvaneMessageCallback callback;
    void* userData;
    OrvaneReleaseCallback release;
  };
  struct Registrar {
    // Must stay the first member: Of casts the address of base back to the enclosing Registrar.
    OrvanePluginRegistrar base;
    FakeHost* host;
  };
  struct Messenger {
    FakeHost* host;
  };

  static FakeHost* Of(OrvanePluginRegistrarRef r) { return reinterpret_cast<Registrar*>(r)->host; }
  static FakeHost* Of(OrvaneMessengerRef m) { return reinterpret_cast<Messenger*>(m)->host; }

  static OrvaneMessengerRef GetMessenger(OrvanePluginRegistrarRef r) {
    return reinterpret_cast<OrvaneMessengerRef>(&Of(r)->messenger_);
  }
  static void AddPlugin(OrvanePluginRegistrarRef r, void* object, OrvaneReleaseCallback release) {
    Of(r)->plugins_.emplace_back(object, release);
  }
  static int SetHandler(OrvaneMessengerRef m, const char* channel, OrvaneMessageCallback callback, void* userData,
                        OrvaneReleaseCallback release) {
    FakeHost* host = Of(m);
    auto it = host->handlers_.find(channel);
    if (it != host->handlers_.end()) {
      if (it->second.release) it->second.release(it->second.userData);
      host->handlers_.erase(it);
    }
    // A null callback just removes the old handler, whose user data has been released by now.
    if (callback) host->handlers_[channel] = Handler{callback, userData, release};
    return 1;
  }
  static int SendResponse(OrvaneMessengerRef m, OrvaneResponseHandleRef response, const uint8_t* data, size_t size) {
    FakeHost* host = Of(m);
    if (reinterpret_cast<uintptr_t>(response) != host->open_) {
      ++host->refused_;
      return 0;
    }
    // Closes the request, so a second answer with the same handle is refused and counted.
    host->open_ = 0;
    host->response_ = Bytes(data, data + size);
    return 1;
  }

  static inline const OrvaneHostFunctions kFunctions = {sizeof(OrvaneHostFunctions), &GetMessenger, &AddPlugin,
                                                        &SetHandler, &SendResponse};

  Registrar registrar_{};
  Messenger messenger_{};
  std::map<std::string, Handler> handlers_;
  std::vector<std::pair<void*, OrvaneReleaseCallback>> plugins_;
  std::optional<Bytes> response_;
  uintptr_t lastId_ = 0;
  uintptr_t open_ = 0;
  int refused_ = 0;
};

}  // namespace orvane::test
