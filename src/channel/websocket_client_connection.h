#pragma once

// The secure WebSocket under one display channel: opens with a few retries,
// watches the peer with pings, and reports every change through callbacks.

#include <chrono>
#include <functional>
#include <optional>

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

#include "channel/messages/channel_message.h"

#include <QWebSocket>

namespace lumora::channel {

enum class ConnectErrorType { websocket, socket, http };
std::string_view toString(ConnectErrorType type);

struct ConnectError {
  ConnectErrorType type = ConnectErrorType::socket;
  QString message;
};

struct WebSocketConnectionSettings {
  // Limit for the TCP connection, and again for the rest of the handshake
  // (TLS and the answer to the upgrade request).
  std::chrono::milliseconds connectTimeout{1000};
  std::chrono::milliseconds pingInterval{1000};
  int maxConnectAttempts = 3;
  std::chrono::milliseconds maxRetryDelay{3000};
  // Accept a server certificate that fails normal validation.
  bool acceptAnyCertificate = false;
  // TLS settings of every opening (e.g. extra trusted CAs); the system default
  // when unset. Validation stays on unless acceptAnyCertificate is set.
  std::optional<QSslConfiguration> sslConfiguration;
};

class WebSocketClientConnection : public QObject {
  Q_OBJECT

 public:
  using LogSink = std::function<void(const QString& url, const QString& text)>;

  WebSocketClientConnection(QString url, WebSocketConnectionSettings settings, LogSink log, QObject* parent = nullptr);
  ~WebSocketClientConnection() override;

  // Starts an opening; the outcome arrives through the callbacks.
  void connect();
  // Encodes the object and sends it when a socket is open (logged either way).
  void send(const Json& object);
  // Final: closes the socket and never opens again. Calls no callback itself.
  void close();

  const QString& url() const { return _url; }
  bool closed() const { return _closed; }
  bool isOpen() const { return _socket != nullptr; }
  const WebSocketConnectionSettings& settings() const { return _settings; }

  // The owner may replace any of these, or destroy this object, from inside
  // any of them.
  std::function<void()> onConnecting;
  std::function<void()> onConnected;
  std::function<void(const ConnectError&)> onConnectFailed;
  std::function<void()> onDisconnected;
  std::function<void(const Json& object)> onMessage;

 private:
  // How an opening attempt failed; `other` (e.g. TLS) is not retried.
  enum class FailureKind { websocket, socket, http, other };

  // Calls an owner callback through a copy of it (the owner may replace it,
  // or destroy this object, while it runs). Returns false when this object is
  // gone: the caller then returns at once, touching no member.
  template <typename Callback, typename... Args>
  bool notify(const Callback& callback, Args&&... args);
  void log(const QString& text) const;
  void startAttempt();
  void attemptSucceeded();
  void attemptFailed(FailureKind kind, const QString& text);
  void finalFailure(FailureKind kind, const QString& text);
  std::chrono::milliseconds retryDelay(int failedAttempts) const;
  void listen();
  void frameReceived(const QString& text);
  void pingTick();
  void streamEnded(const QString& errorText);
  void handleDisconnected();
  void reconnect();
  void closeSocket();
  void discardAttemptSocket();
  void dropSocket(QWebSocket* ws);

  QString _url;
  QString _redactedUrl;
  WebSocketConnectionSettings _settings;
  LogSink _log;
  bool _closed = false;

  // The socket of the opening attempt in progress (the "HTTP client" of the
  // handshake) and the socket once open.
  QPointer<QWebSocket> _attemptSocket;
  QPointer<QWebSocket> _socket;
  int _attempt = 0;
  bool _attemptFinished = false;
  bool _tcpConnected = false;
  QTimer _connectTimer;
  QTimer _retryTimer;
  QTimer _pingTimer;
  bool _awaitingPong = false;
  bool _streamEnded = false;
};

}  // namespace lumora::channel
