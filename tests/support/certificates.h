#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace lumora::test {

// Runs openssl with these arguments in `dir`; throws std::runtime_error with its output
// when it fails. For certificates made at test time.
void runOpenssl(const QString& dir, const QStringList& arguments);

// The whole file; throws std::runtime_error when it cannot be read.
QByteArray readFile(const QString& path);

// What a test server presents: this certificate and key, no client certificate asked.
QSslConfiguration serverTlsConfiguration(const QSslCertificate& certificate, const QSslKey& key);

}  // namespace lumora::test
