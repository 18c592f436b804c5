#pragma once

// Real servers for the display-channel tests, on 127.0.0.1 unless a test
// names another local address: a display's channel endpoint (secure
// WebSocket), a small HTTPS responder, a server that accepts and never
// answers, and a TCP relay that can stop relaying.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include "channel/messages/channel_message.h"
#include "channel/messages/message_continuity.h"
#include "support/silent_server.h"

namespace lumora::channel::test {

// A port on which nothing listens (connections are refused).
quint16 unusedPort();

// The display side of a channel, speaking the same numbering and
// acknowledgement rules as the app. Its HTTP front is as strict as a
// display's: an upgrade request whose target is not in origin form ("/…")
// is answered with 400 and never reaches the WebSocket server.
class TestDisplay : public QObject {
  Q_OBJECT

 public:
  explicit TestDisplay(const QSslConfiguration& tls, quint16 port = 0,
                       const QHostAddress& address = QHostAddress::LocalHost);
  ~TestDisplay() override;

  quint16 port() const { return _tls.serverPort(); }
  QUrl baseUri() const;

  // Behaviour at every opening.
  bool sendChannelConnected = true;
  std::chrono::milliseconds channelConnectedDelay{0};
  std::optional<std::string> reconnectionToken = std::string("R-reconnect-secret");
  // Replaces the "ack" of the next channel-connected (a display that lost
  // messages it had received).
  std::optional<std::int64_t> nextChannelConnectedAck;
  // Raw frames sent right after the socket opens, before channel-connected.
  std::vector<QString> framesBeforeChannelConnected;

  // Numbers an ordinary message and sends it when a socket is open.
  void sendOrdinary(const ChannelMessagePtr& message);
  // The same for a message written as JSON without "seq", e.g.
  // {"action":"allow-present","data":{"sessionId":"S"}}; it must be readable.
  void sendOrdinary(std::string_view frame);
  void sendRaw(const QString& text);
  void sendHeartbeat();
  void sendChannelClosed(std::optional<Reason> reason);
  // Ends the TCP connection without a closing handshake.
  void dropConnection();
  bool hasClient() const { return _current && _current->state() == QAbstractSocket::ConnectedState; }

  // The request line of every upgrade request as it came over the wire,
  // rejected ones included.
  std::vector<QByteArray> requestLines;
  // Every opening's request URL, every text frame received (raw), and the
  // ordinary messages delivered in order.
  std::vector<QUrl> requestUrls;
  std::vector<QString> received;
  std::vector<ChannelMessagePtr> delivered;
  // Received frames of one action, decoded.
  std::vector<Json> receivedWithAction(std::string_view action) const;
  const MessageContinuity& continuity() const { return _continuity; }

 private:
  void readRequestHead(QSslSocket* socket);
  void accept();
  void frame(QWebSocket* socket, const QString& text);
  void writeChannelConnected(QWebSocket* socket);

  // TLS ends here; the WebSocket server gets the connections whose request
  // passed the HTTP check, the request still unread.
  QSslServer _tls;
  QWebSocketServer _server;
  QPointer<QWebSocket> _current;
  MessageContinuity _continuity;
};

// Answers every HTTPS request with the handler's status and body, then closes.
// A status of 0 leaves the request unanswered and the connection open;
// kHangUp closes the connection without an answer; kGarbage writes the body
// alone (no status line) and closes.
class HttpsResponder : public QObject {
  Q_OBJECT

 public:
  struct Response {
    int status = 200;
    QByteArray body;
  };
  using Handler = std::function<Response(const QByteArray& target)>;
  static constexpr int kHangUp = -1;
  static constexpr int kGarbage = -2;

  HttpsResponder(const QSslConfiguration& tls, Handler handler);
  quint16 port() const { return _server.serverPort(); }
  QString url(const QString& path) const;
  // The request target (path and query) of every request, in order.
  std::vector<QByteArray> requests;

 private:
  void serve(QSslSocket* socket);
  QSslServer _server;
  Handler _handler;
};

using lumora::test::SilentServer;

// A port whose host does not answer: its accept queue is full, so the kernel
// drops every further connection request without a reply.
class UnansweringPort {
 public:
  UnansweringPort();
  ~UnansweringPort();
  UnansweringPort(const UnansweringPort&) = delete;
  UnansweringPort& operator=(const UnansweringPort&) = delete;
  quint16 port() const { return _port; }

 private:
  int _listener = -1;
  std::vector<int> _fillers;
  quint16 _port = 0;
};

// Relays TCP connections to a target port; freeze() stops relaying in both
// directions while keeping the connections up (a peer that went silent).
class TcpRelay : public QObject {
  Q_OBJECT

 public:
  explicit TcpRelay(quint16 targetPort);
  quint16 port() const { return _server.serverPort(); }
  void freeze() { _frozen = true; }

 private:
  QTcpServer _server;
  quint16 _target;
  bool _frozen = false;
};

}  // namespace lumora::channel::test
