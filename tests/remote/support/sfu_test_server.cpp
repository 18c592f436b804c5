/*
 * Serves the far end of a signalling WebSocket for tests, with the certificates, unused port and
 * log recorder they need. A plain or TLS listener takes each connection and passes it to inspect,
 * which records the request head before either refusing it or handing the socket to the WebSocket
 * server. Upgraded sockets reach accept, which keeps one current client for the send and close
 * calls. It all runs on Qt signals, so nothing is accepted or recorded until the event loop turns.
 */
#include "sfu_test_server.h"
#include "support/certificates.h"

#include <stdexcept>

#include <QSslServer>
#include <QSslSocket>

namespace lumora::remote::test {

namespace {

using lumora::test::readFile;
using lumora::test::runOpenssl;
using lumora::test::serverTlsConfiguration;

// Without -nodes the key would be written encrypted, and QSslKey is given no passphrase to open
// it. The bare file names land in dir because runOpenssl works there.
void makeSelfSigned(const QString& dir, const QString& name, const QString& subject, const QString& altNames) {
  runOpenssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   name + ".key", "-out", name + ".crt", "-days", "2", "-subj", subject, "-addext", altNames});
}

}  // namespace

// Port 0 lets the system choose a free port; closing the probe leaves nobody listening on it.
quint16 unusedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// Built on the first call; if the constructor throws, the next call tries again.
const TestCertificates& TestCertificates::instance() {
  static const TestCertificates certificates;
  return certificates;
}

TestCertificates::TestCertificates() {
  const QString d = _dir.path();
  makeSelfSigned(d, "loopback", "/CN=localhost", "subjectAltName=IP:127.0.0.1,DNS:localhost");
  makeSelfSigned(d, "other", "/CN=other.example", "subjectAltName=DNS:other.example");
  _loopback = QSslCertificate(readFile(_dir.filePath("loopback.crt")));
  _loopbackKey = QSslKey(readFile(_dir.filePath("loopback.key")), QSsl::Ec);
  _other = QSslCertificate(readFile(_dir.filePath("other.crt")));
  _otherKey = QSslKey(readFile(_dir.filePath("other.key")), QSsl::Ec);
  // The Qt constructors report unusable data as a null object, not as an exception, so it has to
  // be checked here.
  if (_loopback.isNull() || _loopbackKey.isNull() || _other.isNull() || _otherKey.isNull())
    throw std::runtime_error("test certificates could not be loaded");
}

QSslConfiguration TestCertificates::forLoopback() const { return serverTlsConfiguration(_loopback, _loopbackKey); }
QSslConfiguration TestCertificates::forOtherName() const { return serverTlsConfiguration(_other, _otherKey); }

// The WebSocket server stays in non-secure mode even with TLS, since it never listens itself and
// gets sockets whose encryption _tcp already handles.
SfuTestServer::SfuTestServer(std::optional<QSslConfiguration> tls)
    : _ws(QStringLiteral("sfu-test"), QWebSocketServer::NonSecureMode) {
  if (tls) {
    auto* server = new QSslServer(this);
    server->setSslConfiguration(*tls);
    _tcp = server;
  } else {
    _tcp = new QTcpServer(this);
  }
  if (!_tcp->listen(QHostAddress::LocalHost, 0)) qFatal("SFU test server cannot listen");
  // TLS sockets are handed out once their handshake is done.
  QObject::connect(_tcp, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = _tcp->nextPendingConnection()) inspect(socket);
  });
  QObject::connect(&_ws, &QWebSocketServer::newConnection, this, &SfuTestServer::accept);
}

SfuTestServer::~SfuTestServer() {
  // Aborting here ends the connection while the counter its disconnected handler writes to still
  // exists.
  if (_client) _client->abort();
}

QString SfuTestServer::url(const QString& pathAndQuery) const {
  const bool secure = qobject_cast<QSslServer*>(_tcp) != nullptr;
  return QStringLiteral("%1://127.0.0.1:%2%3").arg(secure ? "wss" : "ws").arg(port()).arg(pathAndQuery);
}

void SfuTestServer::inspect(QTcpSocket* socket) {
  socket->setParent(this);
  ++connections;
  auto look = [this, socket] {
    // Peek only: the WebSocket server reads the same request afterwards.
    const QByteArray head = socket->peek(socket->bytesAvailable());
    // A head may arrive in pieces; until its blank line is there, the next readyRead looks again
    // from the start.
    if (!head.contains("\r\n\r\n")) return;
    // Stops looking before the socket changes hands, so later WebSocket frames are not examined as
    // requests.
    QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    requestHeads.push_back(head.left(head.indexOf("\r\n\r\n")));
    requestLines.push_back(head.left(head.indexOf("\r\n")));
    if (refuseUpgrade) {
      socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      // Closes only after the pending response is written, which abort would discard.
      socket->disconnectFromHost();
      return;
    }
    _ws.handleConnection(socket);
  };
  QObject::connect(socket, &QTcpSocket::readyRead, this, look);
  // Bytes that came before the connect above may bring no further readyRead.
  if (socket->bytesAvailable() > 0) look();
}

void SfuTestServer::accept() {
  while (QWebSocket* socket = _ws.nextPendingConnection()) {
    socket->setParent(this);
    // A new client replaces the former one.
    if (_client) _client->abort();
    _client = socket;
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { received.push_back(text); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      ++clientDisconnects;
      socket->deleteLater();
    });
  }
}

void SfuTestServer::send(const QString& text) {
  if (hasClient()) _client->sendTextMessage(text);
}

void SfuTestServer::sendBinary(const QByteArray& data) {
  if (hasClient()) _client->sendBinaryMessage(data);
}

void SfuTestServer::closeClient(QWebSocketProtocol::CloseCode code, const QString& reason) {
  if (_client) _client->close(code, reason);
}

void SfuTestServer::dropClient() {
  if (_client) _client->abort();
}

LogCapture::LogCapture() {
  // The sink holds this object's address. Nested captures must end in reverse order, since each
  // puts back the sink it found.
  _previous = Logger::instance().setSink([this](const QString& line) { lines << line; });
}

LogCapture::~LogCapture() { Logger::instance().setSink(std::move(_previous)); }

QStringList LogCapture::startingWith(const QString& prefix) const {
  QStringList result;
  for (const QString& line : lines)
    if (line.startsWith(prefix)) result << line;
  return result;
}

}  // namespace lumora::remote::test
