/*
 * Builds the deployment settings by layering ini files over compiled-in values, and offers the
 * finished configuration to objects in a QObject tree. standardFiles() lists the candidate files
 * from least to most specific; load() walks such a list and replaces one field at a time, so a
 * file that sets only helpUrl leaves an earlier file's gateway in force. standardFiles() needs the
 * QCoreApplication to exist, since it asks for the executable's folder. AppConfig keeps its values
 * unchanged after construction.
 */
#include "core/app_config.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace lumora::core {

DeploymentSettings DeploymentSettings::defaults() {
  return {QStringLiteral("https://gateway.lumora.example/instances"),
          QUrl(QStringLiteral("https://help.lumora.example/knowledge-base"))};
}

QString DeploymentSettings::systemConfigDir(const QString& executableDir) {
  // The rule of GNU installation folders: a /usr installation keeps its
  // configuration in /etc, any other prefix in <prefix>/etc.
  const QString prefix = QDir::cleanPath(executableDir + QStringLiteral("/.."));
  // For /usr/bin the cleaned prefix is /usr, which gives /etc/lumora-sender; for /opt/lumora/bin
  // it is /opt/lumora, which gives /opt/lumora/etc/lumora-sender.
  const QString etc = prefix == u"/usr" ? QStringLiteral("/etc") : prefix + QStringLiteral("/etc");
  return etc + QStringLiteral("/lumora-sender");
}

QStringList DeploymentSettings::standardFiles() {
  const QString executableDir = QCoreApplication::applicationDirPath();
  return {QDir(systemConfigDir(executableDir)).filePath(QStringLiteral("deployment.ini")),
          QDir(executableDir).filePath(QStringLiteral("deployment.ini")),
          QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
              .filePath(QStringLiteral("deployment.ini"))};
}

DeploymentSettings DeploymentSettings::load(const QStringList& iniFiles) {
  DeploymentSettings result = defaults();
  for (const QString& path : iniFiles) {
    // An absent file is the normal case and passes without a log line, unlike one that exists but
    // cannot be read.
    if (!QFileInfo::exists(path)) continue;
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
      qWarning().noquote() << "Deployment settings" << path << "cannot be read; ignored";
      continue;
    }
    qDebug().noquote() << "Deployment settings read from" << path;
    ini.beginGroup(QStringLiteral("deployment"));
    if (ini.contains(QStringLiteral("apiGateway"))) {
      const QString gateway = ini.value(QStringLiteral("apiGateway")).toString();
      const QUrl url(gateway, QUrl::StrictMode);
      if (url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.path().endsWith(u"/instances") &&
          !url.hasQuery())
        result.apiGateway = gateway;
      else
        qWarning().noquote() << "Deployment settings" << path
                             << ": apiGateway must be an https URL whose path ends in /instances; ignored";
    }
    if (ini.contains(QStringLiteral("helpUrl"))) {
      const QUrl help(ini.value(QStringLiteral("helpUrl")).toString(), QUrl::StrictMode);
      if (help.isValid() && (help.scheme() == u"https" || help.scheme() == u"http"))
        result.helpUrl = help;
      else
        qWarning().noquote() << "Deployment settings" << path << ": helpUrl must be an http(s) URL; ignored";
    }
    if (ini.contains(QStringLiteral("caCertificates"))) {
      // filePath() returns an absolute path unchanged, while "ca.pem" named in
      // /etc/lumora-sender/deployment.ini becomes /etc/lumora-sender/ca.pem.
      const QString pem = QFileInfo(path).dir().filePath(
          QDir::fromNativeSeparators(ini.value(QStringLiteral("caCertificates")).toString()));
      const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pem, QSsl::Pem);
      if (!certificates.isEmpty())
        result.caCertificates = certificates;
      else
        qWarning().noquote() << "Deployment settings" << path << ": caCertificates" << pem
                             << "holds no PEM certificate; ignored";
    }
    ini.endGroup();
  }
  return result;
}

AppConfig::AppConfig(ProductionConfig config, QString appVersion, QUrl helpUrl, QObject* parent)
    : QObject(parent), _config(std::move(config)), _appVersion(std::move(appVersion)), _helpUrl(std::move(helpUrl)) {
  setObjectName(QStringLiteral("AppConfig"));
}

const AppConfig* AppConfig::of(const QObject* object) {
  // Each step looks among the direct children of the current object, beginning with object itself,
  // so the AppConfig may be a sibling of an ancestor.
  for (; object; object = object->parent())
    if (auto* config = object->findChild<AppConfig*>(QString(), Qt::FindDirectChildrenOnly)) return config;
  return nullptr;
}

}  // namespace lumora::core
