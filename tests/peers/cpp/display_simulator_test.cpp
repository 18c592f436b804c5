// The session controller as the app runs it (its default dependencies: the real
// display channel to the address of the display code, the real peer connection)
// against the simulated display, with a generated capture instead of the screen.
// Display codes point at private addresses, so every test runs in a network
// namespace of its own (scripts/netns-run.sh: the display listens on 192.168.1.10).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <algorithm>

#include "core/channel_provider.h"
#include "core/data_display_code.h"
#include "peers/cpp/display_simulator.h"
#include "present/support/connector_harness.h"
#include "support/event_loop.h"
#include "support/netns.h"
#include "support/temp_home.h"

using namespace lumora;
using namespace lumora::core;
using lumora::test::DisplaySimulator;
using lumora::test::insidePrivateNamespace;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// "7E" names 192.168.1.10 with instance index 0: the direct way only, no gateway.
const QString kDisplayCode = QStringLiteral("7E");
const QString kPassword = QStringLiteral("OTP-1");

class DisplaySimulatorSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(insidePrivateNamespace()) << "run through scripts/netns-run.sh (ctest does)";
    DataDisplayCode::instance().initialize(home.documents());
    auto dependencies = ChannelProvider::defaultDependencies();
    dependencies.webrtcEngine.capture = capture;
    provider = std::make_unique<ChannelProvider>(QStringLiteral("https://gateway.invalid/instances"), dependencies);
    provider->makeToast = [this](const QString& text) { toasts << text; };
  }

  void TearDown() override {
    if (provider) {
      auto ending = provider->presentEnd(false);
      waitUntil([&] { return !provider->channel() && !provider->webRTCConnector(); }, 10s);
    }
    provider.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  bool startDisplay(DisplaySimulator::Options options) {
    display = std::make_unique<DisplaySimulator>(std::move(options));
    if (display->start()) return true;
    ADD_FAILURE() << display->errorString().toStdString();
    return false;
  }

  // What the connect screen does, up to the role screen.
  ::testing::AssertionResult connect(const QString& password = kPassword) {
    auto ending = provider->presentEnd(false);
    provider->startConnect(kDisplayCode, password);
    if (!waitUntil([&] { return provider->viewState() == ViewState::selectRole; }, 20s))
      return ::testing::AssertionFailure() << "no role screen; view " << toString(provider->viewState());
    return ::testing::AssertionSuccess();
  }

  // What the screen picker does.
  ::testing::AssertionResult present(ViewState expected) {
    bool done = false;
    // The source and the task are named: GCC 12 frees temporaries of a co_await expression twice.
    auto run = [&](webrtc::CaptureSource source) -> QCoro::Task<> {
      auto starting = provider->presentStart(std::move(source));
      co_await starting;
      done = true;
    };
    auto running = run({"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}});
    if (!waitUntil([&] { return done; }, 20s)) return ::testing::AssertionFailure() << "presentStart did not end";
    if (provider->viewState() != expected)
      return ::testing::AssertionFailure() << "view " << toString(provider->viewState());
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult framesOfSize(int width, int height) {
    std::string why;
    if (display->waitForFrames(width, height, 40s, &why)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
  }

  test::TempHome home;
  std::shared_ptr<present::test::FakeCapture> capture = std::make_shared<present::test::FakeCapture>();
  std::unique_ptr<DisplaySimulator> display;
  std::unique_ptr<ChannelProvider> provider;
  QStringList toasts;
};

// A display without a moderator, from the code and password to the end: join, accept,
// frames at the asked size, pause and resume, a quality change, a touch back, stop.
TEST_F(DisplaySimulatorSession, SharesTheScreenFromConnectToStop) {
  ASSERT_TRUE(startDisplay({}));
  ASSERT_TRUE(connect());
  EXPECT_FALSE(provider->moderator());
  const auto opened = display->waitForEvent([](const nlohmann::json& e) { return e["type"] == "appConnected"; });
  ASSERT_TRUE(opened);
  EXPECT_EQ(
      (*opened)["query"],
      nlohmann::json({{"clientId", provider->clientId().toStdString()}, {"displayCode", "7E"}, {"token", "OTP-1"}}));

  provider->setJoinIntent(JoinIntentType::present);
  provider->beginBasicMode();
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::selectScreen; }, 10s));
  const auto join = display->waitForDelivered("join-display");
  ASSERT_TRUE(join);
  EXPECT_EQ((*join)["data"]["clientId"], provider->clientId().toStdString());
  EXPECT_TRUE((*join)["data"]["name"].is_null());
  EXPECT_EQ((*join)["data"]["intent"], "present");
  const auto start = display->waitForDelivered("start-present");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["data"]["sessionId"], provider->sessionId());
  ASSERT_TRUE(provider->iceServers().has_value());
  EXPECT_TRUE(provider->iceServers()->empty());

  ASSERT_TRUE(present(ViewState::presentStart));
  EXPECT_TRUE(provider->showTouchBack());
  EXPECT_TRUE(framesOfSize(1920, 1080));

  provider->presentPause();
  provider->presentResume();
  const auto pause = display->waitForDelivered("pause-present");
  const auto resume = display->waitForDelivered("resume-present");
  ASSERT_TRUE(pause && resume);
  EXPECT_EQ((*pause)["data"]["sessionId"], provider->sessionId());
  EXPECT_EQ((*resume)["data"]["sessionId"], provider->sessionId());

  ASSERT_TRUE(display->send("change-present-quality", {{"constraints", {{"frameRate", 15}, {"height", 720}}}}));
  EXPECT_TRUE(framesOfSize(1280, 720));
  ASSERT_FALSE(capture->asked.empty());
  EXPECT_EQ(capture->asked.back().width, 1280);
  EXPECT_EQ(capture->asked.back().height, 720);
  EXPECT_EQ(capture->asked.back().frameRate, 15);

  // One touch from the display (a start at the centre, contact 3) on "pc-dc".
  std::vector<QByteArray> touches;
  ASSERT_NE(provider->webRTCConnector(), nullptr);
  provider->webRTCConnector()->onDataChannelMessage = [&](const QByteArray& data) { touches.push_back(data); };
  const QByteArray touch("\x32\x10\x08\x01\x12\x0C\x08\x03\x15\x00\x00\x00\x3F\x1D\x00\x00\x00\x3F", 18);
  ASSERT_TRUE(display->sendTouch(touch));
  ASSERT_TRUE(waitUntil([&] { return !touches.empty(); }, 10s));
  EXPECT_EQ(touches, std::vector<QByteArray>{touch});

  // The presenting screen's Stop.
  provider->presentStop();
  auto ending = provider->presentEnd();
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::idle && !provider->channel(); }, 10s));
  ASSERT_TRUE(display->waitForEvent([](const nlohmann::json& e) { return e["type"] == "appClosedChannel"; }));
  const auto frames = display->frames();
  const int stop = display->frameIndex("stop-present");
  const int closed = display->frameIndex("channel-closed");
  ASSERT_GE(stop, 0);
  ASSERT_GE(closed, 0);
  EXPECT_LT(stop, closed);
  EXPECT_EQ(frames[size_t(stop)]["data"]["sessionId"], provider->sessionId());
  EXPECT_EQ(frames[size_t(closed)]["data"]["reason"]["code"], 0);
  std::vector<std::string> actions = display->deliveredActions();
  std::erase(actions, "present-signal");
  EXPECT_EQ(actions, (std::vector<std::string>{"join-display", "start-present", "pause-present", "resume-present",
                                               "stop-present"}));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(", ").toStdString();
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
  EXPECT_EQ(display->stop(), 0);
}

// A moderated display: a name first, then the moderator's allow-present, sent while
// the app's socket is lost and re-sent after the re-opening, names the session that
// start-present carries; the display's stop-present sends the app back to waiting.
TEST_F(DisplaySimulatorSession, ModeratedSessionStartsWithTheModeratorsSessionId) {
  DisplaySimulator::Options options;
  options.moderated = true;
  ASSERT_TRUE(startDisplay(options));
  ASSERT_TRUE(connect());
  EXPECT_TRUE(provider->moderator());

  provider->setJoinIntent(JoinIntentType::present);
  provider->presentModeratorNamePage();
  provider->setSenderName(QStringLiteral("Alice"));
  EXPECT_EQ(provider->viewState(), ViewState::moderatorWait);
  const auto join = display->waitForDelivered("join-display");
  ASSERT_TRUE(join);
  EXPECT_EQ((*join)["data"]["name"], "Alice");
  EXPECT_EQ((*join)["data"]["intent"], "present");

  // The network goes away and the moderator allows meanwhile.
  const size_t before = display->events().size();
  ASSERT_TRUE(display->dropConnection());
  ASSERT_TRUE(display->send("allow-present", {{"sessionId", "moderated-session-7"}}));
  const auto reopened = display->waitForEvent(
      [](const nlohmann::json& e) { return e["type"] == "appConnected" && e.value("reopening", false); }, 20s, before);
  ASSERT_TRUE(reopened);
  EXPECT_NE((*reopened)["query"]["token"], "OTP-1") << "a re-opening authenticates with the reconnection token";
  const auto start = display->waitForDelivered("start-present");
  ASSERT_TRUE(start);
  EXPECT_EQ((*start)["data"]["sessionId"], "moderated-session-7");
  EXPECT_EQ(provider->sessionId(), "moderated-session-7");
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::selectScreen; }, 10s));

  ASSERT_TRUE(present(ViewState::moderatorStart));
  EXPECT_TRUE(framesOfSize(1920, 1080));

  ASSERT_TRUE(display->send("stop-present"));
  const auto stop = display->waitForDelivered("stop-present");
  ASSERT_TRUE(stop);
  EXPECT_EQ((*stop)["data"]["sessionId"], "moderated-session-7");
  EXPECT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::moderatorWait; }, 10s));
  EXPECT_NE(provider->channel(), nullptr) << "a moderated stop keeps the channel";

  auto ending = provider->presentEnd();  // the waiting screen's exit
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::idle; }, 10s));
  EXPECT_TRUE(display->waitForEvent([](const nlohmann::json& e) { return e["type"] == "appClosedChannel"; }));
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
  EXPECT_EQ(display->stop(), 0);
}

// The display refuses a wrong one-time password by closing the channel with
// authenticationError; the connect screen then shows the password as wrong.
TEST_F(DisplaySimulatorSession, AWrongPasswordIsRefusedAsAnInvalidOtp) {
  ASSERT_TRUE(startDisplay({}));
  auto ending = provider->presentEnd(false);
  provider->startConnect(kDisplayCode, QStringLiteral("OTP-9"));
  ASSERT_TRUE(waitUntil([&] { return provider->connectError().has_value(); }, 20s));
  EXPECT_EQ(*provider->connectError(), ChannelConnectError::invalidOtp);
  EXPECT_EQ(provider->viewState(), ViewState::idle);
  const auto refused = display->waitForEvent([](const nlohmann::json& e) { return e["type"] == "refused"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["code"], 3);
  EXPECT_TRUE(display->delivered().empty());
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << display->violationsText();
}

}  // namespace
