// The real lumora-sender on a headless GNOME Wayland session (scripts/wayland-session.sh:
// mutter, PipeWire with its PulseAudio server, xdg-desktop-portal with the GNOME backend),
// driven as assistive technology drives it: widgets found on the AT-SPI bus by role and
// accessible name, buttons pressed through their Action interface, keys typed as AT-SPI
// generates them. GNOME's own "Screen Share" dialog is answered the same way
// (tests/support/portal_dialog.py). The simulated display (Chromium as its media side)
// listens on 192.168.1.10 inside the session's network namespace, where the code "7E"
// points. One session, one display and one moving full-screen client serve every test.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <iostream>

#include "e2e/accessible_app.h"
#include "e2e/touch_message.h"
#include "peers/cpp/display_simulator.h"
#include "support/event_loop.h"
#include "support/netns.h"
#include "support/wayland_clients.h"

using namespace lumora;
using lumora::test::AccessibleApp;
using lumora::test::DisplaySimulator;
using lumora::test::PortalDialog;
using lumora::test::TouchClient;
using lumora::test::touchMessage;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using lumora::test::widget;
using namespace std::chrono_literals;

namespace {

const std::string kPassword = "4711";
const std::string kDesktopStopped = "Sharing was stopped from the desktop.";
// The picker's tiles are the buttons of its page stack.
const nlohmann::json kTile = widget("push button", std::nullopt, widget("layered pane"));
const nlohmann::json kCodeField = widget("text", "Display code");

// The animator's time strip: 48 blocks of 32 px along the top of the 1920x1080 monitor,
// most significant bit first. The last twelve change within every 4 s.
std::vector<std::pair<double, double>> stripPoints() {
  std::vector<std::pair<double, double>> points;
  for (int bit = 36; bit < 48; ++bit) points.emplace_back((bit * 32 + 16) / 1920.0, 16 / 1080.0);
  return points;
}

// The strip as the display shows it: "1" for a light block, "0" for a dark one.
std::optional<std::string> readStrip(DisplaySimulator& display) {
  const auto picture = display.pixels(stripPoints());
  if (!picture || !(*picture)["colours"].is_array()) return std::nullopt;
  std::string bits;
  for (const auto& rgb : (*picture)["colours"])
    bits += (rgb[0].get<int>() + rgb[1].get<int>() + rgb[2].get<int>()) / 3 > 128 ? '1' : '0';
  return bits;
}

long long framesDecoded(DisplaySimulator& display) {
  const auto stats = display.stats();
  if (!stats || !(*stats)["video"].is_object()) return -1;
  return (*stats)["video"].value("framesDecoded", -1LL);
}

std::string connectionState(DisplaySimulator& display) {
  const auto stats = display.stats();
  return stats ? stats->value("connectionState", std::string("?")) : "?";
}

// A command's standard output (empty when it failed).
QByteArray run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000) || process.exitCode() != 0) return {};
  return process.readAllStandardOutput();
}

class WaylandEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The apps of all tests share one GStreamer registry: a fresh home would rebuild it.
    qputenv("GST_REGISTRY", QDir(_shared->path()).filePath("gst-registry.bin").toUtf8());
    // First, so that every app started later is above it and has the keyboard.
    _animator = new QProcess();
    _animator->start(QStringLiteral(LUMORA_SYSTEM_PYTHON3),
                     {QStringLiteral(LUMORA_SUPPORT_DIR "/wayland_animator.py")});
    const bool drawn = waitUntil([] { return _animator->canReadLine() || _animator->waitForReadyRead(100); }, 20s) &&
                       _animator->readLine().startsWith("animator-ready 1920x1080");
    if (!drawn) std::cerr << "wayland_animator.py did not get ready: " << _animator->readAllStandardError().toStdString();
    DisplaySimulator::Options options;
    options.password = kPassword;
    options.displayCode = "7E";
    _display = std::make_unique<DisplaySimulator>(options);
    if (!_display->start()) {
      std::cerr << "the simulated display did not start: " << _display->errorString().toStdString() << "\n";
      _display.reset();
    }
  }

  static void TearDownTestSuite() {
    if (_display) _display->stop();
    _display.reset();
    if (_animator) {
      ::kill(pid_t(_animator->processId()), SIGCONT);
      _animator->terminate();
      if (!_animator->waitForFinished(5000)) _animator->kill();
      _animator->waitForFinished(2000);
    }
    delete std::exchange(_animator, nullptr);
    delete std::exchange(_shared, nullptr);
  }

  void SetUp() override {
    ASSERT_TRUE(test::insidePrivateNamespace()) << "run through scripts/wayland-session.sh (ctest does)";
    ASSERT_TRUE(_display) << "no simulated display";
    ASSERT_TRUE(_animator && _animator->state() == QProcess::Running) << "no moving client on the desktop";
  }

  void TearDown() override {
    if (app) finishApp();
  }

  DisplaySimulator& display() { return *_display; }

  // Ends the program (if it still runs); its exit code. Its output goes with a failure.
  int finishApp() {
    const int status = app->stop();
    if (HasFailure()) std::cerr << "---- lumora-sender's output ----\n" << app->log().toStdString() << "----\n";
    app.reset();
    return status;
  }

  bool startApp(const QString& home) {
    app = std::make_unique<AccessibleApp>(home);
    if (app->start()) return true;
    ADD_FAILURE() << app->errorString().toStdString();
    return false;
  }

  // What a person with a screen reader does on the connect screen: the code, Enter, the
  // password, Next; then the role screen's "Share screen" is there.
  // Waits until the first match of `what` has `state` (or, with `wanted` false, lacks it).
  bool waitForState(const nlohmann::json& what, const std::string& state, bool wanted = true,
                    std::chrono::milliseconds timeout = 5s) {
    return waitUntil(
        [&] {
          const auto found = app->find(what);
          if (!found.empty() && found[0].has(state) == wanted) return true;
          spinFor(50ms);
          return false;
        },
        timeout);
  }

  ::testing::AssertionResult connectToDisplay() {
    if (!app->waitFor(kCodeField)) return ::testing::AssertionFailure() << "no display-code field\n" << app->tree();
    if (auto done = app->focus(kCodeField); !done) return done;
    if (auto done = app->type("7E"); !done) return done;
    if (auto done = app->key("Return"); !done) return done;
    // Enter moves on to the password: keys typed before it has the focus go nowhere.
    if (!waitForState(widget("text", "Password"), "focused"))
      return ::testing::AssertionFailure() << "Enter does not move on to the password\n" << app->tree();
    if (auto done = app->type(kPassword); !done) return done;
    const auto next = widget("push button", "Next");
    if (!waitForState(next, "enabled"))
      return ::testing::AssertionFailure() << "Next is not enabled after the code and four digits\n" << app->tree();
    if (auto done = app->press(next); !done) return done;
    if (!app->waitFor(widget("push button", "Share screen")))
      return ::testing::AssertionFailure() << "no role screen\n" << app->tree();
    return ::testing::AssertionSuccess();
  }

  // The display's events from index `from` on: the first of `type` (and `action`, for
  // the app's delivered messages).
  std::optional<nlohmann::json> displayEvent(const std::string& type, size_t from, const std::string& action = {},
                                             std::chrono::milliseconds timeout = 20s) {
    return display().waitForEvent(
        [&](const nlohmann::json& e) {
          return e.value("type", "") == type && (action.empty() || e["message"].value("action", "") == action);
        },
        timeout, from);
  }

  // The actions the app delivered from event `from` on, present-signal left out.
  std::vector<std::string> deliveredSince(size_t from) {
    std::vector<std::string> actions;
    const auto& events = display().events();
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].value("type", "") == "delivered" && events[i]["message"].value("action", "") != "present-signal")
        actions.push_back(events[i]["message"].value("action", ""));
    return actions;
  }

  bool anyPresentSignalSince(size_t from) {
    const auto& events = display().events();
    for (size_t i = from; i < events.size(); ++i)
      if (events[i].value("type", "") == "received" && events[i]["message"].value("action", "") == "present-signal")
        return true;
    return false;
  }

  ::testing::AssertionResult framesOfSize(int width, int height) {
    std::string why;
    if (display().waitForFrames(width, height, 40s, &why)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
  }

  // The picker's Share, and the presenting screen after it.
  ::testing::AssertionResult shareFromThePicker() {
    if (auto done = app->press(widget("push button", "Share", widget("dialog"))); !done) return done;
    if (!app->waitGone(widget("dialog"), 10s)) return ::testing::AssertionFailure() << "the picker stays\n" << app->tree();
    if (!app->waitFor(widget("push button", "Stop presenting")))
      return ::testing::AssertionFailure() << "no presenting screen\n" << app->tree();
    return ::testing::AssertionSuccess();
  }

  // Presses `what`, which opens GNOME's dialog, and answers that dialog with `answer`
  // (portal_dialog.py's arguments). libatspi has aborted that helper now and then (a call
  // on a dialog's object while it is built or torn down): the dialog, open still, is then
  // answered once more.
  ::testing::AssertionResult pressAndAnswer(const nlohmann::json& what, const QStringList& answer) {
    const QStringList arguments = answer + QStringList{"--timeout", "30"};
    auto gnome = std::make_unique<PortalDialog>(arguments);
    if (auto pressed = app->press(what); !pressed) return pressed;
    for (int attempt = 1;; ++attempt) {
      if (!gnome->waitFinished(35s)) return ::testing::AssertionFailure() << "GNOME's dialog was not answered";
      if (gnome->succeeded()) return ::testing::AssertionSuccess();
      const QString output = gnome->output();
      if (attempt == 2 || !output.contains("crashed")) return ::testing::AssertionFailure() << output.toStdString();
      std::cout << "[          ] portal_dialog.py crashed; answering again\n";
      gnome = std::make_unique<PortalDialog>(arguments);
    }
  }

  // The display's latest audio stats, waiting until `match` holds for them.
  std::optional<nlohmann::json> waitForAudio(const std::function<bool(const nlohmann::json&)>& match,
                                             std::chrono::milliseconds timeout, nlohmann::json* last) {
    std::optional<nlohmann::json> found;
    waitUntil(
        [&] {
          const auto stats = display().stats();
          if (stats) *last = (*stats)["audio"];
          if (stats && (*stats)["audio"].is_object() && match((*stats)["audio"])) {
            found = (*stats)["audio"];
            return true;
          }
          spinFor(250ms);
          return false;
        },
        timeout);
    return found;
  }

  // What the app keeps in its preferences file below `home` under `key`.
  static QString preference(const QString& home, const QString& key) {
    QDirIterator files(home + "/.config", {"*.conf"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      QFile file(files.next());
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QRegularExpression line("^" + QRegularExpression::escape(key) + "=(.*)$",
                                    QRegularExpression::MultilineOption);
      if (const auto match = line.match(QString::fromUtf8(file.readAll())); match.hasMatch()) return match.captured(1);
    }
    return {};
  }

  // GNOME Shell's "Stop sharing" makes mutter close the screen-cast session, which ends
  // its PipeWire stream and, through the portal, the app's session. The shell's button
  // sits in its top bar, which the shell does not show on a headless monitor, and mutter's
  // Stop and the portal's Close answer only the client that made the session ("Permission
  // denied" for anyone else). What does reach that close from outside: the compositor
  // losing its PipeWire connection for the stream, upon which it closes the screen-cast
  // session as the shell's stop does. The connection is the compositor's PipeWire client
  // that owns the cast's node (named after mutter, or gnome-shell running on it).
  static ::testing::AssertionResult stopTheCastFromTheDesktop() {
    nlohmann::json objects;
    try {
      objects = nlohmann::json::parse(run("pw-dump", {}).toStdString());
    } catch (const nlohmann::json::exception&) {
      return ::testing::AssertionFailure() << "pw-dump gave nothing readable";
    }
    std::optional<long long> client;
    for (const auto& object : objects) {
      if (object.value("type", "") != "PipeWire:Interface:Node") continue;
      const auto& props = object["info"]["props"];
      const std::string compositor = props.value("node.name", "");
      if (props.value("media.class", "") == "Stream/Output/Video" && (compositor == "mutter" || compositor == "gnome-shell"))
        client = props.value("client.id", -1LL);
    }
    if (!client || *client < 0) return ::testing::AssertionFailure() << "mutter casts nothing";
    QProcess destroy;
    destroy.start("pw-cli", {"destroy", QString::number(*client)});
    if (!destroy.waitForFinished(10000) || destroy.exitCode() != 0)
      return ::testing::AssertionFailure() << "pw-cli destroy " << *client << " failed";
    return ::testing::AssertionSuccess();
  }

  static void pauseAnimator(bool paused) { ::kill(pid_t(_animator->processId()), paused ? SIGSTOP : SIGCONT); }

  std::unique_ptr<AccessibleApp> app;

 private:
  static inline QTemporaryDir* _shared = new QTemporaryDir();
  static inline QProcess* _animator = nullptr;
  static inline std::unique_ptr<DisplaySimulator> _display;
};

}  // namespace

// A user's first share of the monitor goes through GNOME's dialog; the choice is kept
// under the restore token the desktop hands out, so that the next program on the same
// home shares without any dialog. The first share: the tile named like its tab, the whole
// monitor moving at the display, a still screen that keeps its stream for 10 s, and Stop.
// The second: no dialog at all, the system sound with the screen, and then the desktop
// ending the cast, which ends the presentation with the desktop's toast.
TEST_F(WaylandEndToEnd, TheMonitorSharedThroughGnomesDialogOnceThenWithoutItUntilTheDesktopStopsIt) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());

  // ---- first share: GNOME's dialog answered, the picker's tile, Share.
  ASSERT_TRUE(startApp(home.path()));
  size_t from = display().events().size();
  ASSERT_TRUE(connectToDisplay());
  ASSERT_TRUE(pressAndAnswer(widget("push button", "Share screen"), {"share"}));
  ASSERT_TRUE(displayEvent("delivered", from, "start-present"));
  const auto tab = app->waitFor(widget("page tab", std::nullopt, widget("dialog")), 5s);
  ASSERT_TRUE(tab) << app->tree();
  EXPECT_EQ(tab->name, "Entire screen");
  ASSERT_TRUE(app->waitFor(kTile, 10s)) << "no tile for the chosen screen\n" << app->tree();
  // The tile refreshes its picture every second: its name stays the tab's meanwhile.
  std::set<std::string> names;
  waitUntil(
      [&] {
        for (const auto& tile : app->find(kTile)) names.insert(tile.name);
        spinFor(250ms);
        return false;
      },
      2500ms);
  EXPECT_EQ(names, std::set<std::string>{tab->name}) << "the tile of the chosen screen is named unlike its tab";
  EXPECT_EQ(app->find(kTile).size(), 1u);
  ASSERT_TRUE(shareFromThePicker());
  EXPECT_TRUE(framesOfSize(1920, 1080)) << "the display decodes the whole monitor";

  // The animator's clock at the display moves.
  const auto first = readStrip(display());
  ASSERT_TRUE(first);
  std::optional<std::string> later;
  const bool moves = waitUntil(
      [&] {
        spinFor(300ms);
        later = readStrip(display());
        return later && *later != *first;
      },
      10s);
  EXPECT_TRUE(moves) << "the display's picture stands still at " << *first;

  // A still screen: nothing moves for 10 s, and the pictures keep coming.
  pauseAnimator(true);
  spinFor(1s);
  const auto stillStrip = readStrip(display());
  const long long framesBefore = framesDecoded(display());
  const size_t stillFrom = display().events().size();
  spinFor(10s);
  const long long framesAfter = framesDecoded(display());
  const auto stillStripAfter = readStrip(display());
  pauseAnimator(false);
  EXPECT_EQ(stillStrip, stillStripAfter) << "the screen was not still";
  std::cout << "[          ] decoded during 10 s of a still screen: " << framesAfter - framesBefore << "\n";
  EXPECT_GE(framesAfter - framesBefore, 30) << "the stream of a still screen dries up";
  EXPECT_EQ(connectionState(display()), "connected");
  EXPECT_EQ(deliveredSince(stillFrom), std::vector<std::string>{}) << "the still screen changed the presentation";
  EXPECT_FALSE(app->log().contains("The shared source has ended"));

  // Stop on the presenting screen ends it in order.
  from = display().events().size();
  ASSERT_TRUE(app->press(widget("push button", "Stop presenting")));
  const auto closed = displayEvent("appClosedChannel", from);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"].value("code", -1), 0);
  EXPECT_EQ(deliveredSince(from), std::vector<std::string>{"stop-present"});
  EXPECT_TRUE(app->waitFor(kCodeField, 10s)) << "the connect screen is not back\n" << app->tree();
  const QString token = preference(home.path(), "screencast_restore_token_monitor");
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$").match(token).hasMatch())
      << "the preferences keep no restore token for the monitor: '" << token.toStdString() << "'";
  EXPECT_EQ(finishApp(), 0);

  // ---- second share, a new program on the same home: no dialog, sound with the screen.
  ASSERT_TRUE(startApp(home.path()));
  from = display().events().size();
  ASSERT_TRUE(connectToDisplay());
  {
    PortalDialog watch({"watch", "--timeout", "6"});
    ASSERT_TRUE(app->press(widget("push button", "Share screen")));
    ASSERT_TRUE(app->waitFor(kTile, 10s)) << "no tile for the remembered screen\n" << app->tree();
    ASSERT_TRUE(watch.waitFinished(10s));
    EXPECT_FALSE(watch.output().contains("open ")) << "GNOME's dialog showed: " << watch.output().toStdString();
  }
  const auto audio = widget("check box", "Share screen audio");
  ASSERT_TRUE(app->press(audio));
  EXPECT_TRUE(waitForState(audio, "checked")) << "the box does not get ticked";
  ASSERT_TRUE(shareFromThePicker());
  EXPECT_TRUE(framesOfSize(1920, 1080));
  // GNOME 1.16 hands back the token it was given; another portal may hand out a new one.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$")
                  .match(preference(home.path(), "screencast_restore_token_monitor"))
                  .hasMatch())
      << "the token the portal handed back with this share is not kept";

  nlohmann::json last;
  EXPECT_TRUE(waitForAudio(
      [](const nlohmann::json& a) { return a.value("totalSamplesReceived", 0.0) > 48000 && a.value("audioLevel", 1.0) < 0.01; },
      20s, &last))
      << "no audio track, or not silent while nothing plays: " << last.dump();
  QProcess tone;
  tone.start("gst-launch-1.0",
             {"-q", "audiotestsrc", "is-live=true", "wave=sine", "freq=440", "volume=0.5", "!", "pulsesink"});
  ASSERT_TRUE(tone.waitForStarted(5000));
  const auto loud = waitForAudio([](const nlohmann::json& a) { return a.value("audioLevel", 0.0) > 0.1; }, 15s, &last);
  EXPECT_TRUE(loud) << "the tone does not reach the display: " << last.dump();
  if (loud) std::cout << "[          ] tone: " << loud->dump() << "\n";
  tone.terminate();
  tone.waitForFinished(3000);

  // ---- the desktop ends the cast.
  from = display().events().size();
  const long long framesAtStop = framesDecoded(display());
  ASSERT_TRUE(stopTheCastFromTheDesktop());
  EXPECT_TRUE(app->waitFor(widget("label", kDesktopStopped), 10s)) << "no toast\n" << app->tree();
  const auto ended = displayEvent("appClosedChannel", from);
  ASSERT_TRUE(ended) << "the presentation goes on";
  EXPECT_EQ((*ended)["reason"].value("code", -1), 0);
  // An ended stream ends the session as a closed channel does: the channel's close is
  // the display's news, with nothing before it.
  EXPECT_EQ(deliveredSince(from), std::vector<std::string>{}) << "more than the channel's close after the cast ended";
  EXPECT_TRUE(app->waitFor(kCodeField, 10s)) << "the connect screen is not back\n" << app->tree();
  // No stream without a picture is left at the display.
  spinFor(2s);
  const long long framesEnded = framesDecoded(display());
  spinFor(2s);
  EXPECT_EQ(framesDecoded(display()), framesEnded) << "pictures still arrive after the desktop stopped the cast";
  std::cout << "[          ] frames from the desktop's stop to the end: " << framesEnded - framesAtStop
            << ", the display's connection: " << connectionState(display()) << "\n";
  EXPECT_EQ(display().violations(), std::vector<std::string>{}) << display().violationsText();
}

// Cancel in GNOME's dialog cancels the picker: the connect screen is back, and the display
// got what a cancelled picker sends (a stop of the presentation that never started) and
// no offer. Whether GNOME was asked for the screen as the picker opened, or for a window
// after the screen had been chosen.
TEST_F(WaylandEndToEnd, CancelInGnomesDialogCancelsThePicker) {
  const struct {
    const char* what;
    bool screenChosenFirst;
  } cases[] = {
      {"the screen's dialog as the picker opens", false},
      {"a window's dialog after the screen was chosen", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(startApp(home.path()));
    const size_t from = display().events().size();
    ASSERT_TRUE(connectToDisplay());
    if (c.screenChosenFirst) {
      ASSERT_TRUE(pressAndAnswer(widget("push button", "Share screen"), {"share"}));
      ASSERT_TRUE(app->waitFor(kTile, 10s)) << app->tree();
    }
    ASSERT_TRUE(pressAndAnswer(c.screenChosenFirst ? widget("page tab", "Window", widget("dialog"))
                                                   : widget("push button", "Share screen"),
                               {"cancel"}));
    EXPECT_TRUE(app->waitGone(widget("dialog"), 10s)) << "the picker stays\n" << app->tree();
    EXPECT_TRUE(app->waitFor(kCodeField, 10s)) << "the connect screen is not back\n" << app->tree();
    const auto closed = displayEvent("appClosedChannel", from);
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["reason"].value("code", -1), 0);
    EXPECT_EQ(deliveredSince(from), (std::vector<std::string>{"join-display", "start-present", "stop-present"}));
    EXPECT_FALSE(anyPresentSignalSince(from)) << "an offer went out for a cancelled picker";
    EXPECT_EQ(display().violations(), std::vector<std::string>{}) << display().violationsText();
    EXPECT_EQ(finishApp(), 0);
  }
}

// A window: the picker's Window tab asks GNOME for one, and the window chosen there
// reaches the display at its own size, moving. Touchback is not offered for a window.
TEST_F(WaylandEndToEnd, AWindowChosenInGnomesDialogReachesTheDisplayAtItsOwnSize) {
  const QString title = QStringLiteral("Budget notes - shared window");
  QProcess window;
  window.start(QStringLiteral(LUMORA_SYSTEM_PYTHON3), {QStringLiteral(LUMORA_SUPPORT_DIR "/wayland_animator.py"),
                                                       "--window", "1280x720", "--title", title});
  const bool drawn = waitUntil([&] { return window.canReadLine() || window.waitForReadyRead(100); }, 20s) &&
                     window.readLine().startsWith("animator-ready 1280x720");
  ASSERT_TRUE(drawn) << "the window to share was not drawn: " << window.readAllStandardError().toStdString();
  const auto endWindow = qScopeGuard([&] {
    window.terminate();
    if (!window.waitForFinished(5000)) window.kill();
  });

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(startApp(home.path()));
  size_t from = display().events().size();
  ASSERT_TRUE(connectToDisplay());
  // The picker opens on its screen tab, which asks for a screen first.
  ASSERT_TRUE(pressAndAnswer(widget("push button", "Share screen"), {"share"}));
  ASSERT_TRUE(app->waitFor(kTile, 10s)) << app->tree();
  ASSERT_TRUE(pressAndAnswer(widget("page tab", "Window", widget("dialog")), {"share", "--source-name", title}));
  ASSERT_TRUE(app->waitFor(kTile, 10s)) << "no tile for the chosen window\n" << app->tree();
  ASSERT_TRUE(shareFromThePicker());
  EXPECT_TRUE(framesOfSize(1280, 720)) << "the display does not decode the window at its own size";
  const auto first = readStrip(display());
  ASSERT_TRUE(first);
  std::optional<std::string> later;
  EXPECT_TRUE(waitUntil(
      [&] {
        spinFor(300ms);
        later = readStrip(display());
        return later && *later != *first;
      },
      10s))
      << "the window's picture stands still at the display";
  EXPECT_TRUE(app->find(widget("label", "Touchback")).empty()) << "Touchback offered for a window\n" << app->tree();
  from = display().events().size();
  ASSERT_TRUE(app->press(widget("push button", "Stop presenting")));
  EXPECT_TRUE(displayEvent("appClosedChannel", from));
  EXPECT_EQ(deliveredSince(from), std::vector<std::string>{"stop-present"});
  EXPECT_EQ(display().violations(), std::vector<std::string>{}) << display().violationsText();
  EXPECT_EQ(finishApp(), 0);
}

// Touch-back through GNOME's remote-desktop portal, observed by a Wayland client that
// covers the shared monitor. Nothing is asked or injected while Touchback is off; switching
// it on asks the desktop, and a no there (Cancel, or Share without "Allow remote
// interaction") leaves it off with the reason; once allowed, the display's touches land at
// their pixel of the monitor; switching it off stops them.
TEST_F(WaylandEndToEnd, TouchbackAsksTheDesktopAndTheDisplaysTouchesLandAtTheirPixels) {
  using remoting::protocol::TouchEvent;
  const auto touchBack = widget("check box", "Touchback");
  const auto tap = [&](int id, float x, float y) {
    return display().sendTouch(touchMessage(TouchEvent::TOUCH_POINT_START, id, x, y)) &&
           display().sendTouch(touchMessage(TouchEvent::TOUCH_POINT_END, id, x, y));
  };
  const auto switchIs = [&](bool on) { return waitForState(touchBack, "checked", on); };

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(startApp(home.path()));
  ASSERT_TRUE(connectToDisplay());
  ASSERT_TRUE(pressAndAnswer(widget("push button", "Share screen"), {"share"}));
  ASSERT_TRUE(app->waitFor(kTile, 10s)) << app->tree();
  ASSERT_TRUE(shareFromThePicker());
  ASSERT_TRUE(framesOfSize(1920, 1080));
  ASSERT_TRUE(app->waitFor(touchBack, 5s)) << "no Touchback for the whole monitor\n" << app->tree();

  TouchClient client;
  ASSERT_TRUE(client.waitReady()) << client.errors().toStdString();
  ASSERT_EQ(client.size(), QSize(1920, 1080));

  {
    // A touch while Touchback is off: no dialog, nothing injected.
    PortalDialog watch({"watch", "--timeout", "3"});
    ASSERT_TRUE(tap(1, 0.5f, 0.5f));
    watch.waitFinished(5s);
    EXPECT_FALSE(watch.output().contains("open ")) << "a touch made the desktop ask: " << watch.output().toStdString();
    EXPECT_FALSE(client.waitForTouches(1, 500ms)) << "a touch landed while Touchback was off";
  }

  const struct {
    const char* what;
    QStringList answer;
  } refusals[] = {
      {"Cancel", {"cancel"}},
      {"Share without allowing remote interaction", {"share"}},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    ASSERT_TRUE(pressAndAnswer(touchBack, refusal.answer));
    EXPECT_TRUE(app->waitFor(widget("label", "Touchback needs remote interaction to be allowed on this computer."), 10s))
        << "no reason shown\n" << app->tree();
    EXPECT_TRUE(switchIs(false)) << "Touchback is on without the desktop's yes";
    ASSERT_TRUE(tap(2, 0.5f, 0.5f));
    EXPECT_FALSE(client.waitForTouches(1, 1s)) << "a touch landed after the desktop said no";
  }

  ASSERT_TRUE(pressAndAnswer(touchBack, {"share", "--allow-remote-interaction"}));
  ASSERT_TRUE(switchIs(true)) << app->tree();
  // The touches of one contact as the client reports them, up to its end: the portal
  // passes them on one call at a time, so on a busy machine they trickle in.
  const auto untilEnd = [&](std::chrono::milliseconds timeout) {
    std::vector<TouchClient::Touch> got;
    waitUntil(
        [&] {
          client.waitForTouches(1, 100ms);
          for (auto& touch : client.take()) got.push_back(touch);
          return !got.empty() && got.back().kind == "end";
        },
        timeout);
    return got;
  };
  // The first touch of a remote-desktop session only introduces its touchscreen to the client.
  ASSERT_TRUE(tap(3, 0.5f, 0.5f));
  untilEnd(3s);

  ASSERT_TRUE(display().sendTouch(touchMessage(TouchEvent::TOUCH_POINT_START, 4, 0.25f, 0.75f)));
  ASSERT_TRUE(display().sendTouch(touchMessage(TouchEvent::TOUCH_POINT_MOVE, 4, 0.3f, 0.7f)));
  ASSERT_TRUE(display().sendTouch(touchMessage(TouchEvent::TOUCH_POINT_END, 4, 0.3f, 0.7f)));
  const auto touches = untilEnd(10s);
  ASSERT_GE(touches.size(), 3u) << "the display's touches did not land\n" << client.errors().toStdString();
  EXPECT_EQ(touches.front().kind, "begin");
  EXPECT_NEAR(touches.front().x, 480, 1.5);
  EXPECT_NEAR(touches.front().y, 810, 1.5);
  EXPECT_EQ(touches.back().kind, "end");
  bool moved = false;
  for (const auto& touch : touches)
    if (touch.kind == "update" && std::abs(touch.x - 576) <= 1.5 && std::abs(touch.y - 756) <= 1.5) moved = true;
  EXPECT_TRUE(moved) << "the move did not land at (576, 756)";

  ASSERT_TRUE(app->press(touchBack));
  ASSERT_TRUE(switchIs(false));
  ASSERT_TRUE(tap(5, 0.5f, 0.5f));
  EXPECT_FALSE(client.waitForTouches(1, 1500ms)) << "a touch landed after Touchback was switched off";

  const size_t from = display().events().size();
  ASSERT_TRUE(app->press(widget("push button", "Stop presenting")));
  EXPECT_TRUE(displayEvent("appClosedChannel", from));
  EXPECT_EQ(display().violations(), std::vector<std::string>{}) << display().violationsText();
  EXPECT_EQ(finishApp(), 0);
}
