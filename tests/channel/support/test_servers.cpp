/*
 * Plays the remote ends that the channel transport can meet: a working display, an HTTPS server
 * with scripted answers, a port that ignores connection requests and a relay that can go silent.
 * The Qt servers run on signals, so they need a running event loop in the thread of the test.
 * TestDisplay checks the raw HTTP request first, hands the socket to the WebSocket server, and
 * then passes text frames through its continuity object, whose callbacks record deliveries and
 * write replies to the current socket. A new client replaces the one before it.
 */
#include "test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>

namespace lumora::channel::test {

// The kernel picks a free port for the probe, which gives it up again on closing. The port is not
// reserved, so a test may bind it later, and so may another process.
quint16 unusedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

TestDisplay::TestDisplay(const QSslConfiguration& tls, quint16 port, const QHostAddress& address)
    : _server(QStringLiteral("test-display"), QWebSocketServer::NonSecureMode),
      _continuity([this](const ChannelMessagePtr& message) { delivered.push_back(message); },
                  [this](const ChannelMessagePtr& message) {
                    // Without an open client the message is dropped here; nothing is queued for
                    // the next socket.
                    if (hasClient()) _current->sendTextMessage(QString::fromStdString(message->encode()));
                  }) {
  _tls.setSslConfiguration(tls);
  if (!_tls.listen(address, port)) qFatal("test display cannot listen");
  // QSslServer queues a socket as pending once its TLS handshake is done, so the request head is
  // read as plain text from here on.
  connect(&_tls, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = _tls.nextPendingConnection()) readRequestHead(static_cast<QSslSocket*>(socket));
  });
  connect(&_server, &QWebSocketServer::newConnection, this, &TestDisplay::accept);
}

// The socket is a child of this object and would otherwise be destroyed only after the members
// that its handlers use.
TestDisplay::~TestDisplay() {
  if (_current) _current->abort();
}

QUrl TestDisplay::baseUri() const {
  QUrl url;
  url.setScheme(QStringLiteral("wss"));
  url.setHost(_tls.serverAddress().toString());
  url.setPort(port());
  return url;
}

// The head may arrive in pieces, so inspect runs on each readyRead until the blank line is there.
void TestDisplay::readRequestHead(QSslSocket* socket) {
  socket->setParent(this);
  auto inspect = [this, socket] {
    // Peek only: the WebSocket server reads the same request afterwards.
    const QByteArray head = socket->peek(socket->bytesAvailable());
    if (!head.contains("\r\n\r\n")) return;
    // Has to come before the hand-over: otherwise later data would run inspect again and could
    // pass the same socket on twice.
    QObject::disconnect(socket, &QSslSocket::readyRead, this, nullptr);
    const QByteArray line = head.left(head.indexOf("\r\n"));
    requestLines.push_back(line);
    const QList<QByteArray> parts = line.split(' ');
    // "GET /?clientId=c-1 HTTP/1.1" splits into three parts and its target starts with "/", so it
    // passes; "GET ?clientId=c-1 HTTP/1.1" also has three parts but gets the 400.
    if (parts.size() != 3 || !parts[1].startsWith('/')) {
      socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
      socket->disconnectFromHost();
      return;
    }
    _server.handleConnection(socket);
  };
  connect(socket, &QSslSocket::readyRead, this, inspect);
  // Data that came before the connect above emits no new readyRead, so it is looked at right away.
  if (socket->bytesAvailable() > 0) inspect();
}

void TestDisplay::accept() {
  while (QWebSocket* socket = _server.nextPendingConnection()) {
    socket->setParent(this);
    // Only one client counts at a time; the older socket is cut without a closing handshake and
    // deletes itself on disconnected.
    if (_current) _current->abort();
    _current = socket;
    requestUrls.push_back(socket->requestUrl());
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { frame(socket, text); });
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    for (const QString& text : framesBeforeChannelConnected) socket->sendTextMessage(text);
    if (!sendChannelConnected) continue;
    if (channelConnectedDelay.count() == 0) {
      writeChannelConnected(socket);
    } else {
      // The client may leave during the delay and its socket be deleted; the guard is then null
      // and nothing is written.
      QPointer<QWebSocket> guard = socket;
      QTimer::singleShot(channelConnectedDelay, this, [this, guard] {
        if (guard) writeChannelConnected(guard);
      });
    }
  }
}

void TestDisplay::writeChannelConnected(QWebSocket* socket) {
  ChannelConnectedMessage message;
  message.heartbeatInterval = 5000;
  message.heartbeatTimeout = 15000;
  message.reconnectionToken = reconnectionToken;
  // The override serves one opening: it is used here and reset below, so the next opening reports
  // the continuity's own number again.
  message.ack = nextChannelConnectedAck.value_or(_continuity.nextIncomingSequenceNumber());
  nextChannelConnectedAck.reset();
  socket->sendTextMessage(QString::fromStdString(message.encode()));
}

// The raw text is recorded before parsing, so tests also see frames that turn out to be
// unreadable. A channel-closed message is answered by closing the socket and does not reach the
// continuity.
void TestDisplay::frame(QWebSocket* socket, const QString& text) {
  received.push_back(text);
  ChannelMessagePtr message;
  try {
    message = ChannelMessage::parseFrame(text.toStdString());
  } catch (const std::exception&) {
    return;
  }
  if (!message) return;
  if (message->type == ChannelMessageType::channelClosed) {
    socket->close();
    return;
  }
  _continuity.processIncomingMessage(message);
}

std::vector<Json> TestDisplay::receivedWithAction(std::string_view action) const {
  std::vector<Json> result;
  for (const QString& text : received) {
    // With exceptions off, text that is not JSON gives a discarded value, which fails is_object()
    // and is skipped.
    Json json = Json::parse(text.toStdString(), nullptr, false);
    if (json.is_object() && json.value("action", "") == action) result.push_back(json);
  }
  return result;
}

void TestDisplay::sendOrdinary(const ChannelMessagePtr& message) {
  // Runs whether or not a client is connected, and before encode(), so that the frame carries the
  // number.
  _continuity.prepareOutgoingMessage(message);
  sendRaw(QString::fromStdString(message->encode()));
}

void TestDisplay::sendOrdinary(std::string_view frame) {
  ChannelMessagePtr message = ChannelMessage::parseFrame(std::string(frame));
  if (!message) qFatal("test display: not an ordinary message: %s", std::string(frame).c_str());
  sendOrdinary(message);
}

void TestDisplay::sendRaw(const QString& text) {
  if (hasClient()) _current->sendTextMessage(text);
}

void TestDisplay::sendHeartbeat() {
  sendRaw(QString::fromStdString(HeartbeatMessage(_continuity.nextIncomingSequenceNumber()).encode()));
}

void TestDisplay::sendChannelClosed(std::optional<Reason> reason) {
  sendRaw(QString::fromStdString(ChannelClosedMessage(std::move(reason)).encode()));
}

void TestDisplay::dropConnection() {
  if (_current) _current->abort();
}

HttpsResponder::HttpsResponder(const QSslConfiguration& tls, Handler handler) : _handler(std::move(handler)) {
  _server.setSslConfiguration(tls);
  if (!_server.listen(QHostAddress::LocalHost, 0)) qFatal("https responder cannot listen");
  connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = _server.nextPendingConnection()) serve(static_cast<QSslSocket*>(socket));
  });
}

QString HttpsResponder::url(const QString& path) const {
  return QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path);
}

void HttpsResponder::serve(QSslSocket* socket) {
  socket->setParent(this);
  // Shared because connect() stores a copy of the lambda: the direct call at the end and the
  // signal must add to the same bytes.
  auto buffer = std::make_shared<QByteArray>();
  auto answer = [this, socket, buffer] {
    buffer->append(socket->readAll());
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray requestLine = buffer->left(buffer->indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    const QByteArray target = parts.size() > 1 ? parts[1] : QByteArray();
    requests.push_back(target);
    // Emptied so that a further request on a connection left open starts with a fresh head.
    buffer->clear();
    const Response response = _handler(target);
    if (response.status == 0) return;  // a server that never answers
    if (response.status < 0) {
      // A server that breaks the HTTP exchange: hangs up, or answers with
      // something that is not HTTP.
      if (response.status == kGarbage) socket->write(response.body);
      socket->disconnectFromHost();
      return;
    }
    QByteArray text = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(response.body.size()) +
            "\r\nConnection: close\r\n\r\n" + response.body;
    socket->write(text);
    // Qt sends the bytes still waiting to be written before it closes, so the answer is not cut
    // off.
    socket->disconnectFromHost();
  };
  connect(socket, &QSslSocket::readyRead, this, answer);
  connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
  if (socket->bytesAvailable() > 0) answer();
}

UnansweringPort::UnansweringPort() {
  _listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The address asks for port 0; getsockname() then writes the port the kernel chose into the same
  // structure, which the fillers below connect to.
  if (_listener < 0 || ::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(_listener, 0) != 0 || ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    qFatal("unanswering port: cannot listen");
  _port = ntohs(address.sin_port);
  // Fill the accept queue (never accepted). Non-blocking: once it is full the
  // connects stay pending, which is what every later client will see too.
  for (int i = 0; i < 3; ++i) {
    int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(filler, F_SETFL, O_NONBLOCK);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    _fillers.push_back(filler);
  }
}

UnansweringPort::~UnansweringPort() {
  for (int fd : _fillers) ::close(fd);
  if (_listener >= 0) ::close(_listener);
}

TcpRelay::TcpRelay(quint16 targetPort) : _target(targetPort) {
  if (!_server.listen(QHostAddress::LocalHost, 0)) qFatal("relay cannot listen");
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* inbound = _server.nextPendingConnection()) {
      // Both sockets belong to the relay and stay until it is destroyed, so the pointers held by
      // the lambdas remain valid.
      inbound->setParent(this);
      auto* outbound = new QTcpSocket(this);
      outbound->connectToHost(QHostAddress::LocalHost, _target);
      auto pump = [this](QTcpSocket* from, QTcpSocket* to) {
        if (_frozen) {
          // Reading on keeps the receive buffer empty, so the sender's TCP stack still sees a
          // healthy connection.
          from->readAll();  // swallowed: the peer seems to have gone silent
          return;
        }
        if (to->state() != QAbstractSocket::ConnectedState) return;  // kept until connected
        to->write(from->readAll());
      };
      connect(inbound, &QTcpSocket::readyRead, this, [=] { pump(inbound, outbound); });
      connect(outbound, &QTcpSocket::readyRead, this, [=] { pump(outbound, inbound); });
      // Passes on what the client sent before the outbound connection stood; without this it would
      // wait for the client's next bytes.
      connect(outbound, &QTcpSocket::connected, this, [=] { pump(inbound, outbound); });
      connect(inbound, &QTcpSocket::disconnected, outbound, &QTcpSocket::disconnectFromHost);
      connect(outbound, &QTcpSocket::disconnected, inbound, &QTcpSocket::disconnectFromHost);
    }
  });
}

}  // namespace lumora::channel::test
