// The real lumora-sender, driven through its window as a person would (pointer and
// keyboard through the X server, by xdotool), against the simulated display and the SFU
// stand-in inside a network namespace of its own: the display code "7E" names
// 192.168.1.10, where the simulated display listens. What the program did is read from
// the display's records, the SFU's data channel, the screen and the program's log.
// Screenshots of every step go to the build tree (tests/e2e/shots).

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cctype>
#include <functional>
#include <cstdio>
#include <random>

#include "e2e/app_driver.h"
#include "e2e/touch_message.h"
#include "channel/support/test_pki.h"
#include "channel/support/test_servers.h"
#include "peers/cpp/display_simulator.h"
#include "peers/cpp/sfu_peer_client.h"
#include "present/event.pb.h"
#include "support/event_loop.h"
#include "support/netns.h"
// Last: Xlib's macros (Status, None, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Texts in failure messages as text, not as arrays of UTF-16 units.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// The tray host's answers as JSON.
void PrintTo(const QJsonArray& array, std::ostream* out) {
  *out << QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}
void PrintTo(const QJsonValue& value, std::ostream* out) {
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  *out << wrapped.mid(1, wrapped.size() - 2).toStdString();
}

using namespace lumora;
using lumora::test::AppDriver;
using lumora::test::DisplaySimulator;
using lumora::test::insidePrivateNamespace;
using lumora::test::PointerWatch;
using lumora::test::SfuPeer;
using lumora::test::spinFor;
using lumora::test::TestWindow;
using lumora::test::touchMessage;
using lumora::test::waitUntil;
using lumora::test::WidgetInfo;
using namespace std::chrono_literals;

namespace {

const QString kDisplayCode = QStringLiteral("7E");
// The connect screen takes four digits.
const std::string kPassword = "4711";

// A string handed to the program that must never leave it: not in its output, not in any
// file it writes.
struct Secret {
  std::string value;
  std::string what;
  // A short value (the four-digit password) counts only where it stands alone, not
  // inside a longer run of letters and digits such as an SDP's random numbers.
  bool standalone = false;
};

bool isWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whether [at, end) is one group of a UUID ("00142983-6ee1-4711-9f3a-1037773a3ec6"): the
// app's instance id and session ids are random, and one in a few thousand has the
// password's digits as a group of its own.
bool insideUuid(const QByteArray& text, qsizetype at, qsizetype end) {
  const auto uuidByte = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-'; };
  qsizetype begin = at;
  while (begin > 0 && uuidByte(text[begin - 1])) --begin;
  while (end < text.size() && uuidByte(text[end])) ++end;
  static const QRegularExpression uuid(QStringLiteral("^[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$"));
  return uuid.match(QString::fromLatin1(text.mid(begin, end - begin))).hasMatch();
}

// Where the secret occurs in `text`, or -1.
qsizetype findSecret(const QByteArray& text, const Secret& secret) {
  const QByteArray needle = QByteArray::fromStdString(secret.value);
  for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
    if (!secret.standalone) return at;
    const qsizetype end = at + needle.size();
    if ((at == 0 || !isWordByte(text[at - 1])) && (end >= text.size() || !isWordByte(text[end])) &&
        !insideUuid(text, at, end))
      return at;
  }
  return -1;
}

// The line of `text` around `at`, shortened, for a failure message.
std::string lineAround(const QByteArray& text, qsizetype at) {
  const qsizetype begin = text.lastIndexOf('\n', at) + 1;
  qsizetype end = text.indexOf('\n', at);
  if (end < 0) end = text.size();
  return text.mid(begin, std::min<qsizetype>(end - begin, 400)).toStdString();
}

std::string randomHex(int bytes) {
  static std::mt19937_64 random{std::random_device{}()};
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", unsigned(random() & 0xFF));
    out += digits;
  }
  return out;
}

// Ends a helper process the test started: asked to (SIGTERM, or whatever `ask` does),
// then killed if it has not gone within three seconds.
void endProcess(QProcess& process, const std::function<void()>& ask = {}) {
  if (process.state() == QProcess::NotRunning) return;
  if (ask)
    ask();
  else
    process.terminate();
  if (!process.waitForFinished(3000)) process.kill();
  process.waitForFinished(2000);
}

// A PulseAudio server of the test's own with a null sink as its default output: the
// system sound of the namespace. The program records the sink's monitor; tones played
// into the sink are what it hears. PULSE_SERVER points the processes started after it
// (the program, the tone) at it.
class SoundServer {
 public:
  bool start() {
    if (!_dir.isValid()) return fail("no temporary folder");
    _socket = _dir.filePath("pulse.sock");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", _dir.path());
    env.insert("HOME", _dir.path());
    _server.setProcessEnvironment(env);
    _server.setProcessChannelMode(QProcess::MergedChannels);
    _server.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                                 "module-null-sink sink_name=e2e_sink", "-L",
                                 "module-native-protocol-unix auth-anonymous=1 socket=" + _socket});
    if (!_server.waitForStarted(5000)) return fail("pulseaudio is not installed (scripts/deps/peers.txt)");
    qputenv("PULSE_SERVER", ("unix:" + _socket).toUtf8());
    const bool up = waitUntil(
        [&] {
          QProcess info;
          info.start("pactl", {"info"});
          info.waitForFinished(3000);
          if (info.exitCode() == 0 && info.readAllStandardOutput().contains("Default Sink: e2e_sink")) return true;
          if (_server.state() != QProcess::Running) return true;  // it exited: reported below
          spinFor(100ms);
          return false;
        },
        10s);
    if (!up || _server.state() != QProcess::Running)
      return fail("pulseaudio did not come up: " + QString::fromLocal8Bit(_server.readAll()));
    return true;
  }
  // A 440 Hz sine into the default sink until stopTone().
  bool startTone() {
    _tone.start("gst-launch-1.0",
                {"-q", "audiotestsrc", "is-live=true", "wave=sine", "freq=440", "volume=0.5", "!", "pulsesink"});
    return _tone.waitForStarted(5000);
  }
  void stopTone() { endProcess(_tone); }
  ~SoundServer() {
    stopTone();
    qunsetenv("PULSE_SERVER");
    endProcess(_server);
  }
  const QString& errorString() const { return _error; }

 private:
  bool fail(const QString& error) {
    _error = error;
    return false;
  }
  QTemporaryDir _dir;
  QString _socket;
  QProcess _server;
  QProcess _tone;
  QString _error;
};

// A real window manager (openbox) on the namespace's X server, for what only a window
// manager does: giving a full-screen window the whole screen. Started by the tests that
// need it; the others run without one, as before.
class WindowManager {
 public:
  bool start() {
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start("openbox", {"--sm-disable"});
    if (!_process.waitForStarted(5000)) return fail("openbox is not installed (scripts/deps/peers.txt)");
    // It announces itself on the root window once it manages the screen.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("no X display");
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool up = waitUntil(
        [&] {
          Atom type = None;
          int format = 0;
          unsigned long items = 0, after = 0;
          unsigned char* data = nullptr;
          const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                                &format, &items, &after, &data) == Success &&
                             items == 1;
          if (data) XFree(data);
          if (!found) spinFor(100ms);
          return found;
        },
        10s);
    XCloseDisplay(display);
    return up ? true : fail("openbox did not take the screen");
  }
  ~WindowManager() { endProcess(_process); }
  const QString& errorString() const { return _error; }

 private:
  bool fail(const QString& error) {
    _error = error;
    return false;
  }
  QProcess _process;
  QString _error;
};

// A desktop's tray on a session bus of the test's own: a dbus-daemon and
// tests/support/tray_host.py as the panel, the StatusNotifierWatcher with a host
// registered. Qt looks for that once, when the program first asks for a tray (at its
// start), and then puts its icon and menu on the bus (StatusNotifierItem,
// com.canonical.dbusmenu) instead of the X tray that nothing here provides.
// DBUS_SESSION_BUS_ADDRESS points the processes started after it at the bus.
class TrayHost {
 public:
  bool start() {
    if (!_dir.isValid()) return fail("no temporary folder");
    // No service folders: nothing installed on the machine (portals, notification
    // daemons) gets started on demand into this session, so calls to absent services
    // fail at once, as on a desktop without them.
    QFile config(_dir.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) return fail("cannot write the bus configuration");
    config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig>\n"
                                "  <type>session</type>\n"
                                "  <listen>unix:path=%1</listen>\n"
                                "  <auth>EXTERNAL</auth>\n"
                                "  <policy context=\"default\">\n"
                                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                "    <allow eavesdrop=\"true\"/>\n"
                                "    <allow own=\"*\"/>\n"
                                "  </policy>\n"
                                "</busconfig>\n")
                     .arg(_dir.filePath("bus"))
                     .toUtf8());
    config.close();
    _bus.start("dbus-daemon",
               {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
    if (!_bus.waitForStarted(5000)) return fail("dbus-daemon is not installed (scripts/deps/peers.txt)");
    // It prints its address once it listens.
    const auto address = readLine(_bus, 10s);
    if (!address || address->isEmpty())
      return fail("dbus-daemon did not come up: " + QString::fromLocal8Bit(_bus.readAllStandardError()));
    _previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    _hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address->toUtf8());
    _addressSet = true;

    // Its tracebacks belong in the test's output.
    _host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _host.start(QStringLiteral(LUMORA_SYSTEM_PYTHON3),
                {QStringLiteral(LUMORA_SUPPORT_DIR "/tray_host.py"), "--address", *address});
    if (!_host.waitForStarted(5000)) return fail("cannot start " LUMORA_SYSTEM_PYTHON3);
    const auto ready = readLine(_host, 15s);
    const QJsonObject hello = ready ? QJsonDocument::fromJson(ready->toUtf8()).object() : QJsonObject();
    if (!hello.value("ready").toBool())
      return fail("the tray host did not come up (python3-gi, scripts/deps/peers.txt): " + ready.value_or("nothing"));
    return true;
  }

  // One command of tray_host.py and its answer; nothing when the host does not answer.
  std::optional<QJsonObject> ask(const QString& command) {
    if (_host.state() != QProcess::Running) return std::nullopt;
    _host.write(command.toUtf8() + '\n');
    _host.waitForBytesWritten(2000);
    const auto line = readLine(_host, 15s);
    if (!line) return std::nullopt;
    const QJsonDocument answer = QJsonDocument::fromJson(line->toUtf8());
    if (!answer.isObject()) return std::nullopt;
    return answer.object();
  }

  // The items the watcher lists, nothing when the host does not answer.
  std::optional<QStringList> items() {
    const auto answer = ask("items");
    if (!answer) return std::nullopt;
    QStringList out;
    for (const auto& item : answer->value("items").toArray()) out << item.toString();
    return out;
  }

  ~TrayHost() {
    endProcess(_host, [this] {
      _host.write("quit\n");
      _host.closeWriteChannel();  // it also ends at the end of its input
    });
    endProcess(_bus);
    if (_addressSet && _hadAddress)
      qputenv("DBUS_SESSION_BUS_ADDRESS", _previousAddress);
    else if (_addressSet)
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  const QString& errorString() const { return _error; }

 private:
  static std::optional<QString> readLine(QProcess& process, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine()) {
      if (process.state() != QProcess::Running || clock.hasExpired(timeout.count())) return std::nullopt;
      process.waitForReadyRead(100);
    }
    return QString::fromUtf8(process.readLine()).trimmed();
  }
  bool fail(const QString& error) {
    _error = error;
    return false;
  }
  QTemporaryDir _dir;
  QProcess _bus;
  QProcess _host;
  QByteArray _previousAddress;
  bool _hadAddress = false;
  bool _addressSet = false;
  QString _error;
};

// Points the program's fresh configuration at `gateway` and trusts the test CA that
// signed it, as a deployment would.
void trustGatewayIn(const test::TempHome& home, const channel::test::TestPki& pki,
                    const channel::test::HttpsResponder& gateway) {
  const QString folder = QDir(home.config()).filePath(QStringLiteral("Lumora/lumora-sender"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile ca(QDir(folder).filePath(QStringLiteral("test-ca.pem")));
  ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
  ca.write(pki.caCertificate().toPem());
  ca.close();
  QFile ini(QDir(folder).filePath(QStringLiteral("deployment.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(QStringLiteral("[deployment]\napiGateway=%1\ncaCertificates=test-ca.pem\n")
                .arg(gateway.url(QStringLiteral("/v2/instances")))
                .toUtf8());
}

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(insidePrivateNamespace()) << "run through scripts/netns-run.sh (ctest does)"; }

  void TearDown() override {
    if (app) {
      EXPECT_EQ(finishApp(), 0) << "the program must end normally on SIGTERM";
    }
    if (sfu) sfu->stop();
    if (display) display->stop();
    // After the program: it keeps its bus connection to the end.
    tray.reset();
    windowManager.reset();
  }

  // Ends the program (if it still runs), keeps its output and checks that no secret it
  // was given got out; its exit code. Every scenario ends its program through here.
  int finishApp() {
    const int status = app->stop();
    const QString log = app->log();
    saveLog(log);
    expectNoSecretLeaked(log.toUtf8(), app->home());
    if (HasFailure()) std::cerr << "---- lumora-sender's output ----\n" << log.toStdString() << "----\n";
    app.reset();
    return status;
  }

  // The secrets of this test so far: the passwords typed, the TURN credential the display
  // granted and every reconnection token it handed out.
  std::vector<Secret> secrets() const {
    std::vector<Secret> all = _typedPasswords;
    if (!_turnCredential.empty()) all.push_back({_turnCredential, "the TURN credential"});
    if (display)
      for (const auto& event : display->events()) {
        if (event.value("type", "") != "sent" || event["message"].value("action", "") != "channel-connected") continue;
        const std::string token = event["message"]["data"].value("reconnectionToken", "");
        if (!token.empty()) all.push_back({token, "a reconnection token"});
      }
    return all;
  }

  // The program's output (it runs with --verbose, so debug lines too) and every file
  // below its fresh home — its configuration, its state with the log file, its documents.
  void expectNoSecretLeaked(const QByteArray& output, const test::TempHome& home) {
    const std::vector<Secret> all = secrets();
    std::vector<std::pair<QString, QByteArray>> files;
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly)) files.emplace_back(file.fileName(), file.readAll());
    }
    for (const Secret& secret : all) {
      SCOPED_TRACE(secret.what);
      if (const qsizetype at = findSecret(output, secret); at >= 0)
        ADD_FAILURE() << secret.what << " is in the program's output: " << lineAround(output, at);
      for (const auto& [name, contents] : files) {
        // GStreamer's plug-in registry, rebuilt in every fresh home, lists capabilities
        // such as "endianness=(int){ 1234, 4321 }": nothing of the program's own passes
        // into it, but short numbers stand alone there.
        if (secret.standalone && name.contains(QLatin1String("/.cache/gstreamer-1.0/"))) continue;
        if (const qsizetype at = findSecret(contents, secret); at >= 0)
          ADD_FAILURE() << secret.what << " is in " << name.toStdString() << ": " << lineAround(contents, at);
      }
    }
  }

  // The program's output beside the screenshots.
  static void saveLog(const QString& log) {
    QDir().mkpath(QStringLiteral(LUMORA_E2E_SHOTS));
    QFile file(
        QDir(QStringLiteral(LUMORA_E2E_SHOTS))
            .filePath(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(log.toUtf8());
  }

  // Unless the test brings its own, the display grants a TURN server (nothing answers
  // there) with a fresh credential, which the program must keep to itself.
  bool startDisplay(DisplaySimulator::Options options) {
    options.password = kPassword;
    if (options.iceServers.empty()) {
      _turnCredential = "turn-secret-" + randomHex(12);
      options.iceServers = {
          {{"urls", {"turn:127.0.0.1:3478?transport=udp"}}, {"username", "e2e-user"}, {"credential", _turnCredential}}};
    }
    display = std::make_unique<DisplaySimulator>(std::move(options));
    if (display->start()) return true;
    ADD_FAILURE() << display->errorString().toStdString();
    return false;
  }

  // `prepare` may put files into the program's fresh home before it starts.
  bool startApp(const std::function<void(const test::TempHome&)>& prepare = {}) {
    app = std::make_unique<AppDriver>();
    if (prepare) prepare(app->home());
    if (app->start()) return true;
    ADD_FAILURE() << app->errorString().toStdString();
    return false;
  }

  std::string shot(const QString& name) {
    screen = app->screenshot(QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                             "-" + name);
    return name.toStdString();
  }

  // What a person does on the connect screen: the code, the password, Next.
  ::testing::AssertionResult typeCodeAndPassword(const QString& code, const QString& password) {
    _typedPasswords.push_back({password.toStdString(), "the one-time password " + password.toStdString(), true});
    if (!app->clickWidget("displayCodeField/edit")) return ::testing::AssertionFailure() << "no display-code field";
    if (!app->type(code)) return ::testing::AssertionFailure() << "typing failed";
    // The click opened the history list over the window; Enter goes on to the password.
    if (!app->key("Return")) return ::testing::AssertionFailure() << "pressing Enter failed";
    if (!app->type(password)) return ::testing::AssertionFailure() << "typing failed";
    const auto typed = app->find("displayCodeField/edit");
    // The field groups longer codes with dashes as they are typed.
    if (typed.empty() || typed[0].text.value_or("").remove(QLatin1Char('-')) != code)
      return ::testing::AssertionFailure() << "the display-code field shows "
                                           << (typed.empty() ? "nothing" : typed[0].text.value_or("").toStdString());
    shot("connect-filled");
    if (!app->clickWidget("PresentIdle/nextButton", 5s))
      return ::testing::AssertionFailure() << "Next is not enabled after a code and four digits";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult connectToDisplay(const QString& code = kDisplayCode) {
    if (auto typed = typeCodeAndPassword(code, QString::fromStdString(kPassword)); !typed) return typed;
    if (!app->waitForVisible("PresentSelectRole", 20s)) return ::testing::AssertionFailure() << "no role screen";
    shot("role");
    return ::testing::AssertionSuccess();
  }

  // The selection dialog: the entire screen's tile, then Share.
  ::testing::AssertionResult shareEntireScreen() {
    if (!app->waitForVisible("SelectScreenDialog", 20s)) return ::testing::AssertionFailure() << "no selection dialog";
    const auto tile = app->waitForVisible("ScreenGrid/ThumbnailWidget", 10s);
    if (!tile) return ::testing::AssertionFailure() << "no screen tile in the dialog";
    shot("dialog");
    if (!app->click(*tile)) return ::testing::AssertionFailure() << "click failed";
    if (!app->clickWidget("SelectScreenShare", 5s))
      return ::testing::AssertionFailure() << "Share is not enabled after picking the screen";
    if (!app->waitForGone("SelectScreenDialog", 10s)) return ::testing::AssertionFailure() << "the dialog stays";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult framesOfSize(int width, int height) {
    std::string why;
    if (display->waitForFrames(width, height, 40s, &why)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
  }

  // "Share screen audio" in the open selection dialog, ticked.
  ::testing::AssertionResult tickShareAudio() {
    const auto box = app->waitForVisible("ShareAudioCheckBox", 10s);
    if (!box) return ::testing::AssertionFailure() << "no \"Share screen audio\" box";
    if (box->checked != true && !app->click(*box)) return ::testing::AssertionFailure() << "click failed";
    if (!waitUntil(
            [&] {
              const auto now = app->waitForVisible("ShareAudioCheckBox", 1s);
              return now && now->checked == true;
            },
            5s))
      return ::testing::AssertionFailure() << "the box does not get ticked";
    return ::testing::AssertionSuccess();
  }

  // The display's latest audio stats, waiting until `match` holds for them.
  std::optional<nlohmann::json> waitForAudio(const std::function<bool(const nlohmann::json&)>& match,
                                             std::chrono::milliseconds timeout, nlohmann::json* last = nullptr) {
    std::optional<nlohmann::json> found;
    waitUntil(
        [&] {
          const auto stats = display->stats();
          if (stats && last) *last = (*stats)["audio"];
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

  std::optional<nlohmann::json> waitForDisplayEvent(const std::string& type, size_t from = 0) {
    return display->waitForEvent([&](const nlohmann::json& e) { return e.value("type", "") == type; }, 20s, from);
  }

  // Connect, Share screen, the entire screen, and the display decoding the whole screen.
  ::testing::AssertionResult startSharingTheEntireScreen() {
    if (auto connected = connectToDisplay(); !connected) return connected;
    if (!app->clickWidget("roleShareTile")) return ::testing::AssertionFailure() << "no Share screen tile";
    if (!display->waitForDelivered("start-present")) return ::testing::AssertionFailure() << "no start-present";
    if (auto shared = shareEntireScreen(); !shared) return shared;
    if (!app->waitForVisible("PresentPresentStart", 20s)) return ::testing::AssertionFailure() << "not presenting";
    if (auto frames = framesOfSize(1920, 1080); !frames) return frames;
    shot("presenting");
    return ::testing::AssertionSuccess();
  }

  // The text of the line under a connect-screen field once it reads `expected`; what it
  // read last otherwise.
  QString waitForHelperLine(const QString& path, const QString& expected, std::chrono::milliseconds timeout) {
    QString last;
    waitUntil(
        [&] {
          const auto line = app->waitForVisible(path, 1s);
          last = line ? line->text.value_or(QString()) : QString();
          if (last == expected) return true;
          spinFor(50ms);
          return false;
        },
        timeout);
    return last;
  }

  // The shown entries' labels of a menu as tray_host.py's "entries" gives it, in order.
  static QStringList shownLabels(const QJsonArray& entries) {
    QStringList labels;
    for (const auto& entry : entries)
      if (entry.toObject().value("visible").toBool()) labels << entry.toObject().value("label").toString();
    return labels;
  }

  static QJsonObject entryLabelled(const QJsonArray& entries, const QString& label) {
    for (const auto& entry : entries)
      if (entry.toObject().value("label").toString() == label) return entry.toObject();
    return {};
  }

  // The program's tray menu as the panel draws it, once `match` holds for it; the last
  // one read otherwise (empty when there was none).
  QJsonArray waitForTrayMenu(const std::function<bool(const QJsonArray&)>& match,
                             std::chrono::milliseconds timeout = 5s) {
    QJsonArray last;
    waitUntil(
        [&] {
          const auto layout = tray->ask("layout");
          last = layout ? layout->value("entries").toArray() : QJsonArray();
          if (!last.isEmpty() && match(last)) return true;
          spinFor(100ms);
          return false;
        },
        timeout);
    return last;
  }

  // A click on the shown entry of the tray menu that reads `label`, as the panel sends it.
  ::testing::AssertionResult clickInTray(const QString& label) {
    const auto answer = tray->ask("click " + label);
    if (!answer) return ::testing::AssertionFailure() << "the tray host does not answer";
    if (!answer->contains("clicked"))
      return ::testing::AssertionFailure() << "no click on " << label.toStdString() << ": "
                                           << answer->value("error").toString().toStdString();
    return ::testing::AssertionSuccess();
  }

  // The title of the program's tray tooltip (the ToolTip property's third field).
  QString trayToolTip() {
    const auto answer = tray->ask("property ToolTip");
    return answer ? answer->value("value").toArray().at(2).toString() : QString();
  }

  std::unique_ptr<DisplaySimulator> display;
  std::unique_ptr<SfuPeer> sfu;
  std::unique_ptr<AppDriver> app;
  // The touches the SFU stand-in received on the session's channel, decoded; waits for `atLeast`.
  std::vector<remoting::protocol::EventMessage> touchesOnTheSessionChannel(const std::string& sessionId, size_t atLeast) {
    std::vector<remoting::protocol::EventMessage> touches;
    waitUntil(
        [&] {
          touches.clear();
          const auto list = sfu->dataChannelMessages();
          if (list)
            for (const auto& m : (*list).value("messages", nlohmann::json::array())) {
              if (m.value("label", "") != sessionId || !m.contains("base64")) continue;
              const auto bytes = QByteArray::fromBase64(QByteArray::fromStdString(m["base64"].get<std::string>()));
              remoting::protocol::EventMessage event;
              if (event.ParseFromArray(bytes.constData(), int(bytes.size()))) touches.push_back(event);
            }
          if (touches.size() >= atLeast) return true;
          spinFor(200ms);
          return false;
        },
        15s);
    return touches;
  }

  std::unique_ptr<TrayHost> tray;
  // Only the tests that need a window manager start it.
  std::unique_ptr<WindowManager> windowManager = std::make_unique<WindowManager>();
  QImage screen;

 private:
  std::vector<Secret> _typedPasswords;
  std::string _turnCredential;
};

}  // namespace

// The leak check itself: a short password counts where it stands alone, but not as one
// group of a random UUID the program writes (a one-in-thousands false alarm before).
TEST(SecretSearch, AShortPasswordCountsWhereItStandsAloneButNotInsideAUuid) {
  const Secret password{kPassword, "the one-time password", true};
  const struct {
    const char* text;
    bool found;
  } cases[] = {
      {"otp=4711", true},
      {"otp=4711\nnext", true},
      {"4711-", true},
      {"pin: 4711-4711", true},
      {"app_instanceId=00142983-6ee1-4711-9f3a-1037773a3ec6", false},
      {"{4711abcd-6ee1-4bcd-9f3a-1037773a3ec6}", false},
      {"id=00142983-6ee1-4711-9f3a-1037773a3ec6 otp=4711", true},
      {"ssrc=147112 a=x4711", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findSecret(QByteArray(c.text), password) >= 0, c.found);
  }
}

// A display without a moderator: code and password, Share screen, the entire screen,
// frames of the X screen, the display's quality change, Pause and Resume, a touch from
// the display injected at its pixel once Touchback is on, Stop, and the code in the
// history afterwards.
TEST_F(AppEndToEnd, SharesTheEntireScreenFromConnectToStop) {
  DisplaySimulator::Options options;
  options.displayCode = kDisplayCode.toStdString();
  ASSERT_TRUE(startDisplay(options));
  ASSERT_TRUE(startApp());
  shot("connect");
  ASSERT_TRUE(connectToDisplay());
  const auto opened = waitForDisplayEvent("appConnected");
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["query"]["displayCode"], "7E");
  EXPECT_EQ((*opened)["query"]["token"], kPassword);

  ASSERT_TRUE(app->clickWidget("roleShareTile"));
  const auto join = display->waitForDelivered("join-display");
  ASSERT_TRUE(join);
  EXPECT_TRUE((*join)["data"]["name"].is_null());
  EXPECT_EQ((*join)["data"]["intent"], "present");
  ASSERT_TRUE(display->waitForDelivered("start-present"));
  ASSERT_TRUE(shareEntireScreen());

  ASSERT_TRUE(app->waitForVisible("PresentPresentStart", 20s));
  EXPECT_TRUE(framesOfSize(1920, 1080)) << "the display decodes the whole X screen";
  shot("presenting");

  ASSERT_TRUE(display->send("change-present-quality", {{"constraints", {{"frameRate", 15}, {"height", 720}}}}));
  EXPECT_TRUE(framesOfSize(1280, 720));

  const auto pauseButton = app->waitForVisible("pauseResumeButton");
  ASSERT_TRUE(pauseButton);
  ASSERT_TRUE(app->click(*pauseButton));
  ASSERT_TRUE(display->waitForDelivered("pause-present"));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto now = app->waitForVisible("pauseResumeButton", 1s);
        return now && now->text != pauseButton->text;
      },
      5s))
      << "the button still reads " << pauseButton->text.value_or("").toStdString();
  shot("paused");
  ASSERT_TRUE(app->clickWidget("pauseResumeButton"));
  const auto resume = display->waitForDelivered("resume-present");
  ASSERT_TRUE(resume);
  EXPECT_EQ((*resume)["data"]["sessionId"], (*display->waitForDelivered("start-present"))["data"]["sessionId"]);

  // Touches land at (0.875, 0.875) of the 1920x1080 screen, away from the window.
  using remoting::protocol::TouchEvent;
  PointerWatch watch(QRect(1600, 900, 320, 180));
  ASSERT_TRUE(watch.ready());
  ASSERT_TRUE(display->sendTouch(touchMessage(TouchEvent::TOUCH_POINT_START, 5, 0.875f, 0.875f)));
  ASSERT_TRUE(display->sendTouch(touchMessage(TouchEvent::TOUCH_POINT_END, 5, 0.875f, 0.875f)));
  EXPECT_FALSE(watch.waitFor(PointerWatch::press, 2s)) << "a touch reached the screen while Touchback was off";

  const auto touchBack = app->waitForVisible("touchBackSwitch");
  ASSERT_TRUE(touchBack);
  EXPECT_EQ(touchBack->checked, std::optional<bool>(false));
  ASSERT_TRUE(app->click(*touchBack));
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto now = app->waitForVisible("touchBackSwitch", 1s);
        return now && now->checked == true;
      },
      5s));
  shot("touchback-on");
  ASSERT_TRUE(display->sendTouch(touchMessage(TouchEvent::TOUCH_POINT_START, 5, 0.875f, 0.875f)));
  const auto press = watch.waitFor(PointerWatch::press, 10s);
  ASSERT_TRUE(press) << "the display's touch was not injected";
  EXPECT_EQ(press->button, 1u);
  EXPECT_EQ(press->x, 1680);
  EXPECT_EQ(press->y, 945);
  ASSERT_TRUE(display->sendTouch(touchMessage(TouchEvent::TOUCH_POINT_END, 5, 0.875f, 0.875f)));
  const auto release = watch.waitFor(PointerWatch::release, 10s);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->x, 1680);
  EXPECT_EQ(release->y, 945);

  const size_t beforeStop = display->events().size();
  ASSERT_TRUE(app->clickWidget("stopPresentingButton"));
  ASSERT_TRUE(waitForDisplayEvent("appClosedChannel", beforeStop));
  const auto frames = display->frames();
  const int stop = display->frameIndex("stop-present");
  const int closed = display->frameIndex("channel-closed");
  ASSERT_GE(stop, 0);
  ASSERT_GE(closed, 0);
  EXPECT_LT(stop, closed);
  EXPECT_EQ(frames[size_t(closed)]["data"]["reason"]["code"], 0);
  std::vector<std::string> actions = display->deliveredActions();
  std::erase(actions, "present-signal");
  EXPECT_EQ(actions, (std::vector<std::string>{"join-display", "start-present", "pause-present", "resume-present",
                                               "stop-present"}));
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();

  ASSERT_TRUE(app->waitForVisible("PresentIdle", 10s)) << "the connect screen is not back";
  shot("connect-again");
  // The code is in the history: a click on the code field lists it.
  ASSERT_TRUE(app->clickWidget("displayCodeField/edit"));
  const auto row = app->waitForVisible("historyList/historyRow", 5s);
  ASSERT_TRUE(row) << "no history list";
  EXPECT_EQ(row->accessibleName, kDisplayCode);
  EXPECT_EQ(app->find("historyList/historyRow").size(), 1u);
  shot("history");
  const QString log = app->log();
  EXPECT_FALSE(log.contains("not loaded")) << "the touch-injection plug-in must load";
  // The log shows the channel's traffic but never its credentials.
  EXPECT_TRUE(log.contains("Sent {\"action\":\"stop-present\"")) << log.toStdString();
  EXPECT_FALSE(log.contains(QString::fromStdString("token=" + kPassword)));
  int tokens = 0;
  for (const auto& event : display->events()) {
    if (event.value("type", "") != "sent" || event["message"].value("action", "") != "channel-connected") continue;
    const std::string token = event["message"]["data"].value("reconnectionToken", "");
    ASSERT_FALSE(token.empty());
    ++tokens;
    EXPECT_FALSE(log.contains(QString::fromStdString(token))) << "the reconnection token is in the log";
  }
  EXPECT_GE(tokens, 1);
}

// The tray on a desktop whose panel speaks StatusNotifierItem, while the entire screen
// is shared: the program's item is there only while it is connected, its tooltip names
// the display, and the menu's Pause, Resume, Touchback and Stop presenting, clicked
// through its D-Bus menu as the panel does, reach the display as the presenting screen's
// own controls do; screen and menu show the same state throughout, and after the stop
// the item leaves the tray.
TEST_F(AppEndToEnd, TheTrayMenuPausesResumesAndStopsThePresentationAsTheScreensControlsDo) {
  DisplaySimulator::Options options;
  options.name = "Meeting room 3";
  ASSERT_TRUE(startDisplay(options));  // before the bus: Chromium stays off it
  tray = std::make_unique<TrayHost>();
  ASSERT_TRUE(tray->start()) << tray->errorString().toStdString();
  ASSERT_TRUE(startApp());
  EXPECT_EQ(tray->items(), std::optional<QStringList>(QStringList())) << "in the tray before a connection";
  ASSERT_TRUE(startSharingTheEntireScreen());

  std::optional<QStringList> items;
  ASSERT_TRUE(waitUntil(
      [&] {
        items = tray->items();
        if (items && !items->isEmpty()) return true;
        spinFor(100ms);
        return false;
      },
      10s))
      << "the program's item never registers with the tray";
  ASSERT_EQ(items->size(), 1) << items->join(", ").toStdString();
  const QString item = items->at(0);

  const QStringList presenting{"Pause", "Stop presenting", "Touchback", "Show window"};
  QJsonArray menu = waitForTrayMenu([&](const QJsonArray& m) { return shownLabels(m) == presenting; });
  ASSERT_EQ(shownLabels(menu), presenting) << "Leave belongs to receiving only: "
                                           << QJsonDocument(menu).toJson(QJsonDocument::Compact).toStdString();
  EXPECT_EQ(entryLabelled(menu, "Touchback").value("checked"), QJsonValue(false));
  const auto touchBackSwitch = app->waitForVisible("touchBackSwitch");
  ASSERT_TRUE(touchBackSwitch);
  EXPECT_EQ(touchBackSwitch->checked, std::optional<bool>(false));
  QString toolTip = trayToolTip();
  std::cout << "[          ] tray tooltip: " << QString(toolTip).replace(u'\n', QStringLiteral(" / ")).toStdString()
            << "\n";
  EXPECT_TRUE(toolTip.contains("Connected to Meeting room 3")) << toolTip.toStdString();
  EXPECT_TRUE(toolTip.contains("Presenting")) << toolTip.toStdString();

  const auto pauseButton = app->waitForVisible("pauseResumeButton");
  ASSERT_TRUE(pauseButton);
  EXPECT_EQ(pauseButton->text, QStringLiteral("Pause"));
  ASSERT_TRUE(clickInTray("Pause"));
  ASSERT_TRUE(display->waitForDelivered("pause-present")) << "the tray's Pause does not reach the display";
  std::optional<WidgetInfo> button;
  EXPECT_TRUE(waitUntil(
      [&] {
        button = app->waitForVisible("pauseResumeButton", 1s);
        return button && button->text != pauseButton->text;
      },
      5s))
      << "the screen's button still reads " << pauseButton->text.value_or("").toStdString();
  menu = waitForTrayMenu([](const QJsonArray& m) { return shownLabels(m).value(0) == "Resume"; });
  EXPECT_EQ(shownLabels(menu).value(0), QStringLiteral("Resume")) << "the tray's entry does not turn into Resume";
  ASSERT_TRUE(button);
  EXPECT_EQ(button->text, shownLabels(menu).value(0)) << "screen and tray disagree";
  toolTip = trayToolTip();
  EXPECT_TRUE(toolTip.contains("Paused")) << toolTip.toStdString();
  shot("tray-paused");

  ASSERT_TRUE(clickInTray("Resume"));
  const auto resume = display->waitForDelivered("resume-present");
  ASSERT_TRUE(resume) << "the tray's Resume does not reach the display";
  EXPECT_EQ((*resume)["data"]["sessionId"], (*display->waitForDelivered("start-present"))["data"]["sessionId"]);
  EXPECT_TRUE(waitUntil(
      [&] {
        button = app->waitForVisible("pauseResumeButton", 1s);
        return button && button->text == pauseButton->text;
      },
      5s))
      << "the screen's button does not read " << pauseButton->text.value_or("").toStdString() << " again";
  menu = waitForTrayMenu([](const QJsonArray& m) { return shownLabels(m).value(0) == "Pause"; });
  EXPECT_EQ(shownLabels(menu).value(0), QStringLiteral("Pause"));

  // Touchback from the tray switches the screen's switch; the screen's switch the tray's
  // check mark.
  ASSERT_TRUE(clickInTray("Touchback"));
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto now = app->waitForVisible("touchBackSwitch", 1s);
        return now && now->checked == true;
      },
      5s))
      << "the tray's Touchback does not switch the screen's";
  menu = waitForTrayMenu([](const QJsonArray& m) { return entryLabelled(m, "Touchback").value("checked") == true; });
  EXPECT_EQ(entryLabelled(menu, "Touchback").value("checked"), QJsonValue(true));
  shot("tray-touchback-on");
  ASSERT_TRUE(app->clickWidget("touchBackSwitch"));
  menu = waitForTrayMenu([](const QJsonArray& m) { return entryLabelled(m, "Touchback").value("checked") == false; });
  EXPECT_EQ(entryLabelled(menu, "Touchback").value("checked"), QJsonValue(false))
      << "the tray keeps its check mark after the screen's switch went off";

  const size_t beforeStop = display->events().size();
  ASSERT_TRUE(clickInTray("Stop presenting"));
  ASSERT_TRUE(display->waitForDelivered("stop-present")) << "the tray's Stop presenting does not reach the display";
  const auto closed = waitForDisplayEvent("appClosedChannel", beforeStop);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"]["code"], 0);
  const int stop = display->frameIndex("stop-present");
  ASSERT_GE(stop, 0);
  EXPECT_LT(stop, display->frameIndex("channel-closed"));
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 10s)) << "the connect screen is not back";
  std::optional<QJsonObject> watcher;
  EXPECT_TRUE(waitUntil(
      [&] {
        watcher = tray->ask("items");
        if (watcher && watcher->value("items").toArray().isEmpty()) return true;
        spinFor(100ms);
        return false;
      },
      5s))
      << "the item stays in the tray after the stop";
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->value("history").toArray(),
            (QJsonArray{QJsonArray{"registered", item}, QJsonArray{"unregistered", item}}))
      << "one item, shown once";
  shot("tray-stopped");
  std::vector<std::string> actions = display->deliveredActions();
  std::erase(actions, "present-signal");
  EXPECT_EQ(actions, (std::vector<std::string>{"join-display", "start-present", "pause-present", "resume-present",
                                               "stop-present"}));
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
}

// A moderated display: the name, the waiting screen, the moderator's allow-present and
// its session id, presenting, the display's stop-present back to waiting, and EXIT.
TEST_F(AppEndToEnd, ModeratedDisplayWaitsForTheModeratorAndReturnsToWaitingOnItsStop) {
  DisplaySimulator::Options options;
  options.moderated = true;
  ASSERT_TRUE(startDisplay(options));
  ASSERT_TRUE(startApp());
  ASSERT_TRUE(connectToDisplay());

  ASSERT_TRUE(app->clickWidget("roleShareTile"));
  ASSERT_TRUE(app->waitForVisible("ModeratorIdle"));
  ASSERT_TRUE(app->clickWidget("nameField/edit"));
  ASSERT_TRUE(app->type("Alice"));
  shot("name");
  ASSERT_TRUE(app->clickWidget("ModeratorIdle/nextButton"));
  const auto join = display->waitForDelivered("join-display");
  ASSERT_TRUE(join);
  EXPECT_EQ((*join)["data"]["name"], "Alice");
  EXPECT_EQ((*join)["data"]["intent"], "present");
  ASSERT_TRUE(app->waitForVisible("ModeratorWait"));
  shot("waiting");
  spinFor(1s);
  EXPECT_EQ(display->deliveredActions(), std::vector<std::string>{"join-display"})
      << "nothing may be asked for before the moderator allows";

  ASSERT_TRUE(display->send("allow-present", {{"sessionId", "moderated-session-7"}}));
  const auto start = display->waitForDelivered("start-present");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["data"]["sessionId"], "moderated-session-7");
  ASSERT_TRUE(shareEntireScreen());
  ASSERT_TRUE(app->waitForVisible("ModeratorPresentStart", 20s));
  EXPECT_TRUE(framesOfSize(1920, 1080));
  shot("presenting");

  ASSERT_TRUE(display->send("stop-present"));
  const auto stop = display->waitForDelivered("stop-present");
  ASSERT_TRUE(stop);
  EXPECT_EQ((*stop)["data"]["sessionId"], "moderated-session-7");
  ASSERT_TRUE(app->waitForVisible("ModeratorWait", 10s)) << "a stop from the display goes back to waiting";
  EXPECT_FALSE(display->state()->value("closed", false)) << "the channel stays open while waiting";
  shot("waiting-again");

  const size_t beforeExit = display->events().size();
  ASSERT_TRUE(app->clickWidget("moderatorExitButton"));
  const auto closed = waitForDisplayEvent("appClosedChannel", beforeExit);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"]["code"], 0);
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 10s));
  std::vector<std::string> actions = display->deliveredActions();
  std::erase(actions, "present-signal");
  EXPECT_EQ(actions, (std::vector<std::string>{"join-display", "start-present", "stop-present"}));
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
}

// Receiving the display's screen: the name, the display's remote-screen-info naming the
// SFU stand-in's room, the picture in the window, a click on it as a touch on the
// session's channel at the picture's own coordinates, and the exit button.
TEST_F(AppEndToEnd, ReceivesTheDisplaysScreenAndSendsClicksAsTouches) {
  ASSERT_TRUE(startDisplay({}));
  sfu = std::make_unique<SfuPeer>();  // signalling on the app's side of the namespace
  ASSERT_TRUE(sfu->start()) << sfu->errorString().toStdString();
  // 4:3 in the 16:9 window: the picture sits between two black bars.
  ASSERT_EQ(sfu->publish("H264", 800, 600, 30)->value("type", ""), "published");
  ASSERT_TRUE(startApp());
  ASSERT_TRUE(connectToDisplay());

  ASSERT_TRUE(app->clickWidget("roleReceiveTile"));
  ASSERT_TRUE(app->waitForVisible("ModeratorIdle")) << "receiving asks for a name on any display";
  ASSERT_TRUE(app->clickWidget("nameField/edit"));
  ASSERT_TRUE(app->type("Bob"));
  ASSERT_TRUE(app->key("Return"));
  const auto join = display->waitForDelivered("join-display");
  ASSERT_TRUE(join);
  EXPECT_EQ((*join)["data"]["name"], "Bob");
  EXPECT_EQ((*join)["data"]["intent"], "remoteScreen");
  const auto request = display->waitForDelivered("start-remote-screen");
  ASSERT_TRUE(request);
  const std::string sessionId = (*request)["data"]["sessionId"].get<std::string>();
  ASSERT_FALSE(sessionId.empty());

  ASSERT_TRUE(display->send("remote-screen-info",
                            {{"sessionId", sessionId},
                             {"ionSfuRoom", {{"url", sfu->wsUrl().toString().toStdString()}, {"roomId", "room-1"}}}}));
  const auto view = app->waitForVisible("RemoteScreenWidget", 30s);
  ASSERT_TRUE(view) << "no remote screen view";
  ASSERT_TRUE(app->waitForGone("RemoteScreenWidget/RemoteScreenWait", 30s)) << "no picture arrived";
  spinFor(500ms);
  shot("remote-screen");

  // Where the 800x600 picture sits in the view, kept to its aspect.
  const double scale = std::min(view->rect.width() / 800.0, view->rect.height() / 600.0);
  const QRectF picture(view->rect.x() + (view->rect.width() - 800 * scale) / 2,
                       view->rect.y() + (view->rect.height() - 600 * scale) / 2, 800 * scale, 600 * scale);
  EXPECT_GE(test::distinctColours(screen, picture.toRect().adjusted(4, 4, -4, -4)), 8) << "the picture area is blank";
  const QRect leftBar(view->rect.x(), view->rect.y(), int(picture.x()) - view->rect.x() - 2, view->rect.height());
  if (leftBar.width() > 4) {
    EXPECT_GT(test::shareOfColour(screen, leftBar, Qt::black, 30), 0.95);
  }

  // A click at a quarter across and three quarters down the picture.
  const QPoint at(int(picture.x() + picture.width() / 4), int(picture.y() + picture.height() * 3 / 4));
  ASSERT_TRUE(app->click(at));
  const auto touches = touchesOnTheSessionChannel(sessionId, 2);
  ASSERT_EQ(touches.size(), 2u) << "a click is a touch start and a touch end on the session's channel";
  const double x = (at.x() - picture.x()) / picture.width();
  const double y = (at.y() - picture.y()) / picture.height();
  for (size_t i = 0; i < touches.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& touch = touches[i].touchevent();
    EXPECT_EQ(touch.eventtype(), i == 0 ? remoting::protocol::TouchEvent::TOUCH_POINT_START
                                        : remoting::protocol::TouchEvent::TOUCH_POINT_END);
    ASSERT_EQ(touch.touchpoints_size(), 1);
    EXPECT_NEAR(touch.touchpoints(0).x(), x, 1.5 / picture.width());
    EXPECT_NEAR(touch.touchpoints(0).y(), y, 1.5 / picture.height());
  }
  EXPECT_NEAR(x, 0.25, 0.01);
  EXPECT_NEAR(y, 0.75, 0.01);

  // Full screen, which a window manager gives the whole screen: the button beside the
  // exit tool, the picture still kept to its aspect, and a touch still where it is on it.
  ASSERT_TRUE(windowManager->start()) << windowManager->errorString().toStdString();
  ASSERT_TRUE(app->clickWidget("RemoteScreenFullScreen"));
  std::optional<WidgetInfo> full;
  ASSERT_TRUE(waitUntil(
      [&] {
        full = app->waitForVisible("RemoteScreenWidget", 1s);
        return full && full->rect.size() == QSize(1920, 1080);
      },
      10s))
      << "full screen did not give the view the screen: " << (full ? full->rect.width() : 0) << "x"
      << (full ? full->rect.height() : 0);
  // Where the window sits the program learns from the window manager's notices, which may
  // come a moment later than its new size: the screen's own pixels below say where the
  // picture is.
  spinFor(500ms);
  shot("remote-screen-full");
  const double fullScale = std::min(1920 / 800.0, 1080 / 600.0);
  const QRectF fullPicture((1920 - 800 * fullScale) / 2, (1080 - 600 * fullScale) / 2, 800 * fullScale, 600 * fullScale);
  EXPECT_GE(test::distinctColours(screen, fullPicture.toRect().adjusted(4, 4, -4, -4)), 8) << "no picture in full screen";
  EXPECT_GT(test::shareOfColour(screen, QRect(0, 0, int(fullPicture.x()) - 2, 1080), Qt::black, 30), 0.95)
      << "the 4:3 picture is not between black bars";
  const size_t before = touches.size();
  const QPoint fullAt(int(fullPicture.x() + fullPicture.width() * 0.6), int(fullPicture.y() + fullPicture.height() * 0.3));
  ASSERT_TRUE(app->click(fullAt));
  const auto allTouches = touchesOnTheSessionChannel(sessionId, before + 2);
  ASSERT_EQ(allTouches.size(), before + 2) << "a click in full screen is a touch start and end";
  for (size_t i = before; i < allTouches.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& touch = allTouches[i].touchevent();
    ASSERT_EQ(touch.touchpoints_size(), 1);
    EXPECT_NEAR(touch.touchpoints(0).x(), (fullAt.x() - fullPicture.x()) / fullPicture.width(), 1.5 / fullPicture.width());
    EXPECT_NEAR(touch.touchpoints(0).y(), (fullAt.y() - fullPicture.y()) / fullPicture.height(),
                1.5 / fullPicture.height());
  }
  ASSERT_TRUE(app->key("Escape"));
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto now = app->waitForVisible("RemoteScreenWidget", 1s);
        return now && now->rect.size() != QSize(1920, 1080);
      },
      10s))
      << "Escape does not leave full screen";

  const size_t beforeExit = display->events().size();
  ASSERT_TRUE(app->clickWidget("RemoteScreenTool"));
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 15s)) << "the exit button returns to the connect screen";
  EXPECT_TRUE(waitForDisplayEvent("appClosedChannel", beforeExit));
  EXPECT_TRUE(sfu->waitForType("clientDisconnected", 10s)) << "the room's signalling is closed";
  shot("after-exit");
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
}

// A receive join whose picture never comes (the display's track is quiet from before the
// join) ends by itself about ten seconds after the app answered the server: the connect
// screen says so under the code, and the log tells the connection's steps.
TEST_F(AppEndToEnd, AReceiveJoinWithoutAPictureEndsOnTheConnectScreenWithItsReason) {
  ASSERT_TRUE(startDisplay({}));
  sfu = std::make_unique<SfuPeer>();
  ASSERT_TRUE(sfu->start()) << sfu->errorString().toStdString();
  ASSERT_EQ(sfu->publish("H264", 640, 360, 30)->value("type", ""), "published");
  ASSERT_EQ(sfu->pause()->value("type", ""), "paused");
  ASSERT_TRUE(startApp());
  ASSERT_TRUE(connectToDisplay());
  ASSERT_TRUE(app->clickWidget("roleReceiveTile"));
  ASSERT_TRUE(app->waitForVisible("ModeratorIdle"));
  ASSERT_TRUE(app->clickWidget("nameField/edit"));
  ASSERT_TRUE(app->type("Bob"));
  ASSERT_TRUE(app->key("Return"));
  const auto request = display->waitForDelivered("start-remote-screen");
  ASSERT_TRUE(request);
  const size_t beforeInfo = display->events().size();
  ASSERT_TRUE(display->send("remote-screen-info",
                            {{"sessionId", (*request)["data"]["sessionId"]},
                             {"ionSfuRoom", {{"url", sfu->wsUrl().toString().toStdString()}, {"roomId", "room-1"}}}}));
  ASSERT_TRUE(sfu->waitForType("answerApplied", 20s)) << "the app never answered the server";
  QElapsedTimer sinceAnswer;
  sinceAnswer.start();
  const QString text = QStringLiteral("The shared screen did not arrive. Please try again.");
  const QString line = waitForHelperLine(QStringLiteral("displayCodeField/helper"), text, 25s);
  EXPECT_EQ(line, text);
  EXPECT_GE(sinceAnswer.elapsed(), 8000) << "ended before the picture had its ten seconds";
  shot("receive-without-picture");
  EXPECT_TRUE(waitForDisplayEvent("appClosedChannel", beforeInfo)) << "the channel ends with the session";
  EXPECT_TRUE(sfu->waitForType("clientDisconnected", 10s)) << "the room is left";
  const QString log = app->log();
  for (const char* expected : {"[ion-sdk-orvane] DEBUG: subscriber: ICE connection state => ",
                               "[ion-sdk-orvane] DEBUG: subscriber: DTLS state => connected",
                               "[ion-sdk-orvane] DEBUG: subscriber: connection state => connected",
                               "[ion-sdk-orvane] ERROR: no picture 10 s after the answer"})
    EXPECT_TRUE(log.contains(QString::fromLatin1(expected))) << expected;
  // The user can try again at once.
  const auto password = app->waitForVisible("passwordField/edit");
  ASSERT_TRUE(password);
  EXPECT_TRUE(password->enabled);
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
}

// Codes whose address has no display: one where the host refuses the connection and one
// where no host answers at all. The connect screen shows the network error as a red line
// under the code, and the window goes on taking input.
TEST_F(AppEndToEnd, ACodeWithoutADisplayShowsARedErrorLineAndTheWindowStaysResponsive) {
  struct Case {
    QString code;
    const char* what;
  };
  const Case cases[] = {
      {QStringLiteral("7F"), "192.168.1.11: the app's own side, nothing listens on 5100"},
      {QStringLiteral("7G"), "192.168.1.12: no such host on the link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(startApp());
    const auto helper = app->waitForVisible("displayCodeField/helper");
    ASSERT_TRUE(helper);
    shot("before-" + c.code);
    const double redBefore = test::shareOfColour(screen, helper->rect, QColor(0xE5, 0x39, 0x35), 120);
    ASSERT_TRUE(typeCodeAndPassword(c.code, QStringLiteral("1234")));
    QElapsedTimer clock;
    clock.start();
    const QString expected = QStringLiteral("Network error. Please check network connectivity and try again.");
    std::optional<WidgetInfo> line;
    waitUntil(
        [&] {
          line = app->waitForVisible("displayCodeField/helper", 1s);
          if (line && line->text == expected) return true;
          spinFor(50ms);
          return false;
        },
        15s);
    ASSERT_TRUE(line && line->text == expected)
        << "the line under the code reads " << (line ? line->text.value_or("").toStdString() : "nothing");
    std::cout << "[          ] " << c.code.toStdString() << ": error line after " << clock.elapsed() << " ms\n";
    EXPECT_LT(clock.elapsed(), 10000) << "three openings with a 1 s connect time-out each";
    spinFor(300ms);
    shot("error-" + c.code);
    const auto shown = app->waitForVisible("displayCodeField/helper");
    ASSERT_TRUE(shown);
    EXPECT_GT(test::shareOfColour(screen, shown->rect, QColor(0xE5, 0x39, 0x35), 120), redBefore + 0.02)
        << "the error line is not drawn in red";
    const auto password = app->waitForVisible("passwordField/edit");
    ASSERT_TRUE(password);
    EXPECT_EQ(password->text, QString()) << "the connect screen is new: both fields are empty";

    // Still responsive: the code field takes a click and typing.
    ASSERT_TRUE(app->clickWidget("displayCodeField/edit"));
    ASSERT_TRUE(app->type("AB"));
    EXPECT_TRUE(waitUntil([&] { return app->find("displayCodeField/edit").at(0).text == QStringLiteral("AB"); }, 5s));
    EXPECT_TRUE(app->log().contains("192.168.1.1")) << "the failed opening is logged with its URL";
    EXPECT_EQ(finishApp(), 0);
  }
}

// A display that is only reachable through the tunnel: the code "NVV0" names
// 192.168.1.12 (no such host on the link) with instance index 1. The API gateway
// stand-in, with a certificate of a test CA that the app trusts through the
// "caCertificates" deployment setting in its fresh configuration folder, answers the
// lookup with the tunnel address of the simulated display, whose certificate the same CA
// issued. The app reaches the role screen through the tunnel while its direct attempt
// still goes unanswered.
TEST_F(AppEndToEnd, ConnectsThroughTheTunnelTheGatewayNamesWhenTheDirectAddressDoesNotAnswer) {
  using channel::test::HttpsResponder;
  using channel::test::TestPki;
  const TestPki& pki = TestPki::instance();
  DisplaySimulator::Options options;
  options.displayCode = "NVV0";
  options.host = "127.0.0.1";  // the certificate names 127.0.0.1
  options.port = 0;
  options.tlsCertificatePem = pki.caSignedCertificate().toPem().toStdString();
  options.tlsKeyPem = pki.caSignedKey().toPem().toStdString();
  ASSERT_TRUE(startDisplay(options));
  const QString tunnelUrl = QStringLiteral("wss://127.0.0.1:%1/relay/display?relay=r-17").arg(display->channelPort());

  HttpsResponder gateway(pki.caSignedServer(), [&](const QByteArray& target) {
    if (!target.startsWith("/v2/instances?")) return HttpsResponder::Response{404, "{}"};
    return HttpsResponder::Response{200, QJsonDocument(QJsonObject{{"tunnelApiUrl", tunnelUrl}}).toJson()};
  });
  ASSERT_TRUE(startApp([&](const test::TempHome& home) { trustGatewayIn(home, pki, gateway); }));

  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(connectToDisplay(QStringLiteral("NVV0")));
  std::cout << "[          ] role screen through the tunnel after " << clock.elapsed() << " ms\n";
  ASSERT_EQ(gateway.requests.size(), 1u);
  EXPECT_EQ(gateway.requests[0], QByteArray("/v2/instances?instanceIndex=1"));

  const auto opened = waitForDisplayEvent("appConnected");
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["path"], "/relay/display");
  const auto& query = (*opened)["query"];
  EXPECT_EQ(query["displayCode"], "NVV0");
  EXPECT_EQ(query["token"], kPassword);
  EXPECT_EQ(query["role"], "client");
  EXPECT_EQ(query["instanceIndex"], "1");
  EXPECT_EQ(query["relay"], "r-17") << "the tunnel URL's own parameters are kept";
  EXPECT_FALSE(query.value("clientId", "").empty());

  // The tunnel carries the session like a direct channel: share the screen through it.
  ASSERT_TRUE(app->clickWidget("roleShareTile"));
  ASSERT_TRUE(display->waitForDelivered("start-present"));
  ASSERT_TRUE(shareEntireScreen());
  ASSERT_TRUE(app->waitForVisible("PresentPresentStart", 20s));
  EXPECT_TRUE(framesOfSize(1920, 1080));
  shot("presenting");
  const QString log = app->log();
  EXPECT_TRUE(log.contains("tunnel connection: wss://127.0.0.1")) << log.toStdString();
  EXPECT_TRUE(log.contains("direct connection: wss://192.168.1.12:5100")) << "the direct way was tried too";

  const size_t beforeStop = display->events().size();
  ASSERT_TRUE(app->clickWidget("stopPresentingButton"));
  EXPECT_TRUE(waitForDisplayEvent("appClosedChannel", beforeStop));
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 10s));
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
  EXPECT_EQ(gateway.requests.size(), 1u);
}

// "Share screen audio": a window is shared without sound, even with the box ticked on the
// entire-screen tab before switching to the window tab (the box is not offered there),
// and the display shows the window whole at its own size (480x360, no bars, not scaled up);
// the entire screen with the box ticked carries the system sound — the monitor of a
// PulseAudio null sink — and the display hears a tone played into that sink, and
// silence once it stops.
TEST_F(AppEndToEnd, ShareScreenAudioCarriesTheSystemSoundWithTheEntireScreenButNotWithAWindow) {
  ASSERT_TRUE(startDisplay({}));  // before the sound server: Chromium plays into no sink of it
  SoundServer sound;
  ASSERT_TRUE(sound.start()) << sound.errorString().toStdString();
  const QString windowName = QStringLiteral("E2E shared window");
  // Beside the program's 1280x720 window, so that nothing covers it.
  const QColor green(0x33, 0x99, 0x66);
  TestWindow window(windowName, QRect(1360, 720, 480, 360), green);
  ASSERT_TRUE(window.ready());
  ASSERT_TRUE(startApp());
  ASSERT_TRUE(connectToDisplay());

  // The window, with the box ticked on the first tab.
  ASSERT_TRUE(app->clickWidget("roleShareTile"));
  ASSERT_TRUE(display->waitForDelivered("start-present"));
  ASSERT_TRUE(app->waitForVisible("SelectScreenDialog", 20s));
  ASSERT_TRUE(tickShareAudio());
  const auto tabs = app->waitForVisible("SelectScreenTabs");
  ASSERT_TRUE(tabs);
  ASSERT_TRUE(app->click(QPoint(tabs->rect.x() + tabs->rect.width() * 3 / 4, tabs->rect.center().y())));
  ASSERT_TRUE(app->waitForGone("ShareAudioCheckBox", 5s)) << "the window tab offers no sound";
  std::optional<WidgetInfo> tile;
  waitUntil(
      [&] {
        for (const WidgetInfo& w : app->find("WindowGrid/ThumbnailWidget"))
          if (w.visible && w.accessibleName == windowName) tile = w;
        if (tile) return true;
        spinFor(100ms);
        return false;
      },
      10s);
  ASSERT_TRUE(tile) << "the test's window is not offered";
  shot("window-tab");
  ASSERT_TRUE(app->click(*tile));
  ASSERT_TRUE(app->clickWidget("SelectScreenShare", 5s));
  ASSERT_TRUE(app->waitForGone("SelectScreenDialog", 10s));
  ASSERT_TRUE(app->waitForVisible("PresentPresentStart", 20s));
  // 1920x1080 is the largest size to send: the smaller window goes at its own size.
  EXPECT_TRUE(framesOfSize(480, 360));
  shot("presenting-window");
  std::optional<nlohmann::json> picture;
  const auto near = [](const nlohmann::json& rgb, QColor colour) {
    return std::abs(rgb[0].get<int>() - colour.red()) + std::abs(rgb[1].get<int>() - colour.green()) +
               std::abs(rgb[2].get<int>() - colour.blue()) <=
           40;
  };
  // The window's middle and all four edges: the picture is the window and nothing else.
  const std::vector<std::pair<double, double>> points{{0.5, 0.5}, {0.05, 0.5}, {0.95, 0.5}, {0.5, 0.05}, {0.5, 0.95}};
  waitUntil(
      [&] {
        picture = display->pixels(points);
        if (picture && near((*picture)["colours"][0], green)) return true;
        spinFor(250ms);
        return false;
      },
      10s);
  ASSERT_TRUE(picture) << "the display shows no picture";
  const auto& colours = (*picture)["colours"];
  EXPECT_TRUE(near(colours[0], green)) << "the display does not show the window: " << picture->dump();
  EXPECT_TRUE(near(colours[1], green) && near(colours[2], green) && near(colours[3], green) && near(colours[4], green))
      << "the window is padded with bars: " << picture->dump();
  ASSERT_TRUE(sound.startTone());
  spinFor(3s);
  const auto windowStats = display->stats();
  ASSERT_TRUE(windowStats);
  EXPECT_TRUE((*windowStats)["audio"].is_null()) << "a window is shared without sound: " << windowStats->dump();
  sound.stopTone();
  ASSERT_TRUE(app->clickWidget("stopPresentingButton"));
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 15s));

  // The entire screen with the box ticked.
  const size_t before = display->events().size();
  ASSERT_TRUE(connectToDisplay());
  ASSERT_TRUE(app->clickWidget("roleShareTile"));
  ASSERT_TRUE(display->waitForEvent(
      [](const nlohmann::json& e) {
        return e.value("type", "") == "delivered" && e["message"].value("action", "") == "start-present";
      },
      20s, before));
  ASSERT_TRUE(app->waitForVisible("SelectScreenDialog", 20s));
  ASSERT_TRUE(tickShareAudio());
  shot("audio-ticked");
  ASSERT_TRUE(shareEntireScreen());
  ASSERT_TRUE(app->waitForVisible("PresentPresentStart", 20s));
  EXPECT_TRUE(framesOfSize(1920, 1080));
  nlohmann::json last;
  const auto silent = waitForAudio(
      [](const nlohmann::json& a) {
        return a.value("totalSamplesReceived", 0.0) > 48000 && a.value("audioLevel", 1.0) < 0.01;
      },
      20s, &last);
  ASSERT_TRUE(silent) << "no audio track, or not silent while nothing plays: " << last.dump();
  std::cout << "[          ] silent: " << silent->dump() << "\n";
  ASSERT_TRUE(sound.startTone());
  const auto loud = waitForAudio([](const nlohmann::json& a) { return a.value("audioLevel", 0.0) > 0.1; }, 15s, &last);
  EXPECT_TRUE(loud) << "the tone does not reach the display: " << last.dump();
  if (loud) std::cout << "[          ] tone: " << loud->dump() << "\n";
  sound.stopTone();
  EXPECT_TRUE(waitForAudio([](const nlohmann::json& a) { return a.value("audioLevel", 1.0) < 0.01; }, 15s, &last))
      << "the sound does not stop with the tone: " << last.dump();
  shot("presenting-with-audio");

  ASSERT_TRUE(app->clickWidget("stopPresentingButton"));
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 15s));
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
}

// Connects that the other side refuses: each ends on a fresh connect screen with the
// reason as the red line under the field it concerns — a wrong password under the
// password, a code the gateway does not know (404) while its direct address does not
// answer under the code.
TEST_F(AppEndToEnd, RefusedConnectsShowTheReasonUnderTheFieldItConcerns) {
  using channel::test::HttpsResponder;
  using channel::test::TestPki;
  const TestPki& pki = TestPki::instance();
  // The gateway knows no instance at all.
  HttpsResponder gateway(pki.caSignedServer(), [](const QByteArray&) { return HttpsResponder::Response{404, "{}"}; });
  const auto trustGateway = [&](const test::TempHome& home) { trustGatewayIn(home, pki, gateway); };
  struct Case {
    const char* what;
    bool display;  // the simulated display on 192.168.1.10 runs
    QString code, password;
    QString field, otherField;
    QString line;
    QString logged;  // the connector's error as the program logs it
  };
  const Case cases[] = {
      {"a wrong password: the display closes the channel with code 3", true, kDisplayCode, QStringLiteral("9046"),
       QStringLiteral("passwordField/helper"), QStringLiteral("displayCodeField/helper"),
       QStringLiteral("Password invalid."), QStringLiteral("ChannelConnectorError.authenticationError")},
      {"NVV0: 192.168.1.12 does not answer and the gateway answers 404", false, QStringLiteral("NVV0"),
       QString::fromStdString(kPassword), QStringLiteral("displayCodeField/helper"),
       QStringLiteral("passwordField/helper"), QStringLiteral("Display code not found or instance is offline."),
       QStringLiteral("ChannelConnectorError.instanceNotFound")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.display) {
      ASSERT_TRUE(startDisplay({}));
    }
    const size_t lookups = gateway.requests.size();
    ASSERT_TRUE(startApp(trustGateway));
    const auto other = app->waitForVisible(c.otherField);
    ASSERT_TRUE(other);
    const QString otherBefore = other->text.value_or(QString());
    ASSERT_TRUE(typeCodeAndPassword(c.code, c.password));
    const QString line = waitForHelperLine(c.field, c.line, 20s);
    shot(QStringLiteral("refused-") + c.code);
    EXPECT_EQ(line, c.line);
    const auto otherAfter = app->waitForVisible(c.otherField);
    ASSERT_TRUE(otherAfter);
    EXPECT_EQ(otherAfter->text.value_or(QString()), otherBefore) << "the other field keeps its grey description";
    const auto password = app->waitForVisible("passwordField/edit");
    ASSERT_TRUE(password);
    EXPECT_EQ(password->text, QString()) << "the connect screen is a fresh one";
    EXPECT_TRUE(app->log().contains(QStringLiteral("Failed to open channel ") + c.logged)) << app->log().toStdString();
    if (c.display) {
      const auto refused =
          display->waitForEvent([](const nlohmann::json& e) { return e.value("type", "") == "refused"; });
      ASSERT_TRUE(refused);
      EXPECT_EQ((*refused)["code"], 3);
      EXPECT_EQ(display->deliveredActions(), std::vector<std::string>{}) << "nothing gets through a refused channel";
      EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
    } else {
      ASSERT_EQ(gateway.requests.size(), lookups + 1);
      EXPECT_EQ(gateway.requests.back(), QByteArray("/v2/instances?instanceIndex=1"));
    }
    EXPECT_EQ(finishApp(), 0);
    if (display) {
      display->stop();
      display.reset();
    }
  }
}

// Runs an nftables script inside the test's namespace.
::testing::AssertionResult nft(const QByteArray& script) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start("nft", {"-f", "-"});
  process.write(script);
  process.closeWriteChannel();
  if (!process.waitForFinished(10000) || process.exitCode() != 0)
    return ::testing::AssertionFailure() << "nft failed: " << process.readAll().toStdString();
  return ::testing::AssertionSuccess();
}

// The display drops the TCP connection 20 times while the screen is shared. On even
// drops both sides have just said something (the display a change-present-quality for
// the quality it already gets, which the program must ignore; the program a pause or a
// resume), so it may be in flight or unacknowledged when the connection goes. On odd
// drops the program's new connections are held off for a moment (their SYNs dropped)
// and the program pauses or resumes while it has no connection. Each time the display
// also says something while the program is away. The presentation goes on, every
// message of either side arrives exactly once and in order, and the program
// acknowledges all of the display's.
TEST_F(AppEndToEnd, APresentationSurvivesTwentyDroppedConnectionsWithoutLosingAMessage) {
  ASSERT_TRUE(startDisplay({}));
  ASSERT_TRUE(startApp());
  ASSERT_TRUE(startSharingTheEntireScreen());
  const nlohmann::json sameQuality = {{"constraints", {{"frameRate", 30}, {"height", 1080}}}};
  const auto reopenings = [&] {
    int count = 0;
    for (const auto& e : display->events())
      if (e.value("type", "") == "appConnected" && e.value("reopening", false)) ++count;
    return count;
  };

  std::vector<std::string> expectedPauses;
  int sentWhileAway = 0;
  for (int drop = 0; drop < 20; ++drop) {
    SCOPED_TRACE("drop " + std::to_string(drop));
    const bool hold = drop % 2 == 1;
    expectedPauses.push_back(drop % 2 == 0 ? "pause-present" : "resume-present");
    const size_t index = size_t(drop / 2);
    if (hold) {
      // Less than the 1 s connect time-out plus the first retry's pause: the re-opening's
      // second attempt gets through, well before its third would give up.
      ASSERT_TRUE(
          nft("table inet e2e_hold {\n"
              "  chain out { type filter hook output priority 0; tcp dport 5100 tcp flags syn drop; }\n"
              "}\n"));
      ASSERT_TRUE(display->dropConnection());
      ASSERT_TRUE(display->send("change-present-quality", sameQuality));
      ASSERT_TRUE(app->clickWidget("pauseResumeButton"));
      const auto state = display->state();
      ASSERT_TRUE(state);
      const bool away = !state->value("socketOpen", true);
      if (away) {
        ++sentWhileAway;
        EXPECT_FALSE(display->waitForDelivered(expectedPauses.back(), 0ms, index)) << "delivered without a connection";
      }
      ASSERT_TRUE(nft("delete table inet e2e_hold\n"));
    } else {
      ASSERT_TRUE(display->send("change-present-quality", sameQuality));
      ASSERT_TRUE(app->clickWidget("pauseResumeButton"));
      ASSERT_TRUE(display->dropConnection());
      ASSERT_TRUE(display->send("change-present-quality", sameQuality)) << "queued while the program is away";
    }
    ASSERT_TRUE(waitUntil([&] { return reopenings() == drop + 1; }, 15s)) << "the program does not come back";
    ASSERT_TRUE(display->waitForDelivered(expectedPauses.back(), 15s, index));
  }
  std::cout << "[          ] pauses and resumes clicked while the program had no connection: " << sentWhileAway
            << " of 10\n";
  EXPECT_GT(sentWhileAway, 0) << "the held-off re-openings never left the program without a connection";
  // The last word: a real change, whose effect shows that the channel still carries.
  ASSERT_TRUE(display->send("change-present-quality", {{"constraints", {{"frameRate", 15}, {"height", 720}}}}));
  EXPECT_TRUE(framesOfSize(1280, 720)) << "the presentation does not go on after the drops";
  ASSERT_TRUE(app->waitForVisible("PresentPresentStart", 1s)) << "the program left the presenting screen";
  shot("after-drops");

  // Display to program: all acknowledged, none acknowledged twice (the display counts).
  std::optional<nlohmann::json> state;
  EXPECT_TRUE(waitUntil(
      [&] {
        state = display->state();
        if (state && state->value("unacked", -1) == 0) return true;
        spinFor(200ms);
        return false;
      },
      10s))
      << "the program leaves messages unacknowledged: " << (state ? state->dump() : "no state");
  EXPECT_EQ(reopenings(), 20) << "one re-opening per drop";

  // Program to display: numbered 0, 1, 2, ... without a gap, each delivered once.
  const auto delivered = display->delivered();
  std::vector<std::string> pauses;
  for (size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i]["seq"], i) << delivered[i].dump();
    const std::string action = delivered[i].value("action", "");
    if (action == "pause-present" || action == "resume-present") pauses.push_back(action);
  }
  EXPECT_EQ(pauses, expectedPauses) << "pauses and resumes lost, doubled or reordered";
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();

  const size_t beforeStop = display->events().size();
  ASSERT_TRUE(app->clickWidget("stopPresentingButton"));
  EXPECT_TRUE(waitForDisplayEvent("appClosedChannel", beforeStop));
  EXPECT_TRUE(app->waitForVisible("PresentIdle", 10s));
}

// The display's process dies while the screen is shared: the program's re-opening finds
// nobody, and it returns to the connect screen saying that the network failed.
TEST_F(AppEndToEnd, ADisplayThatDiesWhilePresentingSendsTheProgramBackWithANetworkError) {
  ASSERT_TRUE(startDisplay({}));
  ASSERT_TRUE(startApp());
  ASSERT_TRUE(startSharingTheEntireScreen());
  // The secrets scan needs the tokens it handed out; they stay in its records.
  ASSERT_TRUE(display->kill());
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 20s)) << "the program stays on the presenting screen";
  const QString expected = QStringLiteral("Network error. Please check network connectivity and try again.");
  EXPECT_EQ(waitForHelperLine("displayCodeField/helper", expected, 5s), expected);
  shot("display-gone");
  EXPECT_TRUE(app->log().contains("192.168.1.10")) << "the failed re-opening is logged with its URL";
  // Still usable: a new code can be typed.
  ASSERT_TRUE(app->clickWidget("displayCodeField/edit"));
  ASSERT_TRUE(app->type("AB"));
  EXPECT_TRUE(waitUntil([&] { return app->find("displayCodeField/edit").at(0).text == QStringLiteral("AB"); }, 5s));
}

// The window's close button while the screen is shared: the display hears stop-present
// and then channel-closed with code 0, and the program ends by itself.
TEST_F(AppEndToEnd, ClosingTheWindowWhilePresentingStopsAndClosesTheChannelThenExits) {
  ASSERT_TRUE(startDisplay({}));
  ASSERT_TRUE(startApp());
  ASSERT_TRUE(startSharingTheEntireScreen());
  const size_t before = display->events().size();
  ASSERT_TRUE(app->requestClose());
  const auto closed = waitForDisplayEvent("appClosedChannel", before);
  ASSERT_TRUE(closed) << "no channel-closed before the program went";
  EXPECT_EQ((*closed)["reason"]["code"], 0);
  const int stop = display->frameIndex("stop-present");
  ASSERT_GE(stop, 0) << "no stop-present";
  EXPECT_LT(stop, display->frameIndex("channel-closed"));
  EXPECT_EQ(display->waitForDelivered("stop-present")->at("data")["sessionId"],
            display->waitForDelivered("start-present")->at("data")["sessionId"]);
  EXPECT_EQ(app->waitForExit(15s), std::optional<int>(0)) << "the program does not end after its window closed";
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
}

// All UDP in the namespace dropped while the screen is shared (nftables): the media path
// dies while the channel lives. The program says so with its toast, keeps presenting,
// and Stop still ends everything cleanly.
TEST_F(AppEndToEnd, MediaCutWhilePresentingShowsTheUnstableNetworkToastAndStopStillEndsCleanly) {
  ASSERT_TRUE(startDisplay({}));
  ASSERT_TRUE(startApp());
  ASSERT_TRUE(startSharingTheEntireScreen());
  ASSERT_TRUE(
      nft("table inet e2e_cut {\n"
          "  chain out { type filter hook output priority 0; meta l4proto udp drop; }\n"
          "  chain in { type filter hook input priority 0; meta l4proto udp drop; }\n"
          "}\n"));

  QElapsedTimer clock;
  clock.start();
  std::optional<WidgetInfo> toast;
  waitUntil(
      [&] {
        for (const WidgetInfo& w : app->find("toast"))
          if (w.visible && w.text == QStringLiteral("Unstable network connection.")) toast = w;
        if (toast) return true;
        spinFor(100ms);
        return false;
      },
      120s);
  ASSERT_TRUE(toast) << "no \"Unstable network connection.\" toast";
  std::cout << "[          ] toast after " << clock.elapsed() << " ms without UDP\n";
  shot("unstable-toast");
  EXPECT_TRUE(app->waitForVisible("PresentPresentStart", 1s)) << "a failed media path alone ends nothing";

  const size_t beforeStop = display->events().size();
  ASSERT_TRUE(app->clickWidget("stopPresentingButton"));
  ASSERT_TRUE(display->waitForDelivered("stop-present"));
  const auto closed = waitForDisplayEvent("appClosedChannel", beforeStop);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["reason"]["code"], 0);
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 15s));
  const auto line = app->waitForVisible("displayCodeField/helper");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, QStringLiteral("Please input display code")) << "a stop by the user is no error";
  shot("after-stop");
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
}
