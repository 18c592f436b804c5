/*
 * Checks how deployment settings build up: defaults first, then the listed ini files in order,
 * where a valid value replaces the earlier one and an invalid or absent one leaves it alone. Tests
 * write small files with writeIni and hand their paths to DeploymentSettings::load; the test of
 * the standard places instead writes into the real folders around the test program and has to
 * clear them again. The last test covers finding an AppConfig through QObject parents.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/app_config.h"

namespace lumora::core {
namespace {

// Creates or overwrites a file and returns its full path, ready for load. The QFile closes on
// return, which flushes the text before the caller reads it. A name with a folder in it needs that
// folder to exist already.
QString writeIni(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
  QFile f(dir.filePath(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  return f.fileName();
}

TEST(DeploymentSettings, DefaultsWithoutFiles) {
  // A path that does not exist is skipped without an error.
  const auto settings = DeploymentSettings::load({"/nonexistent/deployment.ini"});
  EXPECT_TRUE(settings.apiGateway.startsWith("https://"));
  EXPECT_TRUE(settings.apiGateway.endsWith("/instances"));
  EXPECT_TRUE(settings.helpUrl.isValid());
}

TEST(DeploymentSettings, LaterFilesOverrideEarlierOnes) {
  QTemporaryDir dir;
  const QString installed = writeIni(dir, "a.ini",
                                     "[deployment]\napiGateway=https://gw.one.test/v1/instances\n"
                                     "helpUrl=https://help.one.test/\n");
  // This file has no helpUrl, so the one from a.ini must survive: overriding works key by key, not
  // file by file.
  const QString user = writeIni(dir, "b.ini", "[deployment]\napiGateway=https://127.0.0.1:8443/instances\n");
  const auto settings = DeploymentSettings::load({installed, user});
  EXPECT_EQ(settings.apiGateway, "https://127.0.0.1:8443/instances");
  EXPECT_EQ(settings.helpUrl, QUrl("https://help.one.test/"));
}

TEST(DeploymentSettings, InvalidValuesAreIgnored) {
  QTemporaryDir dir;
  const auto defaults = DeploymentSettings::defaults();
  // Rejected here are plain http, a path not ending in /instances, an added query, text that is no
  // URL, and a file URL.
  for (const char* gateway : {"http://gw.test/instances", "https://gw.test/other", "https://gw.test/instances?x=1",
                              "not a url", "file:///etc/instances"}) {
    const QString ini = writeIni(dir, "c.ini", QByteArray("[deployment]\napiGateway=") + gateway + "\n");
    EXPECT_EQ(DeploymentSettings::load({ini}).apiGateway, defaults.apiGateway) << gateway;
  }
  // QUrl accepts this text as valid, so a validity check alone would let it through; the scheme
  // has to be looked at too.
  const QString ini = writeIni(dir, "d.ini", "[deployment]\nhelpUrl=javascript:alert(1)\n");
  EXPECT_EQ(DeploymentSettings::load({ini}).helpUrl, defaults.helpUrl);
}

// Two CA certificates made once with openssl, concatenated as a PEM bundle.
QByteArray twoCaCertificates(const QTemporaryDir& dir) {
  QByteArray bundle;
  for (const QString name : {"one", "two"}) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    // Without -nodes openssl would ask for a passphrase for the key and the test would hang until
    // the timeout.
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", name + ".key", "-out", name + ".crt", "-days", "2", "-subj",
                              "/CN=Deployment CA " + name, "-addext", "basicConstraints=critical,CA:TRUE"});
    EXPECT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0)
        << openssl.readAllStandardError().constData();
    QFile crt(dir.filePath(name + ".crt"));
    EXPECT_TRUE(crt.open(QIODevice::ReadOnly));
    bundle += crt.readAll();
  }
  return bundle;
}

TEST(DeploymentSettings, CaCertificatesAreReadFromAPemFileBesideOrAnywhere) {
  QTemporaryDir dir;
  const QByteArray bundle = twoCaCertificates(dir);
  writeIni(dir, "bundle.pem", bundle);
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
  writeIni(dir, "sub/nested.pem", bundle);
  struct Case {
    QByteArray value;
    int expected;
  };
  const Case cases[] = {
      {"bundle.pem", 2},                         // relative to the ini file's folder
      {"sub/nested.pem", 2},                     // a relative path with a folder
      {dir.filePath("bundle.pem").toUtf8(), 2},  // absolute
      {"missing.pem", 0},                        // no such file: ignored
      {"a.ini", 0},                              // no certificate in it: ignored
  };
  // Has to exist before the loop, or the a.ini case would only repeat the one for a missing file.
  writeIni(dir, "a.ini", "not a certificate\n");
  for (const Case& c : cases) {
    const QString ini = writeIni(dir, "ca.ini", "[deployment]\ncaCertificates=" + c.value + "\n");
    const auto settings = DeploymentSettings::load({ini});
    // Stops the test on a wrong count, because the checks below index the list.
    ASSERT_EQ(settings.caCertificates.size(), c.expected) << c.value.constData();
    if (c.expected == 2) {
      EXPECT_EQ(settings.caCertificates[0].subjectInfo(QSslCertificate::CommonName), QStringList{"Deployment CA one"});
      EXPECT_EQ(settings.caCertificates[1].subjectInfo(QSslCertificate::CommonName), QStringList{"Deployment CA two"});
    }
  }
  EXPECT_TRUE(DeploymentSettings::defaults().caCertificates.isEmpty());

  // A later file's valid list replaces an earlier one's; an invalid one keeps it.
  writeIni(dir, "one.pem", QSslCertificate::fromPath(dir.filePath("one.crt")).value(0).toPem());
  const QString first = writeIni(dir, "first.ini", "[deployment]\ncaCertificates=bundle.pem\n");
  const QString second = writeIni(dir, "second.ini", "[deployment]\ncaCertificates=one.pem\n");
  const QString broken = writeIni(dir, "broken.ini", "[deployment]\ncaCertificates=missing.pem\n");
  // The bundle holds two certificates and one.pem one, so 1 proves replacement; joined lists would
  // give 3.
  EXPECT_EQ(DeploymentSettings::load({first, second}).caCertificates.size(), 1);
  EXPECT_EQ(DeploymentSettings::load({first, broken}).caCertificates.size(), 2);
}

TEST(DeploymentSettings, SystemConfigurationFolderFollowsTheInstallationPrefix) {
  // Only the exact prefix /usr leads to /etc. Any other prefix keeps etc inside itself, even
  // /tmp/stage/usr, which merely ends in usr.
  const std::vector<std::pair<QString, QString>> cases = {
      {"/usr/bin", "/etc/lumora-sender"},
      {"/usr/local/bin", "/usr/local/etc/lumora-sender"},
      {"/opt/lumora/bin", "/opt/lumora/etc/lumora-sender"},
      {"/tmp/stage/usr/bin", "/tmp/stage/usr/etc/lumora-sender"},
      {"/home/me/lumora/build/bin", "/home/me/lumora/build/etc/lumora-sender"},
  };
  for (const auto& [executableDir, expected] : cases)
    EXPECT_EQ(DeploymentSettings::systemConfigDir(executableDir), expected) << executableDir.toStdString();
}

// The real places of this test program: system-wide (relative to the
// executable's folder), beside the executable, then the user's; a later one wins.
TEST(DeploymentSettings, StandardFilesAreSystemThenBesideTheExecutableThenTheUsers) {
  QTemporaryDir home;
  const QByteArray savedConfigHome = qgetenv("XDG_CONFIG_HOME");
  // Must come before standardFiles is called, so that the user's file lands in the temporary
  // folder and not in the real configuration.
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  QCoreApplication::setOrganizationName("Lumora");
  QCoreApplication::setApplicationName("lumora-sender");

  const QString executableDir = QCoreApplication::applicationDirPath();
  const QStringList files = DeploymentSettings::standardFiles();
  ASSERT_EQ(files.size(), 3);
  EXPECT_EQ(files[0], QDir(DeploymentSettings::systemConfigDir(executableDir)).filePath("deployment.ini"));
  EXPECT_EQ(files[1], QDir(executableDir).filePath("deployment.ini"));
  EXPECT_EQ(files[2], QDir(home.path()).filePath("Lumora/lumora-sender/deployment.ini"));

  // The first two lie in the build tree: whatever happens, they go again.
  struct Cleanup {
    QStringList files;
    QByteArray savedConfigHome;
    // Runs on an early return from a failed ASSERT as well.
    ~Cleanup() {
      QFile::remove(files[0]);
      QFile::remove(files[1]);
      // rmdir removes only empty folders, so the file goes first, then its folder, then the etc
      // above it. A folder that holds anything else stays.
      QDir().rmdir(QFileInfo(files[0]).path());
      QDir().rmdir(QFileInfo(QFileInfo(files[0]).path()).path());
      // qgetenv gives an empty array for an unset variable, so empty means unset it again.
      if (savedConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
      else
        qputenv("XDG_CONFIG_HOME", savedConfigHome);
    }
  } cleanup{files, savedConfigHome};

  // Each of the three settles one thing: the system file sets both values, the
  // file beside the executable overrides the help URL, the user's the gateway.
  QDir().mkpath(QFileInfo(files[0]).path());
  QDir().mkpath(QFileInfo(files[2]).path());
  const std::vector<std::pair<QString, QByteArray>> contents = {
      {files[0], "[deployment]\napiGateway=https://gw.system.test/instances\nhelpUrl=https://help.system.test/\n"},
      {files[1], "[deployment]\nhelpUrl=https://help.beside.test/\n"},
      {files[2], "[deployment]\napiGateway=https://gw.user.test/instances\n"},
  };
  for (const auto& [path, text] : contents) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
  }
  const auto settings = DeploymentSettings::load(files);
  EXPECT_EQ(settings.apiGateway, "https://gw.user.test/instances");
  EXPECT_EQ(settings.helpUrl, QUrl("https://help.beside.test/"));
  // With the middle file gone, the system file's help URL shows through again, as the user's file
  // sets none.
  QFile::remove(files[1]);
  EXPECT_EQ(DeploymentSettings::load(files).helpUrl, QUrl("https://help.system.test/"));
}

TEST(AppConfig, IsFoundFromAnyDescendant) {
  QObject root;
  // Config hangs under root beside child, not above it. From grandChild the search therefore has
  // to climb to root and look among its children. Root also deletes config when it goes out of
  // scope.
  auto* config = new AppConfig({"https://gw.test/instances"}, "1.2.3", QUrl("https://help.test"), &root);
  QObject child(&root);
  QObject grandChild(&child);
  EXPECT_EQ(AppConfig::of(&grandChild), config);
  EXPECT_EQ(AppConfig::of(&root), config);
  // Without a parent or an AppConfig of its own, the result is null, not a default object.
  QObject stranger;
  EXPECT_EQ(AppConfig::of(&stranger), nullptr);
  EXPECT_EQ(AppConfig::of(&grandChild)->appVersion(), "1.2.3");
}

}  // namespace
}  // namespace lumora::core
