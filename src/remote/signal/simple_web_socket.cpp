#include "remote/signal/simple_web_socket.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QWebSocket>

#include "remote/logger.h"

namespace lumora::remote {

namespace {

// A close without a closing handshake (RFC 6455, 7.1.5).
constexpr int kAbnormalClosure = 1006;
constexpr int kConnectFailure = 500;
constexpr int kLocalClose = 1000;

}  // namespace

SimpleWebSocket::SimpleWebSocket(QString url, QObject* parent) : QObject(parent), _url(std::move(url)) {
  _connectTimer.setSingleShot(true);
  _connectTimer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&_connectTimer, &QTimer::timeout, this, [this] {
    attemptFailed(QStringLiteral("Connection timed out after %1 ms").arg(kConnectTimeout.count()));
  });
  _closeTimer.setSingleShot(true);
  QObject::connect(&_closeTimer, &QTimer::timeout, this, [this] {
    // The server did not finish the closing handshake: cut the connection,
    // which reports the close.
    if (_socket) _socket->abort();
  });
}

SimpleWebSocket::~SimpleWebSocket() {
  dropSocket(_attemptSocket);
  dropSocket(_socket);
}

template <typename Callback, typename... Args>
bool SimpleWebSocket::notify(const Callback& callback, Args&&... args) {
  if (!callback) return true;
  const QPointer<SimpleWebSocket> alive(this);
  const Callback call = callback;
  call(std::forward<Args>(args)...);
  return !alive.isNull();
}

void SimpleWebSocket::connect() {
  if (_state != State::notConnected) return;
  _state = State::connecting;
  _connectForSelfSignedCert();
}

void SimpleWebSocket::_connectForSelfSignedCert() {
  const QUrl url(_url, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) {
    // Reported on the loop: connect() returns before any callback. The URL
    // itself stays out of the text, since its query may hold credentials.
    QTimer::singleShot(0, this, [this] { attemptFailed(QStringLiteral("Invalid URL")); });
    return;
  }
  // "wss" is upgraded over TLS, every other scheme over plain TCP.
  const bool secure = url.scheme() == QLatin1String("wss");
  QUrl target = url;
  target.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
  // Qt writes the request target of a URL without a path as "?query", which
  // HTTP servers reject; "/" names the same resource.
  if (target.path().isEmpty()) target.setPath(QStringLiteral("/"));

  auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  _attemptSocket = ws;
  if (secure) {
    // No trusted certificate at all: every server certificate reaches the
    // handler below, which accepts it.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates({});
    ws->setSslConfiguration(ssl);
    const QString host = url.host();
    const int port = url.port(443);
    QObject::connect(ws, &QWebSocket::sslErrors, this, [ws, host, port](const QList<QSslError>&) {
      Logger::instance().debug(
          QStringLiteral("SimpleWebSocket: Allow self-signed certificate => %1:%2. ").arg(host).arg(port));
      ws->ignoreSslErrors();
    });
  }
  QObject::connect(ws, &QWebSocket::connected, this, [this, ws] {
    if (ws == _attemptSocket) attemptSucceeded();
  });
  QObject::connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                   [this, ws](QAbstractSocket::SocketError) {
                     // Qt keeps the text of the first error, the one that says what went wrong.
                     if (ws == _attemptSocket) attemptFailed(ws->errorString());
                   });
  QObject::connect(ws, &QWebSocket::disconnected, this, [this, ws] {
    if (ws != _attemptSocket) return;
    // A refused connection reports disconnected before its error: let the
    // error speak first, and fail here only if none follows.
    QTimer::singleShot(0, this, [this, ws] {
      if (ws == _attemptSocket) attemptFailed(QStringLiteral("Connection closed before the handshake completed"));
    });
  });
  // QWebSocket has no limit of its own: this one covers the TCP connection,
  // TLS and the answer to the upgrade request together.
  _connectTimer.start(kConnectTimeout);
  ws->open(QNetworkRequest(target));
}

void SimpleWebSocket::attemptSucceeded() {
  _connectTimer.stop();
  QWebSocket* ws = _attemptSocket;
  _attemptSocket = nullptr;
  ws->disconnect(this);
  _socket = ws;
  _state = State::open;
  listen();
  notify(onOpen);
}

void SimpleWebSocket::attemptFailed(const QString& error) {
  if (_state != State::connecting) return;
  _state = State::closed;
  _connectTimer.stop();
  dropSocket(_attemptSocket);
  Logger::instance().error(QStringLiteral("connectForSelfSignedCert: error => ") + error);
  Logger::instance().plain(QStringLiteral("connect: error => ") + error);
  reportClose(kConnectFailure, error);
}

void SimpleWebSocket::listen() {
  QWebSocket* ws = _socket;
  QObject::connect(ws, &QWebSocket::textMessageReceived, this,
                   [this](const QString& text) { notify(onMessage, WebSocketPayload(text)); });
  QObject::connect(ws, &QWebSocket::binaryMessageReceived, this,
                   [this](const QByteArray& data) { notify(onMessage, WebSocketPayload(data)); });
  QObject::connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                   [this, ws](QAbstractSocket::SocketError) {
                     if (_streamError.isEmpty()) _streamError = ws->errorString();
                   });
  QObject::connect(ws, &QWebSocket::disconnected, this, [this, ws] {
    if (ws != _socket) return;
    // Qt reads 1000 and no reason both after a normal closing handshake and
    // after a connection that was simply cut; only the error tells the two
    // apart.
    const bool handshakeDone = _streamError.isEmpty() || ws->closeCode() != QWebSocketProtocol::CloseCodeNormal ||
                               !ws->closeReason().isEmpty();
    const int code = handshakeDone ? int(ws->closeCode()) : kAbnormalClosure;
    const QString reason = handshakeDone ? ws->closeReason() : _streamError;
    // QWebSocket may report the end from inside its own close(), which must
    // not call back into the owner.
    if (_insideClose)
      postClose(code, reason);
    else
      reportClose(code, reason);
  });
}

void SimpleWebSocket::reportClose(int code, const QString& reason) {
  if (_closeReported) return;
  _closeReported = true;
  _state = State::closed;
  _closeTimer.stop();
  dropSocket(_socket);
  notify(onClose, code, reason);
}

void SimpleWebSocket::postClose(int code, const QString& reason) {
  QTimer::singleShot(0, this, [this, code, reason] { reportClose(code, reason); });
}

void SimpleWebSocket::send(const QString& text) {
  if (_state != State::open || !_socket || _socket->state() != QAbstractSocket::ConnectedState) return;
  _socket->sendTextMessage(text);
  Logger::instance().debug(QStringLiteral("send: ") + text);
}

void SimpleWebSocket::close() {
  switch (_state) {
    case State::notConnected:
      _state = State::closed;
      postClose(kLocalClose, QString());
      return;
    case State::connecting:
      // Abandoned, not failed: no error line, and the close looks like the
      // close of an open socket by this side.
      _state = State::closed;
      _connectTimer.stop();
      dropSocket(_attemptSocket);
      postClose(kLocalClose, QString());
      return;
    case State::open: {
      _state = State::closed;
      // Nothing is delivered once the owner has closed; only the end of the
      // closing handshake is still reported.
      QWebSocket* ws = _socket;
      QObject::disconnect(ws, &QWebSocket::textMessageReceived, this, nullptr);
      QObject::disconnect(ws, &QWebSocket::binaryMessageReceived, this, nullptr);
      _closeTimer.start(kCloseTimeout);
      _insideClose = true;
      ws->close();
      _insideClose = false;
      return;
    }
    case State::closed: return;
  }
}

void SimpleWebSocket::dropSocket(QPointer<QWebSocket>& slot) {
  // Forgotten first: nothing it does while going away may pass for the current socket.
  QWebSocket* ws = slot.data();
  slot = nullptr;
  if (!ws) return;
  ws->disconnect(this);
  // Not a child any more: a child would be deleted with this object, possibly
  // while it is still emitting the signal that got us here. The application
  // frees it at exit at the latest.
  ws->setParent(QCoreApplication::instance());
  ws->abort();
  ws->deleteLater();
}

}  // namespace lumora::remote
