// The host side of the plug-in interface: implements the C function table of
// orvane/plugin_api.h (registrar and messenger), loads plug-in libraries and
// keeps everything they hand over until the host is destroyed.
#pragma once

#include <QLibrary>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "injection/binary_messenger.h"
#include "orvane/plugin_api.h"

namespace lumora::injection {

inline constexpr const char* kInputInjectionPluginName = "orvane_input_injection_plugin";

class PluginHost : public QObject, public BinaryMessenger {
  Q_OBJECT
 public:
  // Becomes the default messenger while it lives.
  explicit PluginHost(QObject* parent = nullptr);
  ~PluginHost() override;

  // Loads a library (file name with or without the platform's prefix and
  // suffix) and calls its registration export once. False, with a log line,
  // when the library or the export is missing.
  bool loadPlugin(const QString& path, const char* registerSymbol);
  // Calls a registration function directly (plug-ins linked in).
  void registerPlugin(OrvaneRegisterWithRegistrarFunction registerFunction);

  void send(const std::string& channel, Bytes message, ReplyCallback reply) override;

  bool hasHandler(const std::string& channel) const { return handlers_.count(channel) != 0; }
  int loadedLibraryCount() const { return static_cast<int>(libraries_.size()); }

 private:
  struct Handler {
    OrvaneMessageCallback callback = nullptr;
    void* userData = nullptr;
    OrvaneReleaseCallback release = nullptr;
  };
  struct OwnedObject {
    void* object;
    OrvaneReleaseCallback release;
  };
  struct Registrar {
    OrvanePluginRegistrar base;  // first member: the handle points here
    PluginHost* host;
  };

  static PluginHost* fromRegistrar(OrvanePluginRegistrarRef registrar);
  static PluginHost* fromMessenger(OrvaneMessengerRef messenger);
  static OrvaneMessengerRef getMessenger(OrvanePluginRegistrarRef registrar);
  static void addPlugin(OrvanePluginRegistrarRef registrar, void* object, OrvaneReleaseCallback release);
  static int setMessageHandler(OrvaneMessengerRef messenger, const char* channel, OrvaneMessageCallback callback,
                               void* userData, OrvaneReleaseCallback release);
  static int sendResponse(OrvaneMessengerRef messenger, OrvaneResponseHandleRef response, const uint8_t* data,
                          size_t size);

  OrvaneMessengerRef messengerRef() const;
  void releaseHandler(const Handler& handler);
  void deliver(const std::string& channel, const Bytes& message, ReplyCallback reply);

  static const OrvaneHostFunctions kFunctions;

  Registrar registrar_;
  uintptr_t messengerId_;
  std::map<std::string, Handler> handlers_;
  std::vector<OwnedObject> plugins_;
  // Calls the plug-in has not answered yet, by response handle value.
  std::map<uintptr_t, ReplyCallback> pending_;
  uintptr_t nextResponseId_ = 1;
  int delivering_ = 0;
  std::vector<Handler> deferredReleases_;
  std::vector<std::unique_ptr<QLibrary>> libraries_;
};

// Start-up: loads the touch-injection plug-in from `dir` and registers it.
// The returned host must live as long as the app; without the library the app
// runs on and calls on its channel fail quietly.
std::unique_ptr<PluginHost> loadPlugins(const QString& dir);
// The same from the first of `dirs` that holds the library.
std::unique_ptr<PluginHost> loadPlugins(const QStringList& dirs);

// Where the app looks for its plug-ins, in order: the executable's own folder
// (a build tree keeps them there), then the installation's plug-in folder
// ("<prefix>/lib/lumora-sender/plugins" for "<prefix>/bin/lumora-sender").
QStringList standardPluginDirs();
// The library's file name on this platform.
QString pluginFileName(const char* name);

}  // namespace lumora::injection
