#include "injection/plugin_host.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace lumora::injection {
namespace {

BinaryMessenger* gDefaultMessenger = nullptr;

// A messenger handle is a number, never a pointer: a plug-in that answers
// after its host is gone then reaches nobody instead of freed memory.
std::map<uintptr_t, PluginHost*>& liveHosts() {
  static std::map<uintptr_t, PluginHost*> hosts;
  return hosts;
}
uintptr_t gNextMessengerId = 1;

}  // namespace

BinaryMessenger* defaultBinaryMessenger() { return gDefaultMessenger; }
void setDefaultBinaryMessenger(BinaryMessenger* messenger) { gDefaultMessenger = messenger; }

const OrvaneHostFunctions PluginHost::kFunctions = {
    sizeof(OrvaneHostFunctions),    &PluginHost::getMessenger, &PluginHost::addPlugin,
    &PluginHost::setMessageHandler, &PluginHost::sendResponse,
};

PluginHost::PluginHost(QObject* parent)
    : QObject(parent),
      registrar_{{ORVANE_PLUGIN_API_VERSION_MAJOR, ORVANE_PLUGIN_API_VERSION_MINOR, &kFunctions}, this},
      messengerId_(gNextMessengerId++) {
  liveHosts()[messengerId_] = this;
  setDefaultBinaryMessenger(this);
}

PluginHost::~PluginHost() {
  if (defaultBinaryMessenger() == this) setDefaultBinaryMessenger(nullptr);
  liveHosts().erase(messengerId_);
  // Unanswered calls are dropped: nothing may run on behalf of a host that is going away.
  pending_.clear();
  for (auto& [name, handler] : handlers_) {
    if (handler.release) handler.release(handler.userData);
  }
  handlers_.clear();
  for (const Handler& old : deferredReleases_) old.release(old.userData);
  deferredReleases_.clear();
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) {
    if (it->release) it->release(it->object);
  }
  plugins_.clear();
  // The libraries stay loaded: code of theirs may still be referenced until exit.
}

bool PluginHost::loadPlugin(const QString& path, const char* registerSymbol) {
  auto library = std::make_unique<QLibrary>(path);
  if (!library->load()) {
    qInfo().noquote() << "Plug-in" << path << "not loaded:" << library->errorString();
    return false;
  }
  auto registerFunction = reinterpret_cast<OrvaneRegisterWithRegistrarFunction>(library->resolve(registerSymbol));
  if (!registerFunction) {
    qInfo().noquote() << "Plug-in" << library->fileName() << "has no" << registerSymbol;
    library->unload();
    return false;
  }
  qInfo().noquote() << "Plug-in" << library->fileName() << "loaded";
  libraries_.push_back(std::move(library));
  registerPlugin(registerFunction);
  return true;
}

void PluginHost::registerPlugin(OrvaneRegisterWithRegistrarFunction registerFunction) {
  registerFunction(&registrar_.base);
}

void PluginHost::send(const std::string& channel, Bytes message, ReplyCallback reply) {
  // Plug-ins are called on the event loop, one message at a time, never from
  // inside the sender's own call. Queued calls run in the order they were made.
  QMetaObject::invokeMethod(
      this,
      [this, channel, message = std::move(message), reply = std::move(reply)]() mutable {
        deliver(channel, message, std::move(reply));
      },
      Qt::QueuedConnection);
}

void PluginHost::deliver(const std::string& channel, const Bytes& message, ReplyCallback reply) {
  const auto it = handlers_.find(channel);
  if (it == handlers_.end()) {
    QMetaObject::invokeMethod(
        this,
        [reply = std::move(reply)] {
          if (reply) reply(std::nullopt);
        },
        Qt::QueuedConnection);
    return;
  }
  const uintptr_t id = nextResponseId_++;
  pending_.emplace(id, std::move(reply));
  const Handler handler = it->second;
  // A handler may replace or remove itself while it runs; its data is
  // released only once it has returned.
  ++delivering_;
  handler.callback(messengerRef(), message.data(), message.size(), reinterpret_cast<OrvaneResponseHandleRef>(id),
                   handler.userData);
  --delivering_;
  if (delivering_ == 0) {
    auto releases = std::move(deferredReleases_);
    deferredReleases_.clear();
    for (const Handler& old : releases) old.release(old.userData);
  }
}

void PluginHost::releaseHandler(const Handler& handler) {
  if (!handler.release) return;
  if (delivering_ > 0) {
    deferredReleases_.push_back(handler);
  } else {
    handler.release(handler.userData);
  }
}

PluginHost* PluginHost::fromRegistrar(OrvanePluginRegistrarRef registrar) {
  return registrar ? reinterpret_cast<Registrar*>(registrar)->host : nullptr;
}

PluginHost* PluginHost::fromMessenger(OrvaneMessengerRef messenger) {
  const auto it = liveHosts().find(reinterpret_cast<uintptr_t>(messenger));
  return it == liveHosts().end() ? nullptr : it->second;
}

OrvaneMessengerRef PluginHost::messengerRef() const { return reinterpret_cast<OrvaneMessengerRef>(messengerId_); }

OrvaneMessengerRef PluginHost::getMessenger(OrvanePluginRegistrarRef registrar) {
  PluginHost* host = fromRegistrar(registrar);
  return host ? host->messengerRef() : nullptr;
}

void PluginHost::addPlugin(OrvanePluginRegistrarRef registrar, void* object, OrvaneReleaseCallback release) {
  PluginHost* host = fromRegistrar(registrar);
  if (!host) {
    if (release) release(object);
    return;
  }
  host->plugins_.push_back({object, release});
}

int PluginHost::setMessageHandler(OrvaneMessengerRef messenger, const char* channel, OrvaneMessageCallback callback,
                                  void* userData, OrvaneReleaseCallback release) {
  PluginHost* host = fromMessenger(messenger);
  if (!host || !channel) {
    if (release) release(userData);
    return 0;
  }
  const std::string name(channel);
  const auto it = host->handlers_.find(name);
  if (it != host->handlers_.end()) {
    const Handler old = it->second;
    host->handlers_.erase(it);
    host->releaseHandler(old);
  }
  if (callback) host->handlers_[name] = Handler{callback, userData, release};
  return 1;
}

int PluginHost::sendResponse(OrvaneMessengerRef messenger, OrvaneResponseHandleRef response, const uint8_t* data,
                             size_t size) {
  PluginHost* host = fromMessenger(messenger);
  if (!host) return 0;
  const auto it = host->pending_.find(reinterpret_cast<uintptr_t>(response));
  if (it == host->pending_.end()) return 0;
  ReplyCallback reply = std::move(it->second);
  host->pending_.erase(it);
  // The plug-in keeps its buffer; the reply travels as our own copy.
  Bytes copy(data, data + (data ? size : 0));
  QMetaObject::invokeMethod(
      host,
      [reply = std::move(reply), copy = std::move(copy)]() mutable {
        if (reply) reply(std::move(copy));
      },
      Qt::QueuedConnection);
  return 1;
}

std::unique_ptr<PluginHost> loadPlugins(const QString& dir) {
  auto host = std::make_unique<PluginHost>();
  host->loadPlugin(QDir(dir).filePath(QString::fromLatin1(kInputInjectionPluginName)),
                   ORVANE_INPUT_INJECTION_REGISTER_SYMBOL);
  return host;
}

std::unique_ptr<PluginHost> loadPlugins(const QStringList& dirs) {
  const QString fileName = pluginFileName(kInputInjectionPluginName);
  for (const QString& dir : dirs) {
    // Only a folder that holds the library is tried, so a build tree's folder
    // that has none leaves no failure line in an installed app's log.
    if (QFileInfo::exists(QDir(dir).filePath(fileName))) return loadPlugins(dir);
  }
  qInfo().noquote() << "Plug-in" << fileName << "not loaded: not found in" << dirs.join(QStringLiteral(", "));
  return std::make_unique<PluginHost>();
}

QStringList standardPluginDirs() {
  const QDir executableDir(QCoreApplication::applicationDirPath());
  return {executableDir.path(), QDir::cleanPath(executableDir.filePath(QStringLiteral(LUMORA_PLUGIN_DIR_FROM_BIN)))};
}

QString pluginFileName(const char* name) {
#ifdef Q_OS_WIN
  return QString::fromLatin1(name) + QStringLiteral(".dll");
#else
  return QString::fromLatin1(name) + QStringLiteral(".so");
#endif
}

}  // namespace lumora::injection
