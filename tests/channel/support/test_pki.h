#pragma once

// Certificates made at test time with the openssl command line: a self-signed
// server certificate, and a test CA with a server certificate it signed. Both
// server certificates name localhost and 127.0.0.1.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace lumora::channel::test {

class TestPki {
 public:
  // Made once per test program.
  static const TestPki& instance();

  // TLS settings of a server that presents the self-signed certificate.
  QSslConfiguration selfSignedServer() const;
  // TLS settings of a server that presents the CA-signed certificate.
  QSslConfiguration caSignedServer() const;
  // Client settings that trust the test CA, verification on.
  QSslConfiguration clientTrustingCa() const;

  const QSslCertificate& caCertificate() const { return _ca; }
  // The CA-signed server certificate and its key, for servers of other processes.
  const QSslCertificate& caSignedCertificate() const { return _server; }
  const QSslKey& caSignedKey() const { return _serverKey; }

 private:
  TestPki();
  QTemporaryDir _dir;
  QSslCertificate _ca;
  QSslCertificate _selfSigned;
  QSslKey _selfSignedKey;
  QSslCertificate _server;
  QSslKey _serverKey;
};

}  // namespace lumora::channel::test
