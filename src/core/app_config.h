#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace lumora::core {

// The deployment configuration, built once at start-up.
struct ProductionConfig {
  // HTTPS endpoint whose path ends in "/instances"; "?instanceIndex=<n>" is appended to it.
  QString apiGateway;
  // Certificate authorities trusted beside the system's ones by the verified connections
  // (the gateway lookup and the tunnel), e.g. a company's own CA. Never a way around
  // verification.
  QList<QSslCertificate> extraCaCertificates;
};

// Settings of a deployment: compiled-in defaults, overridden by "deployment.ini"
// in the installation's configuration folder (/etc/lumora-sender for a /usr
// installation), then by the one beside the executable, and then by the one in
// the user's configuration folder.
//
//   [deployment]
//   apiGateway=https://gateway.example.net/instances
//   helpUrl=https://help.example.net/
//   caCertificates=/etc/ssl/company-ca.pem
struct DeploymentSettings {
  QString apiGateway;
  QUrl helpUrl;
  // From "caCertificates": a PEM file (relative paths are taken from the file's folder)
  // with one or more CA certificates; a later file replaces an earlier one's list.
  QList<QSslCertificate> caCertificates;

  static DeploymentSettings defaults();
  // Reads the files in order; a later file overrides an earlier one, an invalid value is logged and ignored.
  static DeploymentSettings load(const QStringList& iniFiles);
  // The three files in their order: system-wide, beside the executable, then per user.
  static QStringList standardFiles();
  // The system-wide configuration folder of an installation whose executable is in executableDir.
  static QString systemConfigDir(const QString& executableDir);
};

// The configuration scope at the root of the window: the deployment
// configuration and the application version. Screens find it with of().
class AppConfig : public QObject {
  Q_OBJECT
 public:
  AppConfig(ProductionConfig config, QString appVersion, QUrl helpUrl, QObject* parent = nullptr);

  const ProductionConfig& config() const { return _config; }
  const QString& appVersion() const { return _appVersion; }
  const QUrl& helpUrl() const { return _helpUrl; }

  // The nearest AppConfig attached to object or one of its ancestors, or null.
  static const AppConfig* of(const QObject* object);

 private:
  ProductionConfig _config;
  QString _appVersion;
  QUrl _helpUrl;
};

}  // namespace lumora::core
