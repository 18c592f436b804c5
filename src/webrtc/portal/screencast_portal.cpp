#include "webrtc/portal/screencast_portal.h"

#include "webrtc/internal/qt_thread.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QPointer>

#include <unistd.h>

namespace lumora::webrtc {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// Portal responses: 0 success, 1 the user cancelled, 2 anything else.
constexpr uint kCancelled = 1;

}  // namespace

// Receives one D-Bus signal and hands it to a function (QtDBus connects signals to
// slots only).
class PortalSignal : public QObject {
  Q_OBJECT

 public:
  std::function<void(uint, const QVariantMap&)> onResponse;
  std::function<void()> onClosed;

 public slots:
  void response(uint code, const QVariantMap& results) {
    if (auto fn = onResponse) fn(code, results);
  }
  void closed() {
    if (auto fn = onClosed) fn();
  }
};

struct ScreenCastPortal::Impl {
  ScreenCastPortal* owner;
  QDBusConnection bus = QDBusConnection::sessionBus();
  QString sessionHandle;
  bool started = false;
  Callback<Cast> done;
  int requests = 0;
  std::unique_ptr<PortalSignal> pendingResponse;
  std::unique_ptr<PortalSignal> sessionWatch;

  void finish(Result<Cast> result) {
    if (auto fn = std::exchange(done, nullptr)) fn(std::move(result));
  }
  void fail(const QString& why) { finish(Result<Cast>::failure(why.toStdString())); }

  // Calls a portal method that answers through a Request object: its Response signal
  // is subscribed first (its path is known from our name and the token), so it
  // cannot be missed.
  void request(const QString& method, QVariantList args, QVariantMap options,
               std::function<void(uint, const QVariantMap&)> onResponse) {
    const QString token = QStringLiteral("lumora%1").arg(++requests);
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    pendingResponse = std::make_unique<PortalSignal>();
    PortalSignal* waiter = pendingResponse.get();
    waiter->onResponse = [this, waiter, path, onResponse](uint code, const QVariantMap& results) {
      bus.disconnect(kService, path, kRequest, QStringLiteral("Response"), waiter,
                     SLOT(response(uint, QVariantMap)));
      // Dropped only after this call returns: the handler may start the next request.
      auto keep = std::move(pendingResponse);
      onResponse(code, results);
      internal::postToQt([keep = std::shared_ptr<PortalSignal>(std::move(keep))] {});
    };
    if (!bus.connect(kService, path, kRequest, QStringLiteral("Response"), waiter, SLOT(response(uint, QVariantMap)))) {
      fail(QStringLiteral("Cannot listen to the screen-cast portal"));
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    args.append(options);
    call.setArguments(args);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [this, method](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      if (w->isError())
        fail(QStringLiteral("The screen-cast portal refused %1: %2").arg(method, w->error().message()));
    });
  }

  void createSession(SourceType type, QString restoreToken) {
    QVariantMap options{{QStringLiteral("session_handle_token"), QStringLiteral("lumora_session")}};
    request(QStringLiteral("CreateSession"), {}, options,
            [this, type, restoreToken](uint code, const QVariantMap& results) {
              if (code != 0) return fail(QStringLiteral("The screen-cast portal opened no session"));
              sessionHandle = results.value(QStringLiteral("session_handle")).toString();
              watchSession();
              selectSources(type, restoreToken);
            });
  }

  void watchSession() {
    sessionWatch = std::make_unique<PortalSignal>();
    sessionWatch->onClosed = [this] {
      sessionHandle.clear();
      if (!started) return fail(QStringLiteral("The screen-cast portal closed the session"));
      if (auto fn = owner->onClosed) fn();
    };
    bus.connect(kService, sessionHandle, kSession, QStringLiteral("Closed"), sessionWatch.get(), SLOT(closed()));
  }

  void selectSources(SourceType type, const QString& restoreToken) {
    QVariantMap options{
        {QStringLiteral("types"), uint(type)},
        {QStringLiteral("multiple"), false},
        {QStringLiteral("cursor_mode"), uint(2)},   // drawn into the picture
        {QStringLiteral("persist_mode"), uint(2)},  // until the user revokes it
    };
    if (!restoreToken.isEmpty()) options.insert(QStringLiteral("restore_token"), restoreToken);
    request(QStringLiteral("SelectSources"), {QVariant::fromValue(QDBusObjectPath(sessionHandle))}, options,
            [this](uint code, const QVariantMap&) {
              if (code == kCancelled) return fail(QString::fromLatin1(cancelledText));
              if (code != 0) return fail(QStringLiteral("The screen-cast portal refused the source types"));
              startCast();
            });
  }

  void startCast() {
    request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(sessionHandle)), QString()}, {},
            [this](uint code, const QVariantMap& results) {
              if (code == kCancelled) return fail(QString::fromLatin1(cancelledText));
              if (code != 0) return fail(QStringLiteral("The screen cast did not start"));
              Cast cast;
              cast.restoreToken = results.value(QStringLiteral("restore_token")).toString();
              cast.streams = streamsOf(results.value(QStringLiteral("streams")));
              if (cast.streams.empty()) return fail(QStringLiteral("The screen cast has no stream"));
              started = true;
              openRemote(std::move(cast));
            });
  }

  static std::vector<Stream> streamsOf(const QVariant& value) {
    std::vector<Stream> out;
    if (!value.canConvert<QDBusArgument>()) return out;
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
      Stream stream;
      QVariantMap properties;
      arg.beginStructure();
      arg >> stream.nodeId >> properties;
      arg.endStructure();
      const QVariant size = properties.value(QStringLiteral("size"));
      if (size.canConvert<QDBusArgument>()) {
        int width = 0, height = 0;
        const QDBusArgument pair = size.value<QDBusArgument>();
        pair.beginStructure();
        pair >> width >> height;
        pair.endStructure();
        stream.size = QSize(width, height);
      }
      stream.type = properties.value(QStringLiteral("source_type")).toUInt() == uint(SourceType::window)
                        ? SourceType::window
                        : SourceType::monitor;
      out.push_back(stream);
    }
    arg.endArray();
    return out;
  }

  void openRemote(Cast cast) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(sessionHandle)), QVariantMap()});
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [this, cast = std::move(cast)](QDBusPendingCallWatcher* w) mutable {
                       w->deleteLater();
                       QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                       if (reply.isError() || !reply.value().isValid())
                         return fail(QStringLiteral("The screen-cast portal gave no PipeWire remote"));
                       // The descriptor object closes its own copy.
                       cast.pipeWireFd = ::dup(reply.value().fileDescriptor());
                       if (cast.pipeWireFd < 0) return fail(QStringLiteral("Cannot keep the PipeWire remote"));
                       finish(Result<Cast>::success(std::move(cast)));
                     });
  }

  void closeSession() {
    if (sessionHandle.isEmpty()) return;
    bus.disconnect(kService, sessionHandle, kSession, QStringLiteral("Closed"), sessionWatch.get(), SLOT(closed()));
    bus.asyncCall(QDBusMessage::createMethodCall(kService, sessionHandle, kSession, QStringLiteral("Close")));
    sessionHandle.clear();
  }
};

ScreenCastPortal::ScreenCastPortal() : _impl(std::make_unique<Impl>()) { _impl->owner = this; }

ScreenCastPortal::~ScreenCastPortal() {
  _impl->closeSession();
  if (auto done = std::exchange(_impl->done, nullptr))
    internal::completeLater(std::move(done), Result<Cast>::failure(closedErrorText));
}

bool ScreenCastPortal::available() {
  QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get.setArguments({kScreenCast, QStringLiteral("version")});
  // A missing portal answers at once (no such service); a hung bus must not hang us.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toUInt() >= 4;
}

void ScreenCastPortal::start(SourceType type, const QString& restoreToken, Callback<Cast> done) {
  if (_impl->done || !_impl->sessionHandle.isEmpty())
    return internal::completeLater(std::move(done), Result<Cast>::failure("A screen cast is already under way"));
  if (!_impl->bus.isConnected())
    return internal::completeLater(std::move(done), Result<Cast>::failure("No session bus"));
  _impl->done = std::move(done);
  _impl->createSession(type, restoreToken);
}

}  // namespace lumora::webrtc

#include "screencast_portal.moc"
