#include "webrtc/portal/remote_desktop_portal.h"

#include "webrtc/internal/qt_thread.h"
#include "webrtc/portal/portal_session.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDebug>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <deque>

namespace lumora::webrtc {

using internal::kPortalCancelled;
using internal::kPortalPath;
using internal::kPortalService;
using internal::kPortalSuccess;

namespace {

const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

enum class TouchKind { down, motion, up };

// How far inside the stream's right and bottom edges a place is moved.
constexpr double kEdge = 0.01;

struct Touch {
  TouchKind kind;
  unsigned slot;
  double x = 0;
  double y = 0;
};

}  // namespace

struct RemoteDesktopPortal::Impl {
  RemoteDesktopPortal* owner;
  internal::PortalSession session;
  bool started = false;
  unsigned nodeId = 0;
  QSize streamSize;
  std::bitset<slotCount> down;  // as the desktop will have it once the queue is sent
  Callback<Session> done;
  // xdg-desktop-portal runs each call on a thread of its own, so calls sent back to back
  // reach the desktop in any order (an up before its down; taps were lost that way):
  // one is on its way at a time.
  std::deque<Touch> queued;
  bool sending = false;
  bool warned = false;

  void finish(Result<Session> result) {
    if (auto fn = std::exchange(done, nullptr)) fn(std::move(result));
  }
  void fail(const QString& why) {
    // A session that failed to start would only hold the desktop's devices.
    session.close();
    finish(Result<Session>::failure(why.toStdString()));
  }

  void request(const QString& interface, const QString& method, QVariantList args, QVariantMap options,
               std::function<void(uint, const QVariantMap&)> onResponse) {
    const bool listening = session.request(interface, method, std::move(args), std::move(options),
                                           std::move(onResponse), [this, method](const QString& error) {
                                             fail(QStringLiteral("The remote-desktop portal refused %1: %2").arg(method, error));
                                           });
    if (!listening) fail(QStringLiteral("Cannot listen to the remote-desktop portal"));
  }

  void createSession() {
    QVariantMap options{{QStringLiteral("session_handle_token"), internal::PortalSession::newToken()}};
    request(kRemoteDesktop, QStringLiteral("CreateSession"), {}, options,
            [this](uint code, const QVariantMap& results) {
              if (code != kPortalSuccess) return fail(QStringLiteral("The remote-desktop portal opened no session"));
              session.adopt(results.value(QStringLiteral("session_handle")).toString(), [this] { closedByDesktop(); });
              selectDevices();
            });
  }

  void closedByDesktop() {
    queued.clear();
    down.reset();
    if (!std::exchange(started, false))
      return finish(Result<Session>::failure("The remote-desktop portal closed the session"));
    if (auto fn = owner->onClosed) fn();
  }

  void selectDevices() {
    request(kRemoteDesktop, QStringLiteral("SelectDevices"), {QVariant::fromValue(session.handle())},
            {{QStringLiteral("types"), uint(touchscreen)}}, [this](uint code, const QVariantMap&) {
              if (code == kPortalCancelled) return fail(QString::fromLatin1(cancelledText));
              if (code != kPortalSuccess) return fail(QStringLiteral("The remote-desktop portal refused a touchscreen"));
              selectSources();
            });
  }

  // The monitor the touches land on: the screen-cast source of the same session.
  void selectSources() {
    QVariantMap options{
        {QStringLiteral("types"), uint(1)},  // a monitor
        {QStringLiteral("multiple"), false},
    };
    request(kScreenCast, QStringLiteral("SelectSources"), {QVariant::fromValue(session.handle())}, options,
            [this](uint code, const QVariantMap&) {
              if (code == kPortalCancelled) return fail(QString::fromLatin1(cancelledText));
              if (code != kPortalSuccess) return fail(QStringLiteral("The remote-desktop portal refused a monitor"));
              startSession();
            });
  }

  void startSession() {
    request(kRemoteDesktop, QStringLiteral("Start"), {QVariant::fromValue(session.handle()), QString()}, {},
            [this](uint code, const QVariantMap& results) {
              if (code == kPortalCancelled) return fail(QString::fromLatin1(cancelledText));
              if (code != kPortalSuccess) return fail(QStringLiteral("Touch control of the screen did not start"));
              Session granted;
              granted.devices = results.value(QStringLiteral("devices")).toUInt();
              // GNOME answers a share without "Allow remote interaction" with no devices.
              if (!(granted.devices & touchscreen)) return fail(QString::fromLatin1(notAllowedText));
              for (const auto& given : internal::portalStreams(results.value(QStringLiteral("streams"))))
                granted.streams.push_back(Stream{given.nodeId, given.size, given.position});
              if (granted.streams.empty()) return fail(QStringLiteral("Touch control came without a monitor"));
              nodeId = granted.streams.front().nodeId;
              streamSize = granted.streams.front().size;
              down.reset();
              warned = false;
              started = true;
              finish(Result<Session>::success(std::move(granted)));
            });
  }

  bool touch(Touch t) {
    if (!started || t.slot >= slotCount) return false;
    if (t.kind == TouchKind::up) {
      if (!down.test(t.slot)) return false;
      down.reset(t.slot);
      return enqueue(t);
    }
    if (!std::isfinite(t.x) || !std::isfinite(t.y)) return false;
    if (!streamSize.isEmpty()) {
      // Mutter takes [0, width) x [0, height).
      t.x = std::clamp(t.x, 0.0, streamSize.width() - kEdge);
      t.y = std::clamp(t.y, 0.0, streamSize.height() - kEdge);
    }
    if (t.kind == TouchKind::motion) return down.test(t.slot) && enqueue(t);
    if (down.test(t.slot)) enqueue({TouchKind::up, t.slot});
    down.set(t.slot);
    return enqueue(t);
  }

  bool enqueue(const Touch& t) {
    // Moves that pile up while the desktop is busy: only the latest place matters.
    if (t.kind == TouchKind::motion && !queued.empty() && queued.back().kind == TouchKind::motion &&
        queued.back().slot == t.slot)
      queued.back() = t;
    else
      queued.push_back(t);
    sendNext();
    return true;
  }

  void sendNext() {
    if (sending || queued.empty() || !started) return;
    const Touch t = queued.front();
    queued.pop_front();
    static const QString methods[] = {QStringLiteral("NotifyTouchDown"), QStringLiteral("NotifyTouchMotion"),
                                      QStringLiteral("NotifyTouchUp")};
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kRemoteDesktop, methods[int(t.kind)]);
    QVariantList args{QVariant::fromValue(session.handle()), QVariantMap()};
    if (t.kind == TouchKind::up) {
      args << uint(t.slot);
    } else {
      args << uint(nodeId) << uint(t.slot) << t.x << t.y;
    }
    call.setArguments(args);
    sending = true;
    auto* watcher = new QDBusPendingCallWatcher(session.bus().asyncCall(call), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [this](QDBusPendingCallWatcher* w) {
      w->deleteLater();
      sending = false;
      // One line, not one per touch: a refused session refuses them all.
      if (w->isError() && !std::exchange(warned, true))
        qWarning().noquote() << "The remote-desktop portal refused a touch:" << w->error().message();
      sendNext();
    });
  }
};

RemoteDesktopPortal::RemoteDesktopPortal() : _impl(std::make_unique<Impl>()) { _impl->owner = this; }

RemoteDesktopPortal::~RemoteDesktopPortal() {
  // The session (and a dialog still open) closes as _impl goes.
  if (auto done = std::exchange(_impl->done, nullptr))
    internal::completeLater(std::move(done), Result<Session>::failure(closedErrorText));
}

std::optional<RemoteDesktopPortal::Support> RemoteDesktopPortal::available() {
  QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
  get.setArguments({kRemoteDesktop});
  // A missing portal answers at once (no such service); a hung bus must not hang us.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().first());
  if (!properties.contains(QStringLiteral("version"))) return std::nullopt;
  Support support;
  support.version = properties.value(QStringLiteral("version")).toUInt();
  support.deviceTypes = properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt();
  return support;
}

void RemoteDesktopPortal::start(Callback<Session> done) {
  if (_impl->done || _impl->session.isOpen())
    return internal::completeLater(std::move(done), Result<Session>::failure("Touch control is already under way"));
  if (!_impl->session.bus().isConnected())
    return internal::completeLater(std::move(done), Result<Session>::failure("No session bus"));
  _impl->done = std::move(done);
  _impl->createSession();
}

bool RemoteDesktopPortal::touchDown(unsigned slot, double x, double y) {
  return _impl->touch({TouchKind::down, slot, x, y});
}

bool RemoteDesktopPortal::touchMotion(unsigned slot, double x, double y) {
  return _impl->touch({TouchKind::motion, slot, x, y});
}

bool RemoteDesktopPortal::touchUp(unsigned slot) { return _impl->touch({TouchKind::up, slot}); }

}  // namespace lumora::webrtc
