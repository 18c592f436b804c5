/*
 * Makes the test keys and certificates with openssl in a temporary directory, loads them into Qt
 * objects and wraps them in TLS settings. All the work happens in the constructor, which
 * instance() runs once; later calls only read the stored objects. The steps build on each other:
 * the CA and the signing request must exist before the server certificate is signed, and the files
 * before they are loaded.
 */
#include "test_pki.h"
#include "support/certificates.h"

#include <stdexcept>

#include <QFile>

namespace lumora::channel::test {

namespace {

using lumora::test::readFile;
using lumora::test::runOpenssl;
using lumora::test::serverTlsConfiguration;

// -nodes leaves the private keys unencrypted, so QSslKey can read them without a passphrase.
const QStringList kEcKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
const QString kServerNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

}  // namespace

const TestPki& TestPki::instance() {
  static const TestPki pki;
  return pki;
}

TestPki::TestPki() {
  const QString d = _dir.path();
  runOpenssl(d, QStringList{"req", "-x509"} + kEcKey +
                    QStringList{"-keyout", "self.key", "-out", "self.crt", "-days", "2", "-subj", "/CN=localhost",
                                "-addext", kServerNames});
  runOpenssl(
      d, QStringList{"req", "-x509"} + kEcKey +
             QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Lumora Test CA", "-addext",
                         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  runOpenssl(d, QStringList{"req", "-new"} + kEcKey +
                    QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
  // "openssl x509 -req" does not copy extensions from a request by default, so the names are given
  // at signing through this file.
  QFile ext(_dir.filePath("server.ext"));
  ext.open(QIODevice::WriteOnly);
  ext.write((kServerNames + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n").toUtf8());
  ext.close();
  runOpenssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                 "server.crt", "-days", "2", "-extfile", "server.ext"});

  _ca = QSslCertificate(readFile(_dir.filePath("ca.crt")));
  _selfSigned = QSslCertificate(readFile(_dir.filePath("self.crt")));
  _selfSignedKey = QSslKey(readFile(_dir.filePath("self.key")), QSsl::Ec);
  _server = QSslCertificate(readFile(_dir.filePath("server.crt")));
  _serverKey = QSslKey(readFile(_dir.filePath("server.key")), QSsl::Ec);
  // Qt reports an unreadable certificate or key as a null object, not as an error, so without this
  // check a failed openssl run would only show up later as a failed handshake.
  if (_ca.isNull() || _selfSigned.isNull() || _selfSignedKey.isNull() || _server.isNull() || _serverKey.isNull())
    throw std::runtime_error("test certificates could not be loaded");
}

QSslConfiguration TestPki::selfSignedServer() const { return serverTlsConfiguration(_selfSigned, _selfSignedKey); }

QSslConfiguration TestPki::caSignedServer() const { return serverTlsConfiguration(_server, _serverKey); }

// Extends a copy of the default configuration, so the process-wide default stays unchanged.
QSslConfiguration TestPki::clientTrustingCa() const {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificate(_ca);
  return configuration;
}

}  // namespace lumora::channel::test
