#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/app_config.h"

namespace lumora::core {
namespace {

QString writeIni(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
  QFile f(dir.filePath(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  return f.fileName();
}

TEST(DeploymentSettings, DefaultsWithoutFiles) {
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
  const QString user = writeIni(dir, "b.ini", "[deployment]\napiGateway=https://127.0.0.1:8443/instances\n");
  const auto settings = DeploymentSettings::load({installed, user});
  EXPECT_EQ(settings.apiGateway, "https://127.0.0.1:8443/instances");
  EXPECT_EQ(settings.helpUrl, QUrl("https://help.one.test/"));
}

TEST(DeploymentSettings, InvalidValuesAreIgnored) {
  QTemporaryDir dir;
  const auto defaults = DeploymentSettings::defaults();
  for (const char* gateway : {"http://gw.test/instances", "https://gw.test/other", "https://gw.test/instances?x=1",
                              "not a url", "file:///etc/instances"}) {
    const QString ini = writeIni(dir, "c.ini", QByteArray("[deployment]\napiGateway=") + gateway + "\n");
    EXPECT_EQ(DeploymentSettings::load({ini}).apiGateway, defaults.apiGateway) << gateway;
  }
  const QString ini = writeIni(dir, "d.ini", "[deployment]\nhelpUrl=javascript:alert(1)\n");
  EXPECT_EQ(DeploymentSettings::load({ini}).helpUrl, defaults.helpUrl);
}

TEST(AppConfig, IsFoundFromAnyDescendant) {
  QObject root;
  auto* config = new AppConfig({"https://gw.test/instances"}, "1.2.3", QUrl("https://help.test"), &root);
  QObject child(&root);
  QObject grandChild(&child);
  EXPECT_EQ(AppConfig::of(&grandChild), config);
  EXPECT_EQ(AppConfig::of(&root), config);
  QObject stranger;
  EXPECT_EQ(AppConfig::of(&stranger), nullptr);
  EXPECT_EQ(AppConfig::of(&grandChild)->appVersion(), "1.2.3");
}

}  // namespace
}  // namespace lumora::core
