// Start-up loading of the touch-injection plug-in from a folder, and calls on
// "orvane_input_injection" through the app's call side.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>

#include <sys/utsname.h>

#include "injection/orvane_input_injection.h"
#include "injection/plugin_host.h"
#include "support/event_loop.h"

#ifdef LUMORA_RECORDING_PLUGIN
#include "plugin/recording_plugin.h"
#endif

namespace lumora::injection {
namespace {

using test::waitUntil;

QString binDir() { return qEnvironmentVariable("LUMORA_BIN_DIR"); }

// Runs a task to completion on the event loop and tells how it ended.
struct Outcome {
  bool finished = false;
  std::string error;  // empty: success
};

template <typename Make>
Outcome run(Make make) {
  Outcome outcome;
  auto wrapper = [&]() -> QCoro::Task<void> {
    try {
      co_await make();
    } catch (const PlatformException& e) {
      outcome.error = "PlatformException " + e.code() + " " + e.message().value_or("");
    } catch (const MissingPluginException&) {
      outcome.error = "MissingPluginException";
    }
    outcome.finished = true;
  };
  auto task = wrapper();
  EXPECT_TRUE(waitUntil([&] { return outcome.finished; }));
  return outcome;
}

#ifndef LUMORA_RECORDING_PLUGIN

TEST(InjectionLoader, WithoutTheLibraryTheAppRunsOnAndTouchesFailQuietly) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  auto host = loadPlugins(empty.path());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->loadedLibraryCount(), 0);
  EXPECT_EQ(defaultBinaryMessenger(), host.get());

  OrvaneInputInjection injection;
  EXPECT_EQ(run([&] { return injection.sendTouch(0, 1, 10, 10); }).error, "MissingPluginException");
  // The touch-back caller does not wait: the dropped call must end on its own, without effect.
  for (int i = 0; i < 5; ++i) (void)injection.sendTouch(1, 1, 10 + i, 10);
  test::spinFor(std::chrono::milliseconds(100));
  EXPECT_EQ(run([&] { return injection.sendTouch(2, 1, 10, 10); }).error, "MissingPluginException");
}

TEST(InjectionLoader, WithoutAnyHostCallsFailQuietlyToo) {
  ASSERT_EQ(defaultBinaryMessenger(), nullptr);
  OrvaneInputInjection injection;
  EXPECT_EQ(run([&] { return injection.sendTouch(0, 1, 10, 10); }).error, "MissingPluginException");
}

// Lines the loader writes while it lives.
class LoaderLog {
 public:
  LoaderLog() {
    _active = this;
    _previous = qInstallMessageHandler(&LoaderLog::handle);
  }
  ~LoaderLog() {
    qInstallMessageHandler(_previous);
    _active = nullptr;
  }
  QStringList lines;

 private:
  static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (_active) _active->lines << text;
  }
  static inline LoaderLog* _active = nullptr;
  QtMessageHandler _previous = nullptr;
};

// The app looks beside itself first (a build tree), then in the installation's plug-in folder.
TEST(InjectionLoader, SearchTakesTheFirstFolderThatHoldsTheLibrary) {
  QTemporaryDir empty;
  QTemporaryDir copy;
  const QString fileName = pluginFileName(kInputInjectionPluginName);
  ASSERT_TRUE(QFile::copy(QDir(binDir()).filePath(fileName), copy.filePath(fileName)));
  const QString inBin = QDir(binDir()).filePath(fileName);
  const QString inCopy = QDir(copy.path()).filePath(fileName);
  struct Case {
    const char* name;
    QStringList dirs;
    QString loaded;  // empty: none
  };
  const std::vector<Case> cases = {
      {"first folder has none", {empty.path(), binDir()}, inBin},
      {"both have one", {copy.path(), binDir()}, inCopy},
      {"neither has one", {empty.path(), empty.path() + "/missing"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoaderLog log;
    auto host = loadPlugins(c.dirs);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->loadedLibraryCount(), c.loaded.isEmpty() ? 0 : 1);
    EXPECT_EQ(host->hasHandler(kInputInjectionChannel), !c.loaded.isEmpty());
    if (c.loaded.isEmpty()) {
      ASSERT_EQ(log.lines.size(), 1);
      EXPECT_TRUE(log.lines[0].contains("not loaded: not found in " + c.dirs.join(", "))) << log.lines[0].toStdString();
    } else {
      // One line, naming the library that was loaded; a folder without one leaves no line.
      EXPECT_EQ(log.lines, QStringList{"Plug-in " + c.loaded + " loaded"});
    }
  }
}

TEST(InjectionLoader, StandardFoldersAreTheExecutablesThenTheInstalledPluginFolder) {
  const QString executableDir = QCoreApplication::applicationDirPath();
  EXPECT_EQ(standardPluginDirs(),
            (QStringList{executableDir, QDir::cleanPath(executableDir + "/../lib/lumora-sender/plugins")}));
}

class RealPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never inject into the desktop of whoever runs the tests.
    qunsetenv("DISPLAY");
    host = loadPlugins(binDir());
    ASSERT_EQ(host->loadedLibraryCount(), 1) << binDir().toStdString();
  }
  std::unique_ptr<PluginHost> host;
};

TEST_F(RealPluginTest, PlatformVersionCrossesTheChannel) {
  MethodChannel channel(kInputInjectionChannel);
  orvane::EncodableValue version;
  EXPECT_EQ(run([&]() -> QCoro::Task<void> { version = co_await channel.invokeMethod("getPlatformVersion"); }).error,
            "");
  utsname name;
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(version, orvane::EncodableValue(std::string("Linux ") + name.release));
}

TEST_F(RealPluginTest, SendTouchIsAnsweredAndBadArgumentsAreRefused) {
  OrvaneInputInjection injection;
  // Action 7 injects nothing, so the test leaves no touch behind.
  EXPECT_EQ(run([&] { return injection.sendTouch(7, 1, 10, 10); }).error, "");
  MethodChannel channel(kInputInjectionChannel);
  EXPECT_EQ(run([&] { return channel.invokeMethod("sendTouch", orvane::EncodableList{int32_t{0}}); }).error,
            "PlatformException InvalidArgument Invalid argument");
  EXPECT_EQ(run([&] { return channel.invokeMethod("SendTouch"); }).error, "MissingPluginException");
}

#else  // the recording build of the plug-in

TEST(InjectionRecordingPlugin, TouchesReachTheInjectorWithIdModulo255) {
  const QString dir = QDir(binDir()).filePath(QStringLiteral("recording-plugin"));
  auto host = loadPlugins(dir);
  ASSERT_EQ(host->loadedLibraryCount(), 1);
  QLibrary library(QDir(dir).filePath(QString::fromLatin1(kInputInjectionPluginName)));
  auto frames =
      reinterpret_cast<OrvaneRecordingPluginFramesFunction>(library.resolve(ORVANE_RECORDING_PLUGIN_FRAMES_SYMBOL));
  ASSERT_NE(frames, nullptr);

  OrvaneInputInjection injection;
  // Not awaited, as touch-back calls it: order is still kept.
  (void)injection.sendTouch(0, 300, 12, 34);
  (void)injection.sendTouch(1, 300, 15, 34);
  (void)injection.sendTouch(0, 2, 500, 600);
  EXPECT_EQ(run([&] { return injection.sendTouch(2, 300, 0, 0); }).error, "");

  std::string text(frames(nullptr, 0), '\0');
  frames(text.data(), text.size());
  EXPECT_EQ(text,
            "45,65542,12,34\n"
            "45,131078,15,34\n"
            "45,131078,15,34;2,65542,500,600\n"
            "45,262144,15,34;2,131078,500,600\n");
}

#endif

}  // namespace
}  // namespace lumora::injection
