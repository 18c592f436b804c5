// WebRTCConnector sharing the Xvfb screen (or a window) of a private network
// namespace with a real Chromium display peer, checked through Chromium's getStats.
#include "injection/plugin_host.h"
#include "peers/cpp/display_peer_client.h"
#include "plugin/recording_plugin.h"
#include "present/event.pb.h"
#include "present/webrtc_connector.h"
#include "support/event_loop.h"
#include "support/process_info.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLibrary>
#include <QTimer>

// Xlib after Qt: it defines Status and Bool.
#include <X11/Xlib.h>

#include <cstdio>
#include <regex>
#include <set>

using namespace lumora;
using namespace lumora::present;
using lumora::test::DisplayPeer;
using lumora::test::spinFor;
using lumora::test::threadNames;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// Log lines written through Qt's message handler while a test runs.
std::vector<std::string>* capturedLog = nullptr;
QtMessageHandler previousHandler = nullptr;
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (capturedLog) capturedLog->push_back(text.toStdString());
  previousHandler(type, context, text);
}

// A window whose colour changes every frame, so that the encoder always has work.
// Busy: a hundred fresh blocks all over it every frame, a picture no encoder fits
// into a slow link at full quality.
class MovingWindow {
 public:
  MovingWindow(int x, int y, int w, int h, const char* name, bool busy = false) : _display(XOpenDisplay(nullptr)) {
    _window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), x, y, unsigned(w), unsigned(h), 0, 0, 0);
    XStoreName(_display, _window, name);
    XMapWindow(_display, _window);
    XSync(_display, False);
    _gc = XCreateGC(_display, _window, 0, nullptr);
    _timer.setInterval(33);
    QObject::connect(&_timer, &QTimer::timeout, [this, w, h, busy] {
      if (!_window) return;
      ++_frame;
      for (int i = 0; busy && i < 100; ++i) {
        _seed = _seed * 1103515245u + 12345u;
        XSetForeground(_display, _gc, (unsigned long)(_seed & 0xffffff));
        XFillRectangle(_display, _window, _gc, int((_seed >> 8) % unsigned(w)), int((_seed >> 3) % unsigned(h)), 96,
                       64);
      }
      XSetForeground(_display, _gc, (unsigned long)((_frame * 0x050301) & 0xffffff));
      XFillRectangle(_display, _window, _gc, (_frame * 16) % w, 0, 64, unsigned(h));
      XFlush(_display);
    });
    _timer.start();
  }
  ~MovingWindow() {
    close();
    XFreeGC(_display, _gc);
    XCloseDisplay(_display);
  }
  void close() {
    _timer.stop();
    if (_window) XDestroyWindow(_display, _window);
    _window = 0;
    XSync(_display, False);
  }
  unsigned long id() const { return _window; }

 private:
  Display* _display;
  Window _window = 0;
  GC _gc{};
  QTimer _timer;
  int _frame = 0;
  unsigned _seed = 1;
};

// The frames the recording build of the touch-injection plug-in has kept.
std::string recordedFrames() {
  QLibrary library(QDir(qEnvironmentVariable("LUMORA_BIN_DIR"))
                       .filePath(QStringLiteral("recording-plugin/") + injection::kInputInjectionPluginName));
  auto frames =
      reinterpret_cast<OrvaneRecordingPluginFramesFunction>(library.resolve(ORVANE_RECORDING_PLUGIN_FRAMES_SYMBOL));
  if (!frames) return "<no recording plug-in>";
  std::string text(frames(nullptr, 0), '\0');
  frames(text.data(), text.size());
  return text;
}

// One connector wired to one display peer, both ways.
struct Session {
  DisplayPeer peer;
  std::unique_ptr<WebRTCConnector> connector;
  std::vector<std::string> toasts;
  std::vector<QByteArray> events;
  int streamEnded = 0;
  bool forwardCandidates = true;

  explicit Session(DisplayPeer::Options options, WebRTCConnector::Engine engine = WebRTCConnector::defaultEngine())
      : peer(options) {
    connector = std::make_unique<WebRTCConnector>(
        [this](const channel::PresentSignalMessage& m) {
          if (m.signalType == channel::SignalMessageType::offer) peer.send({{"type", "offer"}, {"sdp", *m.sdp}});
          if (m.signalType == channel::SignalMessageType::answer) peer.send({{"type", "answer"}, {"sdp", *m.sdp}});
          if (m.signalType == channel::SignalMessageType::candidate && forwardCandidates)
            peer.send({{"type", "candidate"},
                       {"candidate", *m.candidate},
                       {"sdpMid", *m.sdpMid},
                       {"sdpMLineIndex", *m.sdpMLineIndex}});
        },
        false, std::move(engine));
    connector->makeToast = [this](const std::string& text) { toasts.push_back(text); };
    connector->onDataChannelMessage = [this](const QByteArray& data) { events.push_back(data); };
    connector->onStreamEnded = [this] { ++streamEnded; };
    peer.onMessage = [this](const nlohmann::json& m) {
      const std::string type = m.value("type", "");
      channel::PresentSignalMessage signal;
      if (type == "answer" || type == "offer") {
        signal.signalType = type == "answer" ? channel::SignalMessageType::answer : channel::SignalMessageType::offer;
        signal.sdp = m.value("sdp", "");
      } else if (type == "candidate" && forwardCandidates) {
        signal.signalType = channel::SignalMessageType::candidate;
        signal.candidate = m.value("candidate", "");
        signal.sdpMid = m.value("sdpMid", "");
        signal.sdpMLineIndex = m.value("sdpMLineIndex", 0);
      } else {
        return;
      }
      connector->handleSignal(signal);
    };
  }

  bool start() {
    if (!peer.start()) {
      ADD_FAILURE() << peer.errorString().toStdString();
      return false;
    }
    return true;
  }

  void call(const std::string& id, webrtc::CaptureSourceKind kind) {
    QCoro::waitFor(connector->makeCall({id, "source", kind, {}}, std::vector<channel::RtcIceServer>{}));
  }

  bool connected() {
    return peer
        .waitFor(
            [](const nlohmann::json& m) {
              return m.value("type", "") == "connectionState" && m.value("state", "") == "connected";
            },
            30s)
        .has_value();
  }

  // Polls Chromium's stats until `ok` holds for the video report; returns the last one.
  nlohmann::json videoStatsUntil(const std::function<bool(const nlohmann::json&)>& ok, std::chrono::seconds timeout) {
    nlohmann::json last;
    waitUntil(
        [&] {
          const auto s = peer.stats();
          if (s && (*s).contains("video") && (*s)["video"].is_object()) last = (*s)["video"];
          if (!last.is_null() && ok(last)) return true;
          spinFor(500ms);
          return false;
        },
        timeout);
    return last;
  }

  // Frames flow when the display decodes pictures of this size in this codec and,
  // a moment later, has decoded more of them: a stream that stalled after its first
  // frames, or one still at its old size, fails.
  ::testing::AssertionResult framesFlow(const std::string& codec, int width, int height) {
    auto sized = [&](const nlohmann::json& v) {
      return v.is_object() && v.value("frameWidth", 0) == width && v.value("frameHeight", 0) == height;
    };
    const auto first =
        videoStatsUntil([&](const nlohmann::json& v) { return sized(v) && v.value("framesDecoded", 0) > 0; }, 30s);
    if (!sized(first) || first.value("framesDecoded", 0) == 0)
      return ::testing::AssertionFailure() << "no " << width << "x" << height << " frames decoded: " << first.dump();
    if (first.value("codec", "") != codec)
      return ::testing::AssertionFailure() << "codec is not " << codec << ": " << first.dump();
    const int decoded = first.value("framesDecoded", 0);
    const auto later = videoStatsUntil(
        [&](const nlohmann::json& v) { return sized(v) && v.value("framesDecoded", 0) > decoded + 10; }, 15s);
    if (!sized(later) || later.value("framesDecoded", 0) <= decoded + 10)
      return ::testing::AssertionFailure() << "frames stopped after " << decoded << ": " << later.dump();
    return ::testing::AssertionSuccess();
  }
};

}  // namespace

class PresentConnectorPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    capturedLog = &log;
    previousHandler = qInstallMessageHandler(captureLog);
  }
  void TearDown() override {
    qInstallMessageHandler(previousHandler);
    capturedLog = nullptr;
  }
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  std::vector<std::string> log;
};

// The screen (with a window moving across all of it) shared to a fresh display
// peer and connected before each test; hung up after it unless the test did.
class PresentConnectorScreenShare : public PresentConnectorPeer {
 protected:
  void SetUp() override {
    PresentConnectorPeer::SetUp();
    threadsBefore = threadNames();
    moving = std::make_unique<MovingWindow>(0, 0, 1920, 1080, "moving");
    session = std::make_unique<Session>(DisplayPeer::Options{});
    ASSERT_TRUE(session->start());
    session->call("0", webrtc::CaptureSourceKind::Screen);
    ASSERT_TRUE(session->connected());
  }
  void TearDown() override {
    if (session && session->connector->peerConnection()) QCoro::waitFor(session->connector->hangUp());
    session.reset();
    moving.reset();
    PresentConnectorPeer::TearDown();
  }

  // Threads started since SetUp began that are still running, leaving out those of Qt and
  // the process-wide ones GStreamer and GLib keep for later (clock, thread pools).
  std::string leftoverThreads() const {
    std::string extra;
    for (const auto& n : threadNames())
      if (!threadsBefore.count(n) && n != "GstSystemClock" && n.rfind("pool-", 0) != 0 && n.rfind("Qt", 0) != 0 &&
          n != "QDBusConnection")
        extra += n + " ";
    return extra;
  }

  std::set<std::string> threadsBefore;
  std::unique_ptr<MovingWindow> moving;
  std::unique_ptr<Session> session;
};

TEST_F(PresentConnectorScreenShare, SharesTheScreenInH264At1080pWithDegradationDisabled) {
  EXPECT_TRUE(session->connector->touchBackOffered);
  EXPECT_TRUE(session->framesFlow("video/H264", 1920, 1080));
  // Once connected the video sender may no longer trade size or rate for bitrate.
  auto videoSender = session->connector->peerConnection()->getSenders().back();
  ASSERT_EQ(videoSender->kind(), "video");
  EXPECT_TRUE(waitUntil(
      [&] { return videoSender->getParameters().degradationPreference == webrtc::DegradationPreference::Disabled; },
      5s));
}

// The display accepts the playout-delay header extension the share offers (the send
// path then asks it on every packet to show each picture as soon as it is decoded).
TEST_F(PresentConnectorScreenShare, TheDisplayTakesThePlayoutDelayExtension) {
  ASSERT_TRUE(session->framesFlow("video/H264", 1920, 1080));
  const auto answer = session->connector->peerConnection()->remoteDescription();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->sdp.find("a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"),
            std::string::npos)
      << answer->sdp;
}

TEST_F(PresentConnectorScreenShare, LogsTheOutboundVideoSizeAndCount) {
  ASSERT_TRUE(session->framesFlow("video/H264", 1920, 1080));
  EXPECT_TRUE(waitUntil([&] { return logged("Outbound video size has changed to 1920x1080"); }, 5s));
  EXPECT_TRUE(logged("The number of outbound videos has changed to 1"));
}

// The display's touches arrive on "pc-dc" as EventMessages. While touch-back is off
// they reach only the listener; once on, they also reach the plug-in (its recording
// build keeps the frames it would inject) at the window's screen's pixels.
TEST_F(PresentConnectorScreenShare, DeliversTouchEventsToTheListenerAndToThePluginOnlyWithTouchBack) {
  ASSERT_TRUE(session->framesFlow("video/H264", 1920, 1080));
  auto plugins = injection::loadPlugins(QDir(qEnvironmentVariable("LUMORA_BIN_DIR")).filePath("recording-plugin"));
  ASSERT_EQ(plugins->loadedLibraryCount(), 1);
  session->connector->screenOfWindow = [] { return ScreenFrame{0, 0, 1920, 1080}; };
  const QByteArray touch("\x32\x10\x08\x01\x12\x0C\x08\x03\x15\x00\x00\x00\x3F\x1D\x00\x00\x80\x3E", 18);
  auto sendTouch = [&] {
    const auto sent =
        session->peer.request({{"type", "sendEvent"}, {"base64", touch.toBase64().toStdString()}}, {"sent", "error"});
    return sent && sent->value("type", "") == "sent";
  };

  ASSERT_TRUE(sendTouch());
  ASSERT_TRUE(waitUntil([&] { return !session->events.empty(); }, 5s));
  EXPECT_EQ(session->events[0], touch);
  remoting::protocol::EventMessage event;
  ASSERT_TRUE(event.ParseFromArray(session->events[0].constData(), int(session->events[0].size())));
  ASSERT_EQ(event.touchevent().touchpoints_size(), 1);
  EXPECT_EQ(event.touchevent().touchpoints(0).id(), 3u);
  EXPECT_FLOAT_EQ(event.touchevent().touchpoints(0).x(), 0.5f);
  EXPECT_EQ(recordedFrames(), "") << "touch-back is off";

  session->connector->touchBackEnabled = true;
  ASSERT_TRUE(sendTouch());
  EXPECT_TRUE(waitUntil([&] { return recordedFrames() == "3,65542,960,270\n"; }, 5s)) << recordedFrames();
  EXPECT_TRUE(waitUntil([&] { return session->events.size() == 2; }, 5s));
  session->connector->touchBackEnabled = false;
}

TEST_F(PresentConnectorScreenShare, AQualityChangeTo720pRecapturesAt1280x720) {
  ASSERT_TRUE(session->framesFlow("video/H264", 1920, 1080));
  const auto firstCapture = session->connector->localStream();
  nlohmann::json change = {{"action", "change-present-quality"},
                           {"data", {{"sessionId", "s"}, {"constraints", {{"frameRate", 15}, {"height", 720}}}}}};
  QCoro::waitFor(session->connector->changeStreamFrameRate(change));
  EXPECT_NE(session->connector->localStream(), firstCapture);
  EXPECT_TRUE(session->framesFlow("video/H264", 1280, 720));
  EXPECT_TRUE(waitUntil([&] { return logged("Outbound video size has changed to 1280x720"); }, 5s));
}

TEST_F(PresentConnectorScreenShare, HangUpLeavesNoEngineThreadBehind) {
  ASSERT_TRUE(session->framesFlow("video/H264", 1920, 1080));
  ASSERT_NE(leftoverThreads(), "") << "the share runs no thread of its own: nothing to check";
  QCoro::waitFor(session->connector->hangUp());
  EXPECT_EQ(session->connector->peerConnection(), nullptr);
  EXPECT_EQ(session->connector->localStream(), nullptr);
  EXPECT_TRUE(session->toasts.empty());
  // The engine may finish its teardown after hangUp() has returned.
  EXPECT_TRUE(waitUntil([&] { return leftoverThreads().empty(); }, 30s)) << "threads left: " << leftoverThreads();
  EXPECT_EQ(session->peer.stop(), 0);
}

namespace {

// Runs a shell command; its output goes to the test's log.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Bytes sent and packets dropped so far by the shaped class 1:1 on lo.
struct ClassCounters {
  double bytes = 0;
  double packets = 0;
  double dropped = 0;
};
std::optional<ClassCounters> shapedClass() {
  const std::string text = shellOutput("tc -s class show dev lo classid 1:1");
  std::smatch m;
  static const std::regex sent(R"(Sent (\d+) bytes (\d+) pkt \(dropped (\d+))");
  if (!std::regex_search(text, m, sent)) return std::nullopt;
  return ClassCounters{std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
}

}  // namespace

// A slow link with a real queue, as a busy Wi-Fi gives: 1 Mb/s with 100 ms of
// buffer towards the display. The sender must come down under the link's rate
// instead of flooding its queue, and the display must keep decoding pictures
// rather than freeze.
TEST_F(PresentConnectorPeer, ComesDownToASlowLinkAndKeepsTheDisplayDecoding) {
  MovingWindow moving(0, 0, 1920, 1080, "busy", true);
  auto session = std::make_unique<Session>(DisplayPeer::Options{});
  ASSERT_TRUE(session->start());
  session->call("0", webrtc::CaptureSourceKind::Screen);
  ASSERT_TRUE(session->connected());
  ASSERT_TRUE(session->framesFlow("video/H264", 1920, 1080));
  const auto stats = session->peer.stats();
  ASSERT_TRUE(stats && stats->contains("selectedPair")) << (stats ? stats->dump() : "no stats");
  const auto pair = (*stats)["selectedPair"];
  const std::string address = pair.value("local", "");
  const int port = pair.value("localPort", 0);
  ASSERT_FALSE(address.empty());
  ASSERT_GT(port, 0);
  // Both peers live in this namespace, so media between their addresses crosses lo.
  const std::string filter = "match ip dst " + address + "/32 match ip dport " + std::to_string(port) + " 0xffff";
  ASSERT_EQ(shell("tc qdisc add dev lo root handle 1: htb && "
                  "tc class add dev lo parent 1: classid 1:1 htb rate 1mbit ceil 1mbit burst 6000 && "
                  "tc qdisc add dev lo parent 1:1 handle 10: bfifo limit 12500 && "
                  "tc filter add dev lo parent 1: protocol ip prio 1 u32 " +
                  filter + " flowid 1:1"),
            0);

  // Time to find the link; then ten seconds of measurement.
  spinFor(15s);
  const auto decodedBefore = session->peer.stats();
  const auto classBefore = shapedClass();
  ASSERT_TRUE(classBefore) << shellOutput("tc -s class show dev lo");
  const auto start = std::chrono::steady_clock::now();
  double targetSum = 0, capturedSum = 0, encodedSum = 0;
  int samples = 0;
  for (int i = 0; i < 10; ++i) {
    spinFor(1s);
    ASSERT_TRUE(session->connector->sendStats());
    targetSum += session->connector->sendStats()->targetBps;
    capturedSum += session->connector->sendStats()->capturedPerSecond;
    encodedSum += session->connector->sendStats()->framesPerSecond;
    ++samples;
  }
  // The connection line tells a slow link from a slow screen by these two.
  EXPECT_NEAR(capturedSum / samples, 30, 3) << "the capture's rate is not counted";
  EXPECT_GE(encodedSum / samples, 0.8 * capturedSum / samples) << "the encoder lost pictures at 1 Mb/s";
  const auto decodedAfter = session->peer.stats();
  const auto classAfter = shapedClass();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(decodedBefore && decodedAfter && classAfter);

  const double frames =
      (*decodedAfter)["video"].value("framesDecoded", 0.0) - (*decodedBefore)["video"].value("framesDecoded", 0.0);
  // Offered to the link: what passed its queue, and what the full queue dropped
  // (at the size of the packets that passed).
  const double passedBytes = classAfter->bytes - classBefore->bytes;
  const double passedPackets = classAfter->packets - classBefore->packets;
  const double dropped = classAfter->dropped - classBefore->dropped;
  const double offeredBps =
      (passedBytes + (passedPackets > 0 ? dropped * passedBytes / passedPackets : 0)) * 8 / seconds;
  const double targetBps = targetSum / samples;
  std::printf(
      "slow link: %.1f fps decoded, offered %.0f kb/s, passed %.0f kb/s, %.0f packets dropped at the "
      "queue, mean target %.0f kb/s\n",
      frames / seconds, offeredBps / 1000, passedBytes * 8 / seconds / 1000, dropped, targetBps / 1000);
  std::printf("display: %s\n", (*decodedAfter)["video"].dump().c_str());
  // The estimate comes from the display's transport-wide feedback on our packets.
  std::optional<nlohmann::json> ours;
  session->connector->peerConnection()->getStats([&](webrtc::Result<std::vector<webrtc::StatsReport>> r) {
    ours = nlohmann::json::object();
    for (const auto& report : r.value.value_or(std::vector<webrtc::StatsReport>{}))
      if (report.type == "outbound-rtp" && report.values.contains("transportFeedbackReports")) ours = report.values;
  });
  ASSERT_TRUE(waitUntil([&] { return ours.has_value(); }, 5s));
  std::printf("sender: %s\n", ours->dump().c_str());
  EXPECT_GT(ours->value("transportFeedbackReports", 0), 0);
  EXPECT_LT(targetBps, 1'000'000);
  // A sender that fills the link offers a little more than it carries whenever it
  // probes for more, but never floods it (before adapting, 24 Mb/s were offered here).
  EXPECT_LT(offeredBps, 1'200'000);
  // Still pictures, not a freeze: a few frames every second at least.
  EXPECT_GT(frames / seconds, 5.0);
  EXPECT_EQ(shell("tc qdisc del dev lo root"), 0);
  QCoro::waitFor(session->connector->hangUp());
}

TEST_F(PresentConnectorPeer, NegotiatesVp8WhenTheDisplayRefusesH264) {
  MovingWindow moving(0, 0, 1920, 1080, "moving");
  DisplayPeer::Options options;
  options.refuseH264 = true;
  Session s(options);
  ASSERT_TRUE(s.start());
  s.call("0", webrtc::CaptureSourceKind::Screen);
  ASSERT_TRUE(s.connected());
  EXPECT_TRUE(s.framesFlow("video/VP8", 1920, 1080));
  QCoro::waitFor(s.connector->hangUp());
}

TEST_F(PresentConnectorPeer, SdpFallbackStillReachesTheDisplayInH264) {
  MovingWindow moving(0, 0, 1920, 1080, "moving");
  auto engine = WebRTCConnector::defaultEngine();
  engine.createPeerConnection = [](const nlohmann::json& configuration) {
    webrtc::PeerConnection::Options options;
    options.refuseCodecPreferences = true;
    return std::make_unique<webrtc::PeerConnection>(configuration, options);
  };
  Session s({}, engine);
  ASSERT_TRUE(s.start());
  s.call("0", webrtc::CaptureSourceKind::Screen);
  const auto offer = s.connector->peerConnection()->localDescription();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->sdp.find("VP8"), std::string::npos);
  ASSERT_TRUE(s.connected());
  EXPECT_TRUE(s.framesFlow("video/H264", 1920, 1080));
  QCoro::waitFor(s.connector->hangUp());
}

TEST_F(PresentConnectorPeer, SharesAWindowByIdAndHangsUpWhenItCloses) {
  auto window = std::make_unique<MovingWindow>(200, 150, 800, 600, "shared window");
  Session s({});
  ASSERT_TRUE(s.start());
  s.call(std::to_string(window->id()), webrtc::CaptureSourceKind::Window);
  EXPECT_FALSE(s.connector->touchBackOffered);
  EXPECT_FALSE(s.connector->isScreen());
  ASSERT_TRUE(s.connected());
  // Sent at its own size: the capture size is a limit, not a size to blow it up to.
  EXPECT_TRUE(s.framesFlow("video/H264", 800, 600));

  window->close();
  ASSERT_TRUE(waitUntil([&] { return s.streamEnded == 1; }, 10s));
  EXPECT_EQ(s.connector->peerConnection(), nullptr);
  EXPECT_EQ(s.connector->localStream(), nullptr);
}

TEST_F(PresentConnectorPeer, AFailedConnectionShowsTheToastAndKeepsTheConnection) {
  MovingWindow moving(0, 0, 1920, 1080, "moving");
  Session s({});
  s.forwardCandidates = false;  // neither side learns a working address
  ASSERT_TRUE(s.start());
  s.call("0", webrtc::CaptureSourceKind::Screen);
  ASSERT_TRUE(s.peer.waitFor([](const nlohmann::json& m) { return m.value("type", "") == "answer"; }, 20s));
  // Only an address where nothing answers.
  channel::PresentSignalMessage dead;
  dead.signalType = channel::SignalMessageType::candidate;
  dead.candidate = "candidate:1 1 UDP 2122260223 192.168.1.11 9 typ host";
  dead.sdpMid = "0";
  dead.sdpMLineIndex = 0;
  QCoro::waitFor(s.connector->handleSignal(dead));
  // The display has no more candidates (an empty candidate is end-of-candidates):
  // ICE may now give up.
  channel::PresentSignalMessage end = dead;
  end.candidate = "";
  QCoro::waitFor(s.connector->handleSignal(end));
  ASSERT_TRUE(waitUntil([&] { return !s.toasts.empty(); }, 45s));
  EXPECT_EQ(s.toasts, std::vector<std::string>{"Unstable network connection."});
  EXPECT_NE(s.connector->peerConnection(), nullptr);  // not closed by the failure
  EXPECT_TRUE(s.connector->statsTimerRunning());
  QCoro::waitFor(s.connector->hangUp());
}

TEST_F(PresentConnectorPeer, CandidatesAreSentAsGatheredBeforeAnyAnswer) {
  std::vector<channel::PresentSignalMessage> sent;
  WebRTCConnector connector([&](const channel::PresentSignalMessage& m) { sent.push_back(m); }, false);
  QCoro::waitFor(connector.makeCall({"0", "screen", webrtc::CaptureSourceKind::Screen, {}}, std::nullopt));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().signalType, channel::SignalMessageType::offer);
  ASSERT_TRUE(waitUntil(
      [&] {
        return std::any_of(sent.begin(), sent.end(),
                           [](const auto& m) { return m.signalType == channel::SignalMessageType::candidate; });
      },
      10s));
  // Candidates name the first section of the offer: everything is bundled on it.
  const std::string& offer = *sent.front().sdp;
  const size_t mid = offer.find("a=mid:");
  ASSERT_NE(mid, std::string::npos);
  const std::string firstMid = offer.substr(mid + 6, offer.find("\r\n", mid) - mid - 6);
  bool veth = false;
  for (const auto& m : sent) {
    if (m.signalType != channel::SignalMessageType::candidate) continue;
    veth = veth || m.candidate->find(" 192.168.1.") != std::string::npos;
    EXPECT_EQ(*m.sdpMLineIndex, 0);
    EXPECT_EQ(*m.sdpMid, firstMid);
  }
  EXPECT_TRUE(veth);
  QCoro::waitFor(connector.hangUp());
}
