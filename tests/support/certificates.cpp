/*
 * Makes and loads the key material for test TLS servers: openssl writes files, readFile fetches
 * their bytes, and serverTlsConfiguration pairs the parsed objects. The first two throw on
 * failure, so a broken setup stops at its cause.
 */
#include "support/certificates.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

#include <stdexcept>

namespace lumora::test {

void runOpenssl(const QString& dir, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(dir);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("openssl"), arguments);
  // waitForFinished is also false when openssl could not be started or runs past 30 seconds. The
  // exit code means something only after a normal exit, so that is tested first.
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw std::runtime_error("openssl " + arguments.join(' ').toStdString() +
                             " failed: " + process.readAll().toStdString());
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return file.readAll();
}

QSslConfiguration serverTlsConfiguration(const QSslCertificate& certificate, const QSslKey& key) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(certificate);
  configuration.setPrivateKey(key);
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

}  // namespace lumora::test
