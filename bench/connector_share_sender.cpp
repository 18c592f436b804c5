// The app's own screen sharing for the benchmark: a WebRTCConnector sharing screen
// "0" of $DISPLAY, exactly as a presentation does, to the display behind a signalling
// WebSocket that speaks the display-peer protocol (tests/peers/README.md).
//
//   lumora-connector-share-sender --signal ws://127.0.0.1:<Q>/ [--bitrate kbps]
//                                 [--capture x11|portal] [--restore-token <uuid>]
//
// --capture portal: the Wayland desktop's monitor through the screen-cast portal
// (PortalCaptureBackend), as the app shares on Wayland; --restore-token names a
// remembered grant so no dialog is shown. The token the portal hands back for the
// next share is printed as "restore-token <uuid>" (each grant serves one share).
//
// Runs until the signalling socket closes or SIGTERM/SIGINT, then hangs up and
// reports how that hang-up went, as one line for people and one for share_bench.js:
//   hang-up: 312 ms to all engine threads gone, longest UI stall 298 ms (hangUp() returned after 305 ms)
//   sender-hangup
//   {"threadsGoneMs":312,"longestStallMs":298,"hangUpReturnedMs":305,"leftover":"","runningWhenReturned":""}
// Threads gone: every thread the share started (named, counted against those running
// before makeCall) has ended. A stall: the longest gap between ticks of a 5-ms timer on
// this (the UI) thread from the hang-up request until then; a hang-up that blocks the
// thread shows up here whole.
#include "channel/messages/channel_message.h"
#include "present/webrtc_connector.h"
#include "webrtc/portal/portal_capture.h"
#include "webrtc/x11_capture.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace lumora;

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

nlohmann::json toJson(const channel::PresentSignalMessage& m) {
  nlohmann::json out;
  if (!m.signalType) return out;
  switch (*m.signalType) {
    case channel::SignalMessageType::offer: out["type"] = "offer"; break;
    case channel::SignalMessageType::answer: out["type"] = "answer"; break;
    case channel::SignalMessageType::candidate: out["type"] = "candidate"; break;
  }
  if (m.sdp) out["sdp"] = *m.sdp;
  if (m.candidate) out["candidate"] = *m.candidate;
  if (m.sdpMid) out["sdpMid"] = *m.sdpMid;
  if (m.sdpMLineIndex) out["sdpMLineIndex"] = *m.sdpMLineIndex;
  return out;
}

std::optional<channel::PresentSignalMessage> fromJson(const nlohmann::json& m) {
  const std::string type = m.value("type", "");
  channel::PresentSignalMessage signal;
  if (type == "answer" || type == "offer") {
    signal.signalType = type == "answer" ? channel::SignalMessageType::answer : channel::SignalMessageType::offer;
    signal.sdp = m.value("sdp", "");
  } else if (type == "candidate") {
    signal.signalType = channel::SignalMessageType::candidate;
    signal.candidate = m.value("candidate", "");
    signal.sdpMid = m.value("sdpMid", "");
    signal.sdpMLineIndex = m.value("sdpMLineIndex", 0);
  } else {
    return std::nullopt;
  }
  return signal;
}

// How many threads of this process carry each name (/proc/self/task/*/comm).
std::map<std::string, int> threadCounts() {
  std::map<std::string, int> counts;
  for (const auto& t : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile f("/proc/self/task/" + t + "/comm");
    if (f.open(QIODevice::ReadOnly)) ++counts[f.readAll().trimmed().toStdString()];
  }
  return counts;
}

// Threads that outlive any one share by design: Qt's, GStreamer's system clock and
// GLib's thread pools (kept idle for reuse).
bool processWideThread(const std::string& name) {
  return name == "GstSystemClock" || name.rfind("pool-", 0) == 0 || name.rfind("Qt", 0) == 0 ||
         name == "QDBusConnection";
}

// One hang-up, timed from the request until the threads the share started are gone.
class HangUpProbe {
 public:
  static constexpr auto tick = std::chrono::milliseconds(5);
  static constexpr auto giveUp = std::chrono::seconds(30);

  // Before the share starts.
  void rememberThreads() {
    _before = threadCounts();
    _armed = true;
  }
  bool armed() const { return _armed; }

  // Right before hangUp() is called; `done` runs once the threads are gone or after giveUp.
  void requested(std::function<void()> done) {
    _done = std::move(done);
    _requested = _lastTick = Clock::now();
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(tick);
    QObject::connect(&_timer, &QTimer::timeout, [this] { onTick(); });
    _timer.start();
  }
  void hangUpReturned() {
    _returned = Clock::now();
    _leftAtReturn = leftover();
  }

  std::string leftover() const {
    std::string names;
    for (const auto& [name, count] : threadCounts()) {
      if (processWideThread(name)) continue;
      const auto before = _before.find(name);
      if (count > (before == _before.end() ? 0 : before->second)) names += (names.empty() ? "" : " ") + name;
    }
    return names;
  }

  void report() const {
    const auto ms = [this](Clock::time_point t) {
      return long(std::chrono::duration_cast<std::chrono::milliseconds>(t - _requested).count());
    };
    const long stall = long(std::chrono::duration_cast<std::chrono::milliseconds>(_longestGap).count());
    const long returned = _returned ? ms(*_returned) : -1;
    if (_left.empty()) {
      std::printf(
          "hang-up: %ld ms to all engine threads gone, longest UI stall %ld ms (hangUp() returned after %ld ms)\n",
          ms(_end), stall, returned);
    } else {
      std::printf(
          "hang-up: threads still running after %ld ms: %s; longest UI stall %ld ms (hangUp() returned after %ld ms)\n",
          ms(_end), _left.c_str(), stall, returned);
    }
    nlohmann::json line = {{"threadsGoneMs", _left.empty() ? nlohmann::json(ms(_end)) : nlohmann::json()},
                           {"longestStallMs", stall},
                           {"hangUpReturnedMs", _returned ? nlohmann::json(returned) : nlohmann::json()},
                           {"leftover", _left},
                           {"runningWhenReturned", _leftAtReturn}};
    if (!_leftAtReturn.empty())
      std::printf("hang-up: still running when hangUp() returned: %s\n", _leftAtReturn.c_str());
    std::printf("sender-hangup %s\n", line.dump().c_str());
    std::fflush(stdout);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void onTick() {
    const auto now = Clock::now();
    _longestGap = std::max(_longestGap, Clock::duration(now - _lastTick));
    _lastTick = now;
    if (!_returned && now - _requested < giveUp) return;
    _left = leftover();
    if (!_left.empty() && now - _requested < giveUp) return;
    _end = now;
    _timer.stop();
    if (auto done = std::move(_done)) done();
  }

  std::map<std::string, int> _before;
  bool _armed = false;
  QTimer _timer;
  Clock::time_point _requested, _lastTick, _end;
  std::optional<Clock::time_point> _returned;
  Clock::duration _longestGap{};
  std::string _left;
  std::string _leftAtReturn;
  std::function<void()> _done;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::string url;
  int bitrateKbps = 0;  // 0: the adaptor's own
  std::string capture = "x11";
  std::string restoreToken;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--signal") == 0) url = argv[i + 1];
    if (std::strcmp(argv[i], "--bitrate") == 0) bitrateKbps = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--capture") == 0) capture = argv[i + 1];
    if (std::strcmp(argv[i], "--restore-token") == 0) restoreToken = argv[i + 1];
  }
  if (url.empty() || (capture != "x11" && capture != "portal")) {
    std::fprintf(stderr,
                 "usage: lumora-connector-share-sender --signal ws://host:port/ [--bitrate kbps] "
                 "[--capture x11|portal] [--restore-token uuid]\n");
    return 2;
  }
  auto engine = present::WebRTCConnector::defaultEngine();
  webrtc::CaptureSource screen;
  screen.id = "0";
  screen.name = "Entire screen";
  screen.kind = webrtc::CaptureSourceKind::Screen;
  if (capture == "portal") {
    auto portal = std::make_shared<webrtc::PortalCaptureBackend>();
    if (!restoreToken.empty())
      portal->setRestoreToken(webrtc::CaptureSourceKind::Screen, QString::fromStdString(restoreToken));
    portal->onRestoreToken = [](webrtc::CaptureSourceKind, const QString& token) {
      std::printf("restore-token %s\n", token.toUtf8().constData());
      std::fflush(stdout);
    };
    engine.capture = portal;
    screen.id = webrtc::PortalCaptureBackend::monitorSourceId;
  } else {
    // Named, not left to the session's default: the benchmark also shares an X screen
    // from inside a Wayland session, where the default is the portal.
    engine.capture = std::make_shared<webrtc::X11CaptureBackend>();
  }
  if (bitrateKbps > 0) {
    engine.createPeerConnection = [bitrateKbps](const nlohmann::json& configuration) {
      webrtc::PeerConnection::Options options;
      options.videoBitrateKbps = bitrateKbps;
      return std::make_unique<webrtc::PeerConnection>(configuration, options);
    };
  }

  QWebSocket ws;
  auto connector = std::make_unique<present::WebRTCConnector>(
      [&ws](const channel::PresentSignalMessage& m) {
        const auto json = toJson(m);
        if (!json.empty()) ws.sendTextMessage(QString::fromStdString(json.dump()));
      },
      false, engine);
  connector->makeToast = [](const std::string& text) {
    std::fprintf(stderr, "connector-share-sender: toast: %s\n", text.c_str());
  };

  HangUpProbe probe;
  bool ending = false;
  auto end = [&]() -> QCoro::Task<> {
    if (ending) co_return;
    ending = true;
    if (!probe.armed()) {
      co_await connector->hangUp();
      QCoreApplication::quit();
      co_return;
    }
    probe.requested([&] {
      probe.report();
      QCoreApplication::quit();
    });
    co_await connector->hangUp();
    probe.hangUpReturned();
  };
  connector->onStreamEnded = [&] { end(); };

  // SIGTERM from the benchmark ends the share the way the app does: hang up first.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
  }
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] { end(); });

  // A share that cannot start (the portal refused, no capture) ends the sender at once,
  // saying why, instead of leaving the benchmark to wait for pictures that never come.
  auto call = [&]() -> QCoro::Task<> {
    try {
      auto made = connector->makeCall(screen, std::vector<channel::RtcIceServer>{});
      co_await made;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "connector-share-sender: the share did not start: %s\n", e.what());
      end();
    }
  };
  QObject::connect(&ws, &QWebSocket::connected, [&] {
    probe.rememberThreads();
    call();
  });
  QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& text) {
    const auto json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (json.is_discarded()) return;
    if (auto signal = fromJson(json)) connector->handleSignal(*signal);
  });
  QObject::connect(&ws, &QWebSocket::disconnected, [&] { end(); });
  ws.open(QUrl(QString::fromStdString(url)));
  const int status = QCoreApplication::exec();
  connector.reset();
  return status;
}
