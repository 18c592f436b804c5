#pragma once

// What the desktop portals that open a session have in common (screen cast, remote
// desktop): a call that may ask the user answers later through the Response signal of
// a Request object, and the desktop may close the session at any time. Internal to the
// portal classes; Qt thread only.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumora::webrtc::internal {

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Response codes: 0 success, 1 the user cancelled, 2 anything else.
inline constexpr uint kPortalSuccess = 0;
inline constexpr uint kPortalCancelled = 1;

// One PipeWire stream of a started session, as the portal describes it.
struct PortalStream {
  unsigned nodeId = 0;
  QSize size;                     // empty when the portal does not say
  std::optional<QPoint> position; // in the desktop's layout, when the portal says
  unsigned sourceType = 0;        // 1 monitor, 2 window, 4 virtual; 0 when not said
};

// The "streams" of a Start answer: a(ua{sv}).
std::vector<PortalStream> portalStreams(const QVariant& value);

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

// One session with the desktop portal.
class PortalSession {
 public:
  using Response = std::function<void(uint code, const QVariantMap& results)>;
  using Failure = std::function<void(const QString& error)>;

  PortalSession();
  // Closes what is still open without reporting it: the request being answered (the
  // desktop then takes its dialog away; closing only the session leaves the dialog on
  // screen) and the session.
  ~PortalSession();

  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  QDBusConnection& bus() { return _bus; }

  // A handle token no other session or request of this process uses.
  static QString newToken();

  // Calls `method` of `interface` with `args` followed by `options`, whose answer comes
  // as a Response signal. The signal is subscribed before the call (its path follows
  // from our bus name and the token), so a quick answer cannot be missed. One request
  // at a time. Later exactly one of onResponse and onError runs, unless this object
  // goes first; either may destroy it. Returns false, calling neither, when the signal
  // cannot be subscribed.
  bool request(const QString& interface, const QString& method, QVariantList args, QVariantMap options,
               Response onResponse, Failure onError);

  // Takes on the session CreateSession answered with. onClosed runs once if the
  // desktop closes it; it may destroy this object.
  void adopt(const QString& handle, std::function<void()> onClosed);
  bool isOpen() const { return !_handle.isEmpty(); }
  QDBusObjectPath handle() const { return QDBusObjectPath(_handle); }

  // Closes the session (onClosed does not run).
  void close();

 private:
  void closeRequest();
  // Stops listening to the signal object; it is deleted on a later turn of the event
  // loop, because its own slot may be running.
  void release(std::unique_ptr<PortalSignal>& signal, const QString& path, const QString& interface,
               const QString& name, const char* slot);

  QDBusConnection _bus = QDBusConnection::sessionBus();
  // Parent of the pending-call watchers: they go with this object.
  std::unique_ptr<QObject> _context;
  QString _handle;
  std::unique_ptr<PortalSignal> _sessionWatch;
  QString _requestPath;
  std::unique_ptr<PortalSignal> _requestWatch;
  unsigned long long _requestSerial = 0;
};

}  // namespace lumora::webrtc::internal
