#pragma once

// Loopback peers for the signalling tests: an SFU signalling endpoint (plain
// or TLS) that records what reaches it, a TCP server that never answers, a
// port nobody listens on, self-signed certificates made with openssl, and a
// recorder of logger lines.

#include <optional>
#include <vector>

#include <QByteArray>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include "remote/logger.h"
#include "support/silent_server.h"

namespace lumora::remote::test {

// A port on which nothing listens.
quint16 unusedPort();

// Self-signed server certificates, made once per test program.
class TestCertificates {
 public:
  static const TestCertificates& instance();
  // Names localhost and 127.0.0.1.
  QSslConfiguration forLoopback() const;
  // Names only "other.example": a name mismatch on top of being self-signed.
  QSslConfiguration forOtherName() const;

 private:
  TestCertificates();
  QTemporaryDir _dir;
  QSslCertificate _loopback;
  QSslKey _loopbackKey;
  QSslCertificate _other;
  QSslKey _otherKey;
};

// The server end of the signalling WebSocket. Keeps the raw request line of
// every upgrade request, then lets QWebSocketServer finish the upgrade.
// refuseUpgrade answers the request with an HTTP error instead.
class SfuTestServer : public QObject {
  Q_OBJECT

 public:
  explicit SfuTestServer(std::optional<QSslConfiguration> tls = std::nullopt);
  ~SfuTestServer() override;

  quint16 port() const { return _tcp->serverPort(); }
  // "ws://127.0.0.1:<port>" or "wss://…", followed by pathAndQuery as given.
  QString url(const QString& pathAndQuery = QString()) const;

  void send(const QString& text);
  void sendBinary(const QByteArray& data);
  // Closing handshake with this code and reason.
  void closeClient(QWebSocketProtocol::CloseCode code, const QString& reason);
  // Cuts the TCP connection without a closing handshake.
  void dropClient();
  bool hasClient() const { return _client && _client->state() == QAbstractSocket::ConnectedState; }

  bool refuseUpgrade = false;
  std::vector<QByteArray> requestLines;
  std::vector<QByteArray> requestHeads;
  std::vector<QString> received;
  int connections = 0;
  int clientDisconnects = 0;

 private:
  void inspect(QTcpSocket* socket);
  void accept();

  QTcpServer* _tcp;
  QWebSocketServer _ws;
  QPointer<QWebSocket> _client;
};

using lumora::test::SilentServer;

// Takes the logger's lines for the life of this object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QStringList lines;
  int count(const QString& line) const { return static_cast<int>(lines.count(line)); }
  // Lines that start with the prefix.
  QStringList startingWith(const QString& prefix) const;

 private:
  Logger::Sink _previous;
};

}  // namespace lumora::remote::test
