// The installed app: this build tree installed into a temporary prefix with
// `cmake --install`, and the copy there started as a new user would start it.
// It must find its plug-in, its configuration, its translations and pictures
// from where it was installed, answer --help/--version without a display, and
// keep a log file in the user's state folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>

#include "support/event_loop.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

class InstalledApp : public ::testing::Test {
 protected:
  // Installs once for the whole suite. The outcome and the output are only recorded here; SetUp
  // then fails each test with the install log if the step did not succeed.
  static void SetUpTestSuite() {
    prefixDir = new QTemporaryDir();
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(LUMORA_CMAKE_COMMAND, {"--install", LUMORA_BUILD_TREE, "--prefix", prefixDir->path()});
    install.waitForFinished(120000);
    installLog = QString::fromLocal8Bit(install.readAll());
    installed = install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0;
  }
  static void TearDownTestSuite() {
    delete prefixDir;
    prefixDir = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed) << installLog.toStdString(); }
  // Reached with the app still running when an assertion ended the test early; the process is
  // killed so that its window cannot be mistaken for that of a later test.
  void TearDown() override {
    if (app.state() != QProcess::NotRunning) {
      app.kill();
      app.waitForFinished();
    }
  }

  static QString prefix(const QString& relative = {}) { return QDir(prefixDir->path()).filePath(relative); }
  static QString executable() { return prefix("bin/lumora-sender"); }

  // The environment of a new user of a German desktop.
  QProcessEnvironment germanUser() const {
    QProcessEnvironment env = home.environment();
    // These variables take precedence over LANG, so a value inherited from the machine running the
    // tests would override the German setting.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
    env.insert("LANG", "de_DE.UTF-8");
    return env;
  }

  QString logFile() const { return QDir(home.state()).filePath("lumora-sender/lumora-sender.log"); }

  // Returns standard output only. The tool runs in the test's own environment and therefore on the
  // test's display, not in the temporary home.
  static QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  // The installation is shared by the suite, while home and app below are new for each test, so no
  // settings or logs carry over between tests.
  static inline QTemporaryDir* prefixDir = nullptr;
  static inline bool installed = false;
  static inline QString installLog;
  lumora::test::TempHome home;
  QProcess app;
};

TEST_F(InstalledApp, LaysOutADesktopInstallation) {
  for (const char* relative :
       {"bin/lumora-sender", LUMORA_INSTALL_PLUGINDIR "/orvane_input_injection_plugin.so",
        "etc/lumora-sender/deployment.ini", "share/applications/lumora-sender.desktop",
        "share/metainfo/io.lumora.Sender.metainfo.xml", "share/icons/hicolor/scalable/apps/lumora-sender.svg",
        "share/man/man1/lumora-sender.1.gz", "share/doc/lumora-sender/copyright"})
    EXPECT_TRUE(QFileInfo(prefix(relative)).isFile()) << relative << "\n" << installLog.toStdString();
  EXPECT_TRUE(QFileInfo(executable()).isExecutable());
  EXPECT_FALSE(QFileInfo(prefix(LUMORA_INSTALL_PLUGINDIR "/orvane_input_injection_plugin.so")).isExecutable())
      << "a loadable module carries no execute bits";
  for (const int size : {48, 64, 128, 256}) {
    // The one argument fills both places, so 48 gives the folder "48x48".
    const QString png = prefix(QStringLiteral("share/icons/hicolor/%1x%1/apps/lumora-sender.png").arg(size));
    const QImage image(png);
    ASSERT_FALSE(image.isNull()) << png.toStdString();
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the rounded corner is transparent";
    // Samples the top edge's middle, one eighth down: pixel (24, 6) in the 48-pixel icon. With the
    // clear corner above, this tells a rounded tile from both an empty and a completely filled
    // picture.
    EXPECT_EQ(image.pixelColor(size / 2, size / 8).alpha(), 255) << "the tile itself is opaque";
  }
  // The desktop entry and the AppStream data as the validators see them.
  for (const auto& [tool, args] : std::vector<std::pair<QString, QStringList>>{
           {"desktop-file-validate", {prefix("share/applications/lumora-sender.desktop")}},
           {"appstreamcli", {"validate", "--no-net", prefix("share/metainfo/io.lumora.Sender.metainfo.xml")}}}) {
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    // The --no-net option keeps the result independent of whether the addresses in the metadata
    // can be reached.
    validator.start(tool, args);
    ASSERT_TRUE(validator.waitForFinished(30000)) << tool.toStdString();
    EXPECT_EQ(validator.exitCode(), 0) << tool.toStdString() << ": " << validator.readAll().toStdString();
  }
}

TEST_F(InstalledApp, AnswersHelpAndVersionWithoutADisplay) {
  struct Case {
    const char* option;
    const char* expected;
  };
  // The version output must match completely, line end included. For the two help forms it is
  // enough that the text mentions another option.
  for (const Case& c : {Case{"--version", "lumora-sender " LUMORA_PROJECT_VERSION "\n"}, Case{"--help", "--verbose"},
                        Case{"-h", "--version"}}) {
    SCOPED_TRACE(c.option);
    QProcessEnvironment env = home.environment();
    // With neither an X nor a Wayland display to be found, and no platform choice inherited from
    // the test run, the program can succeed only by answering before it needs a window.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(executable(), {c.option});
    ASSERT_TRUE(p.waitForFinished(10000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    if (std::string(c.option) == "--version")
      EXPECT_EQ(out, c.expected);
    else
      EXPECT_TRUE(out.contains(c.expected)) << out.toStdString();
    EXPECT_FALSE(QFile::exists(logFile())) << "answering an option starts nothing";
  }
}

TEST_F(InstalledApp, RefusesWhatItDoesNotKnowWithoutStarting) {
  struct Case {
    QStringList arguments;
    const char* message;
  };
  // One unknown option and one plain argument: each must be named in the message on standard error
  // and end the program with exit code 1, with no visible window.
  for (const Case& c : {Case{{"--bogus"}, "Unknown option 'bogus'"}, Case{{"stray"}, "unexpected argument 'stray'"}}) {
    SCOPED_TRACE(c.message);
    QProcess p;
    p.setProcessEnvironment(home.environment());
    p.start(executable(), c.arguments);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(c.message));
    EXPECT_FALSE(run("xwininfo", {"-name", "Lumora Sender"}).contains("IsViewable"));
  }
}

// Both runs start the installed copy for a new German user; the second one with
// --verbose, which adds the debug lines.
TEST_F(InstalledApp, StartsInGermanWithItsPluginAndKeepsALogFile) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "default");
    // Both runs share one home folder, so the log of the first is removed; otherwise its lines
    // could satisfy the checks made on the second.
    QFile::remove(logFile());
    app.setProcessEnvironment(germanUser());
    // Puts both output streams into one, so the checks on console below hold whichever stream a
    // line was written to.
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(executable(), verbose ? QStringList{"--verbose"} : QStringList{});
    ASSERT_TRUE(app.waitForStarted());

    QString info;
    // Polls until the window is viewable, not merely created. The last output stays in info, which
    // supplies the window's position and size further down.
    ASSERT_TRUE(lumora::test::waitUntil(
        [&] {
          info = run("xwininfo", {"-name", "Lumora Sender"});
          return info.contains("IsViewable");
        },
        20s))
        << info.toStdString();
    lumora::test::spinFor(1500ms);  // the connect screen's first paint
    // The desktop entry's StartupWMClass ties the window to its launcher.
    EXPECT_TRUE(run("xprop", {"-name", "Lumora Sender", "WM_CLASS"}).contains(R"("lumora-sender", "lumora-sender")"));

    // The connect screen as the installed copy shows it, kept beside the test for a look.
    auto number = [&](const char* label) {
      // Reads the number after a label, so a line "Width: 1280" gives 1280. The minus sign is
      // accepted because a position can be negative; a missing label gives -1, which as a width or
      // height fails the size check.
      const auto match = QRegularExpression(QString::fromLatin1(label) + R"(:\s+(-?\d+))").match(info);
      return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const QRect frame(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                      number("Height"));
    // Grabs the whole screen and cuts out the window's rectangle. The copy has the size of the
    // rectangle asked for, so the check below is on the size xwininfo reported, 1280 by 720.
    const QImage grab = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(frame);
    ASSERT_EQ(grab.size(), QSize(1280, 720)) << info.toStdString();
    // Saved in the first run only, as --verbose concerns the log and not the picture.
    if (!verbose) grab.save(QDir(LUMORA_SCREENSHOT_DIR).filePath("installed_connect_de.png"));
    QSet<QRgb> colours;
    // Looks at each fourth pixel both ways, 320 by 180 or 57,600 samples, which is plenty to tell
    // a painted screen from a blank one.
    for (int y = 0; y < grab.height(); y += 4)
      for (int x = 0; x < grab.width(); x += 4) colours.insert(grab.pixel(x, y));
    EXPECT_GT(colours.size(), 50) << "the window shows its screen, not an empty frame";

    // Asks the app to quit, which is SIGTERM on Linux. It must end in an orderly way with exit
    // code 0, and after that its complete output can be read.
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    const QString console = QString::fromLocal8Bit(app.readAll());
    EXPECT_EQ(app.exitCode(), 0) << console.toStdString();

    // Contains the full path below the temporary prefix, so a plug-in loaded from the build tree
    // would not match.
    const QString pluginLine =
        QStringLiteral("Plug-in %1 loaded").arg(prefix(LUMORA_INSTALL_PLUGINDIR "/orvane_input_injection_plugin.so"));
    // "Sprache" comes out of the German catalogue compiled into the executable.
    const QString languageLine = QStringLiteral(R"(Interface language: de ("Language" reads "Sprache"))");
    const QString settingsLine =
        QStringLiteral("Deployment settings read from %1").arg(prefix("etc/lumora-sender/deployment.ini"));
    EXPECT_TRUE(console.contains(pluginLine)) << console.toStdString();
    EXPECT_TRUE(console.contains(languageLine)) << console.toStdString();
    // Compared with the flag, which checks both directions: the settings line must appear with
    // --verbose and must be absent without it.
    EXPECT_EQ(console.contains(settingsLine), verbose) << console.toStdString();
    EXPECT_FALSE(console.contains("not loaded")) << console.toStdString();
    EXPECT_FALSE(console.contains("Cannot read the picture")) << console.toStdString();

    QFile log(logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << logFile().toStdString();
    const QString logged = QString::fromUtf8(log.readAll());
    // The level is padded to five characters, hence two spaces after INFO and one after DEBUG.
    EXPECT_TRUE(logged.contains("INFO  " + pluginLine)) << logged.toStdString();
    EXPECT_TRUE(logged.contains("INFO  " + languageLine)) << logged.toStdString();
    EXPECT_EQ(logged.contains("DEBUG " + settingsLine), verbose) << logged.toStdString();
    // Broader than the line before: without --verbose the file may hold no debug line at all.
    EXPECT_EQ(logged.contains(" DEBUG "), verbose) << logged.toStdString();
  }
}

}  // namespace
