#include "webrtc/portal/portal_session.h"

#include "webrtc/internal/qt_thread.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace lumora::webrtc::internal {

namespace {

const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const char* const kResponseSlot = SLOT(response(uint, QVariantMap));
const char* const kClosedSlot = SLOT(closed());

// An (ii) pair: a stream's size or position.
std::optional<QPoint> pairOf(const QVariant& value) {
  if (!value.canConvert<QDBusArgument>()) return std::nullopt;
  int first = 0, second = 0;
  const QDBusArgument pair = value.value<QDBusArgument>();
  pair.beginStructure();
  pair >> first >> second;
  pair.endStructure();
  return QPoint(first, second);
}

}  // namespace

std::vector<PortalStream> portalStreams(const QVariant& value) {
  std::vector<PortalStream> out;
  if (!value.canConvert<QDBusArgument>()) return out;
  const QDBusArgument arg = value.value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    PortalStream stream;
    QVariantMap properties;
    arg.beginStructure();
    arg >> stream.nodeId >> properties;
    arg.endStructure();
    if (const auto size = pairOf(properties.value(QStringLiteral("size")))) stream.size = QSize(size->x(), size->y());
    stream.position = pairOf(properties.value(QStringLiteral("position")));
    stream.sourceType = properties.value(QStringLiteral("source_type")).toUInt();
    out.push_back(stream);
  }
  arg.endArray();
  return out;
}

PortalSession::PortalSession() : _context(std::make_unique<QObject>()) {}

PortalSession::~PortalSession() {
  closeRequest();
  close();
}

QString PortalSession::newToken() {
  // Request and session paths are per bus connection, which every portal object of the
  // process shares: a token per object would collide.
  static unsigned long long next = 0;
  return QStringLiteral("lumora%1").arg(++next);
}

void PortalSession::release(std::unique_ptr<PortalSignal>& signal, const QString& path, const QString& interface,
                            const QString& name, const char* slot) {
  if (!signal) return;
  _bus.disconnect(kPortalService, path, interface, name, signal.get(), slot);
  // QtDBus may have queued a delivery of the signal already: it reaches the object after
  // this session has gone, and must find nothing to call.
  signal->onResponse = nullptr;
  signal->onClosed = nullptr;
  postToQt([gone = std::shared_ptr<PortalSignal>(std::move(signal))] {});
}

bool PortalSession::request(const QString& interface, const QString& method, QVariantList args,
                            QVariantMap options, Response onResponse, Failure onError) {
  closeRequest();
  const QString token = newToken();
  options.insert(QStringLiteral("handle_token"), token);
  QString sender = _bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString path = QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);
  const auto serial = ++_requestSerial;

  auto watch = std::make_unique<PortalSignal>();
  watch->onResponse = [this, path, onResponse](uint code, const QVariantMap& results) {
    release(_requestWatch, path, kRequest, QStringLiteral("Response"), kResponseSlot);
    _requestPath.clear();
    onResponse(code, results);
  };
  if (!_bus.connect(kPortalService, path, kRequest, QStringLiteral("Response"), watch.get(), kResponseSlot))
    return false;
  _requestWatch = std::move(watch);
  _requestPath = path;

  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
  args.append(options);
  call.setArguments(args);
  auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), _context.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, _context.get(),
                   [this, serial, path, onError](QDBusPendingCallWatcher* w) {
                     // Not deleted with this object from inside its own signal.
                     w->setParent(nullptr);
                     w->deleteLater();
                     // An answer that came first has settled the request already.
                     if (!w->isError() || serial != _requestSerial || _requestPath != path) return;
                     release(_requestWatch, path, kRequest, QStringLiteral("Response"), kResponseSlot);
                     _requestPath.clear();
                     onError(w->error().message());
                   });
  return true;
}

void PortalSession::closeRequest() {
  if (_requestPath.isEmpty()) return;
  release(_requestWatch, _requestPath, kRequest, QStringLiteral("Response"), kResponseSlot);
  _bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, _requestPath, kRequest, QStringLiteral("Close")));
  _requestPath.clear();
}

void PortalSession::adopt(const QString& handle, std::function<void()> onClosed) {
  close();
  _handle = handle;
  _sessionWatch = std::make_unique<PortalSignal>();
  _sessionWatch->onClosed = [this, handle, onClosed] {
    release(_sessionWatch, handle, kSession, QStringLiteral("Closed"), kClosedSlot);
    _handle.clear();
    onClosed();
  };
  _bus.connect(kPortalService, handle, kSession, QStringLiteral("Closed"), _sessionWatch.get(), kClosedSlot);
}

void PortalSession::close() {
  if (_handle.isEmpty()) return;
  release(_sessionWatch, _handle, kSession, QStringLiteral("Closed"), kClosedSlot);
  _bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, _handle, kSession, QStringLiteral("Close")));
  _handle.clear();
}

}  // namespace lumora::webrtc::internal
