#include "webrtc/portal/screencast_portal.h"

#include "webrtc/internal/qt_thread.h"
#include "webrtc/portal/portal_session.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QPointer>

#include <unistd.h>

namespace lumora::webrtc {

using internal::kPortalCancelled;
using internal::kPortalPath;
using internal::kPortalService;
using internal::kPortalSuccess;

namespace {

const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

}  // namespace

struct ScreenCastPortal::Impl {
  ScreenCastPortal* owner;
  internal::PortalSession session;
  bool started = false;
  Callback<Cast> done;

  void finish(Result<Cast> result) {
    if (auto fn = std::exchange(done, nullptr)) fn(std::move(result));
  }
  void fail(const QString& why) { finish(Result<Cast>::failure(why.toStdString())); }

  void request(const QString& method, QVariantList args, QVariantMap options,
               std::function<void(uint, const QVariantMap&)> onResponse) {
    const bool listening = session.request(kScreenCast, method, std::move(args), std::move(options),
                                           std::move(onResponse), [this, method](const QString& error) {
                                             fail(QStringLiteral("The screen-cast portal refused %1: %2").arg(method, error));
                                           });
    if (!listening) fail(QStringLiteral("Cannot listen to the screen-cast portal"));
  }

  void createSession(SourceType type, QString restoreToken) {
    QVariantMap options{{QStringLiteral("session_handle_token"), internal::PortalSession::newToken()}};
    request(QStringLiteral("CreateSession"), {}, options,
            [this, type, restoreToken](uint code, const QVariantMap& results) {
              if (code != kPortalSuccess) return fail(QStringLiteral("The screen-cast portal opened no session"));
              session.adopt(results.value(QStringLiteral("session_handle")).toString(), [this] {
                if (!started) return fail(QStringLiteral("The screen-cast portal closed the session"));
                if (auto fn = owner->onClosed) fn();
              });
              selectSources(type, restoreToken);
            });
  }

  void selectSources(SourceType type, const QString& restoreToken) {
    QVariantMap options{
        {QStringLiteral("types"), uint(type)},
        {QStringLiteral("multiple"), false},
        {QStringLiteral("cursor_mode"), uint(2)},   // drawn into the picture
        {QStringLiteral("persist_mode"), uint(2)},  // until the user revokes it
    };
    if (!restoreToken.isEmpty()) options.insert(QStringLiteral("restore_token"), restoreToken);
    request(QStringLiteral("SelectSources"), {QVariant::fromValue(session.handle())}, options,
            [this](uint code, const QVariantMap&) {
              if (code == kPortalCancelled) return fail(QString::fromLatin1(cancelledText));
              if (code != kPortalSuccess) return fail(QStringLiteral("The screen-cast portal refused the source types"));
              startCast();
            });
  }

  void startCast() {
    request(QStringLiteral("Start"), {QVariant::fromValue(session.handle()), QString()}, {},
            [this](uint code, const QVariantMap& results) {
              if (code == kPortalCancelled) return fail(QString::fromLatin1(cancelledText));
              if (code != kPortalSuccess) return fail(QStringLiteral("The screen cast did not start"));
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
    for (const auto& given : internal::portalStreams(value)) {
      Stream stream;
      stream.nodeId = given.nodeId;
      stream.size = given.size;
      stream.type = given.sourceType == uint(SourceType::window) ? SourceType::window : SourceType::monitor;
      out.push_back(stream);
    }
    return out;
  }

  void openRemote(Cast cast) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call.setArguments({QVariant::fromValue(session.handle()), QVariantMap()});
    auto* watcher = new QDBusPendingCallWatcher(session.bus().asyncCall(call), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner,
                     [this, cast = std::move(cast)](QDBusPendingCallWatcher* w) mutable {
                       // Not deleted with the owner from inside its own signal.
                       w->setParent(nullptr);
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
};

ScreenCastPortal::ScreenCastPortal() : _impl(std::make_unique<Impl>()) { _impl->owner = this; }

ScreenCastPortal::~ScreenCastPortal() {
  // The session (and a dialog still open) closes as _impl goes.
  if (auto done = std::exchange(_impl->done, nullptr))
    internal::completeLater(std::move(done), Result<Cast>::failure(closedErrorText));
}

bool ScreenCastPortal::available() {
  QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get.setArguments({kScreenCast, QStringLiteral("version")});
  // A missing portal answers at once (no such service); a hung bus must not hang us.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toUInt() >= 4;
}

void ScreenCastPortal::start(SourceType type, const QString& restoreToken, Callback<Cast> done) {
  if (_impl->done || _impl->session.isOpen())
    return internal::completeLater(std::move(done), Result<Cast>::failure("A screen cast is already under way"));
  if (!_impl->session.bus().isConnected())
    return internal::completeLater(std::move(done), Result<Cast>::failure("No session bus"));
  _impl->done = std::move(done);
  _impl->createSession(type, restoreToken);
}

}  // namespace lumora::webrtc

