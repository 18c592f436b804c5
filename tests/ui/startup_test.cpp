#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include "core/app_instance.h"
#include "core/data_display_code.h"
#include "core/preferences.h"
#include "core/startup.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "ui/main_window.h"
#include "ui/my_app.h"

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;

const QRegularExpression kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(StartupInProcess, SizesTheWindowAndMountsTheConfiguration) {
  QTemporaryDir dir;
  auto prefs = core::Preferences::openFile(dir.filePath("prefs.conf"));
  QCoreApplication::setApplicationVersion("9.8.7-test");
  MainWindow window(*prefs);
  core::commonEntry({"https://gw.test/instances"}, QUrl("https://help.test/"), *prefs, {dir.filePath("Docs")}, window);
  ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
  EXPECT_EQ(window.windowTitle(), "Lumora Sender");
  EXPECT_EQ(window.size(), QSize(1280, 720));
  EXPECT_EQ(window.minimumSize(), QSize(1280, 720));
  window.resize(800, 600);
  EXPECT_EQ(window.size(), QSize(1280, 720)) << "the window must not shrink below its start size";

  const core::AppConfig* config = core::AppConfig::of(window.root());
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->appVersion(), "9.8.7-test");
  EXPECT_EQ(config->config().apiGateway, "https://gw.test/instances");
  EXPECT_EQ(core::DataDisplayCode::instance().storageFolder(), QDir(dir.filePath("Docs")).filePath("display_code_db"));
  EXPECT_TRUE(kUuidV4.match(prefs->string("app_instanceId")).hasMatch());
}

TEST(StartupInProcess, UnknownStoredLanguageFallsBackToASupportedLocale) {
  EXPECT_EQ(MyApp::resolveLocale(std::nullopt, "de").languageCode, "de");
  EXPECT_EQ(MyApp::resolveLocale(std::nullopt, "fr").languageCode, "en");
  EXPECT_EQ(MyApp::resolveLocale(l10n::LocaleId{"zh", "Hant", "TW"}, "de").languageCode, "zh");
}

// The real program, started as a new user would start it.
class AppProcess : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app.state() != QProcess::NotRunning) {
      app.terminate();
      if (!app.waitForFinished(5000)) app.kill();
      app.waitForFinished();
    }
  }

  void start() {
    app.setProcessEnvironment(home.environment());
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(LUMORA_SENDER_PATH, {});
    ASSERT_TRUE(app.waitForStarted());
  }

  void stop() {
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(5000));
    output = QString::fromLocal8Bit(app.readAll());
    // SIGTERM ends the program in order: it writes what it holds and exits normally.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
  }

  static QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  // xwininfo's report of the window, once it is mapped.
  QString waitForWindow() {
    QString info;
    test::waitUntil(
        [&] {
          info = run("xwininfo", {"-name", "Lumora Sender"});
          return info.contains("IsViewable");
        },
        15s);
    return info;
  }

  QString preferencesFile() const { return QDir(home.config()).filePath("Lumora/lumora-sender.conf"); }

  test::TempHome home;
  QProcess app;
  QString output;  // what the program printed
};

TEST_F(AppProcess, FirstAndSecondRun) {
  start();
  const QString info = waitForWindow();
  ASSERT_TRUE(info.contains("IsViewable")) << info.toStdString();
  EXPECT_TRUE(info.contains("Width: 1280")) << info.toStdString();
  EXPECT_TRUE(info.contains("Height: 720")) << info.toStdString();
  const QString hints = run("xprop", {"-name", "Lumora Sender", "WM_NORMAL_HINTS"});
  EXPECT_TRUE(hints.contains("minimum size: 1280 by 720")) << hints.toStdString();
  EXPECT_TRUE(QFileInfo(QDir(home.documents()).filePath("display_code_db")).isDir());
  stop();
  EXPECT_FALSE(output.contains("not loaded")) << "the touch-injection plug-in beside the program must load:\n"
                                              << output.toStdString();

  const QString id = QSettings(preferencesFile(), QSettings::IniFormat).value("app_instanceId").toString();
  EXPECT_TRUE(kUuidV4.match(id).hasMatch()) << id.toStdString();
  const QDateTime written = QFileInfo(preferencesFile()).lastModified();

  start();
  ASSERT_TRUE(waitForWindow().contains("IsViewable"));
  stop();
  EXPECT_EQ(QSettings(preferencesFile(), QSettings::IniFormat).value("app_instanceId").toString(), id);
  EXPECT_EQ(QFileInfo(preferencesFile()).lastModified(), written);
}

TEST_F(AppProcess, StartsDespiteDamagedPreferencesAndHistory) {
  QDir().mkpath(QFileInfo(preferencesFile()).path());
  QFile prefs(preferencesFile());
  ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
  prefs.write(QByteArray("\x00\x01\x02garbage\xff\xfe", 12));
  prefs.close();
  const QString db = QDir(home.documents()).filePath("display_code_db");
  QDir().mkpath(db);
  QDir().mkpath(QDir(db).filePath("display_code.sqlite"));  // cannot be opened at all

  start();
  EXPECT_TRUE(waitForWindow().contains("IsViewable"));
  stop();
  EXPECT_TRUE(QFileInfo(QDir(db).filePath("display_code.sqlite")).isDir()) << "the history must not be removed";
  EXPECT_FALSE(QDir(QFileInfo(preferencesFile()).path()).entryList({"lumora-sender.conf.corrupt-*"}).isEmpty());
}

}  // namespace
}  // namespace lumora::ui
