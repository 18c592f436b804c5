#include "channel/websocket_client_connection.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslError>
#include <QWebSocket>

#include "channel/log_redaction.h"

namespace lumora::channel {

std::string_view toString(ConnectErrorType type) {
  switch (type) {
    case ConnectErrorType::websocket: return "websocket";
    case ConnectErrorType::socket: return "socket";
    case ConnectErrorType::http: return "http";
  }
  return {};
}

namespace {

bool contains(const QString& text, const char* part) { return text.contains(QLatin1String(part), Qt::CaseInsensitive); }

}  // namespace

WebSocketClientConnection::WebSocketClientConnection(QString url, WebSocketConnectionSettings settings, LogSink log,
                                                     QObject* parent)
    : QObject(parent),
      _url(std::move(url)),
      _redactedUrl(redactUrl(_url)),
      _settings(std::move(settings)),
      _log(std::move(log)) {
  // Precise timers: a coarse one may fire up to 5 % early, below the shortest
  // pause between attempts.
  for (QTimer* timer : {&_connectTimer, &_retryTimer, &_pingTimer}) timer->setTimerType(Qt::PreciseTimer);
  _connectTimer.setSingleShot(true);
  _retryTimer.setSingleShot(true);
  QObject::connect(&_connectTimer, &QTimer::timeout, this, [this] {
    const auto limit = _settings.connectTimeout.count();
    attemptFailed(FailureKind::socket,
                  _tcpConnected ? QStringLiteral("No answer from the server within %1 ms of connecting").arg(limit)
                                : QStringLiteral("Connection timed out after %1 ms").arg(limit));
  });
  QObject::connect(&_retryTimer, &QTimer::timeout, this, [this] { startAttempt(); });
  QObject::connect(&_pingTimer, &QTimer::timeout, this, [this] { pingTick(); });
}

WebSocketClientConnection::~WebSocketClientConnection() {
  // No callback from here on. The owner may be destroying this object from a
  // callback that one of these sockets is still emitting, so they must not go
  // with their parent: they are freed on the event loop.
  if (_attemptSocket) dropSocket(_attemptSocket);
  if (_socket) dropSocket(_socket);
}

template <typename Callback, typename... Args>
bool WebSocketClientConnection::notify(const Callback& callback, Args&&... args) {
  if (!callback) return true;
  const QPointer<WebSocketClientConnection> alive(this);
  const Callback call = callback;
  call(std::forward<Args>(args)...);
  return !alive.isNull();
}

void WebSocketClientConnection::log(const QString& text) const {
  if (_log) _log(_redactedUrl, text);
}

void WebSocketClientConnection::connect() {
  log(QStringLiteral("connect"));
  if (_closed) return;
  log(QStringLiteral("connecting"));
  if (!notify(onConnecting)) return;
  if (_closed) return;  // the owner may close inside onConnecting
  _attempt = 0;
  startAttempt();
}

void WebSocketClientConnection::startAttempt() {
  ++_attempt;
  _attemptFinished = false;
  _tcpConnected = false;
  discardAttemptSocket();
  auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  _attemptSocket = ws;

  QSslConfiguration ssl = _settings.sslConfiguration.value_or(QSslConfiguration::defaultConfiguration());
  ws->setSslConfiguration(ssl);
  QObject::connect(ws, &QWebSocket::sslErrors, this, [this, ws](const QList<QSslError>& errors) {
    if (_settings.acceptAnyCertificate) {
      ws->ignoreSslErrors();
      return;
    }
    QStringList texts;
    for (const auto& error : errors) texts << error.errorString();
    ws->setProperty("lumoraSslErrors", texts.join(QStringLiteral("; ")));
  });
  QObject::connect(ws, &QWebSocket::connected, this, [this, ws] {
    if (ws == _attemptSocket) attemptSucceeded();
  });
  // The socket writes its first bytes once the TCP connection is up. The
  // time-out then starts again for the rest of the handshake (TLS and the
  // upgrade answer), so that a server that accepts and never answers cannot
  // hold the opening for ever.
  QObject::connect(ws, &QWebSocket::bytesWritten, this, [this, ws] {
    if (ws != _attemptSocket || _attemptFinished || _tcpConnected) return;
    _tcpConnected = true;
    _connectTimer.start(_settings.connectTimeout);
  });
  QObject::connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                   [this, ws](QAbstractSocket::SocketError error) {
                     if (ws != _attemptSocket || _attemptFinished) return;
                     // Qt keeps the text of the first error; that is the one that tells a refused
                     // TCP connection from a refused upgrade.
                     QString text = ws->errorString();
                     FailureKind kind = FailureKind::socket;
                     switch (error) {
                       case QAbstractSocket::ConnectionRefusedError:
                         if (contains(text, "Unhandled http status code") || contains(text, "Accept-Key") ||
                             contains(text, "protocol upgrade") || contains(text, "requests a version"))
                           kind = FailureKind::websocket;
                         else if (contains(text, "Invalid response") || contains(text, "reading header") ||
                                  contains(text, "Read handshake") || contains(text, "Parsing handshake") ||
                                  contains(text, "Header is too large"))
                           kind = FailureKind::http;
                         else
                           kind = FailureKind::socket;
                         break;
                       case QAbstractSocket::RemoteHostClosedError:
                         // The server hung up before the handshake's HTTP answer was complete.
                         kind = FailureKind::http;
                         break;
                       case QAbstractSocket::SslHandshakeFailedError:
                       case QAbstractSocket::SslInternalError:
                       case QAbstractSocket::SslInvalidUserDataError: {
                         kind = FailureKind::other;
                         QString details = ws->property("lumoraSslErrors").toString();
                         if (!details.isEmpty()) text += QStringLiteral(" (") + details + QLatin1Char(')');
                         break;
                       }
                       default: kind = FailureKind::socket;
                     }
                     attemptFailed(kind, text);
                   });
  QObject::connect(ws, &QWebSocket::disconnected, this, [this, ws] {
    if (ws != _attemptSocket || _attemptFinished) return;
    // A refused connection reports disconnected before its error: give the
    // error the first word, and fail here only if none follows.
    QTimer::singleShot(0, this, [this, ws] {
      if (ws != _attemptSocket || _attemptFinished) return;
      attemptFailed(FailureKind::http, QStringLiteral("Connection closed before the handshake completed"));
    });
  });

  _connectTimer.start(_settings.connectTimeout);
  // Qt writes the request target of a URL without a path as "?query", which
  // HTTP servers reject; "/" names the same resource. Only the request gets
  // it: _url (and every log line) keeps the URL as it was built.
  QUrl target(_url);
  if (target.path().isEmpty()) target.setPath(QStringLiteral("/"));
  ws->open(QNetworkRequest(target));
}

void WebSocketClientConnection::attemptSucceeded() {
  _attemptFinished = true;
  _connectTimer.stop();
  QPointer<QWebSocket> ws = _attemptSocket;
  _attemptSocket = nullptr;
  ws->disconnect(this);
  if (_closed) {
    // Closed while this attempt ran: the opening ends here, silently.
    dropSocket(ws);
    return;
  }
  _socket = ws;
  _streamEnded = false;
  _awaitingPong = false;
  _pingTimer.start(_settings.pingInterval);
  log(QStringLiteral("connected"));
  listen();
  notify(onConnected);
}

void WebSocketClientConnection::attemptFailed(FailureKind kind, const QString& text) {
  if (_attemptFinished) return;
  _attemptFinished = true;
  _connectTimer.stop();
  discardAttemptSocket();
  log(text);
  if (_closed || kind == FailureKind::other || _attempt >= _settings.maxConnectAttempts) {
    finalFailure(kind, text);
    return;
  }
  // The next attempt is made after the pause even when close() comes during it.
  _retryTimer.start(retryDelay(_attempt));
}

std::chrono::milliseconds WebSocketClientConnection::retryDelay(int failedAttempts) const {
  const double u = QRandomGenerator::global()->generateDouble();
  const double ms = 200.0 * std::pow(2.0, failedAttempts) * (1.0 + 0.25 * (2.0 * u - 1.0));
  return std::min(std::chrono::milliseconds(static_cast<long long>(std::llround(ms))), _settings.maxRetryDelay);
}

void WebSocketClientConnection::finalFailure(FailureKind kind, const QString& text) {
  ConnectErrorType type = ConnectErrorType::socket;
  switch (kind) {
    case FailureKind::websocket: type = ConnectErrorType::websocket; break;
    case FailureKind::http: type = ConnectErrorType::http; break;
    // A failure outside the three classes (a TLS handshake that failed) still
    // has to end the opening; it is a failure to reach the peer.
    case FailureKind::socket:
    case FailureKind::other: type = ConnectErrorType::socket; break;
  }
  if (!notify(onConnectFailed, ConnectError{type, text})) return;
  reconnect();
}

void WebSocketClientConnection::listen() {
  QWebSocket* ws = _socket;
  QObject::connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString& text) { frameReceived(text); });
  QObject::connect(ws, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& data) {
    log(QStringLiteral("Received ") + redactFrameText(QString::fromUtf8(data)));
    qWarning().noquote() << "Dropped a binary frame of" << data.size() << "bytes from" << _redactedUrl;
  });
  QObject::connect(ws, &QWebSocket::pong, this, [this](quint64, const QByteArray&) { _awaitingPong = false; });
  QObject::connect(ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                   [this, ws](QAbstractSocket::SocketError error) {
                     if (ws != _socket) return;
                     // A peer that hangs up ends the stream normally; anything else is an error.
                     streamEnded(error == QAbstractSocket::RemoteHostClosedError ? QString() : ws->errorString());
                   });
  QObject::connect(ws, &QWebSocket::disconnected, this, [this, ws] {
    if (ws == _socket) streamEnded(QString());
  });
}

void WebSocketClientConnection::frameReceived(const QString& text) {
  log(QStringLiteral("Received ") + redactFrameText(text));
  Json json = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    qWarning().noquote() << "Dropped a frame that is not JSON from" << _redactedUrl;
    return;
  }
  if (!json.is_object()) {
    qWarning().noquote() << "Dropped a frame that is not a JSON object from" << _redactedUrl;
    return;
  }
  notify(onMessage, json);
}

void WebSocketClientConnection::pingTick() {
  if (!_socket) return;
  if (_awaitingPong) {
    // No pong for a whole interval: the peer is gone. Close without a closing
    // handshake (it would never be answered) and report the end of the stream.
    _pingTimer.stop();
    QWebSocket* ws = _socket;
    ws->disconnect(this);
    ws->abort();
    streamEnded(QString());
    return;
  }
  _awaitingPong = true;
  _socket->ping();
}

void WebSocketClientConnection::streamEnded(const QString& errorText) {
  if (_streamEnded) return;
  _streamEnded = true;
  _pingTimer.stop();
  if (errorText.isNull())
    log(QStringLiteral("websocket onDone"));
  else
    log(QStringLiteral("websocket onError ") + errorText);
  handleDisconnected();
}

void WebSocketClientConnection::handleDisconnected() {
  log(QStringLiteral("disconnected"));
  if (!notify(onDisconnected)) return;
  reconnect();
}

void WebSocketClientConnection::reconnect() {
  closeSocket();
  connect();
}

void WebSocketClientConnection::send(const Json& object) {
  const std::string text = object.dump();
  const QString qtext = QString::fromStdString(text);
  if (_socket && _socket->state() == QAbstractSocket::ConnectedState) _socket->sendTextMessage(qtext);
  log(QStringLiteral("Sent ") + redactFrameText(qtext));
}

void WebSocketClientConnection::close() {
  _closed = true;
  closeSocket();
}

void WebSocketClientConnection::closeSocket() {
  if (_attemptSocket && !_attemptFinished) {
    // Abandon the handshake in progress; its attempt ends as a failure (posted,
    // so that close() itself calls no callback).
    discardAttemptSocket();
    _connectTimer.stop();
    QTimer::singleShot(0, this, [this] {
      attemptFailed(FailureKind::socket, QStringLiteral("Connection abandoned: the connection was closed"));
    });
  }
  if (_socket) {
    QWebSocket* ws = _socket;
    _socket = nullptr;
    _pingTimer.stop();
    ws->disconnect(this);
    ws->close();
    // Give the closing handshake a moment, then drop the socket for good.
    QTimer::singleShot(1000, ws, [ws] { ws->abort(); });
    QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    // The closing socket may outlive this object; the application keeps it
    // (and frees it at exit at the latest).
    ws->setParent(QCoreApplication::instance());
    QTimer::singleShot(1500, ws, &QObject::deleteLater);
  }
}

void WebSocketClientConnection::discardAttemptSocket() {
  if (!_attemptSocket) return;
  QWebSocket* ws = _attemptSocket;
  _attemptSocket = nullptr;
  dropSocket(ws);
}

void WebSocketClientConnection::dropSocket(QWebSocket* ws) {
  ws->disconnect(this);
  // Not a child any more: a child would be deleted together with this object,
  // possibly while it is still emitting the signal that got us here. The
  // application frees it at exit at the latest.
  ws->setParent(QCoreApplication::instance());
  ws->abort();
  ws->deleteLater();
}

}  // namespace lumora::channel
