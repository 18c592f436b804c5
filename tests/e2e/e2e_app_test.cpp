// The real lumora-sender, driven through its window as a person would (pointer and
// keyboard through the X server, by xdotool), against the simulated display and the SFU
// stand-in inside a network namespace of its own: the display code "7E" names
// 192.168.1.10, where the simulated display listens. What the program did is read from
// the display's records, the SFU's data channel, the screen and the program's log.
// Screenshots of every step go to the build tree (tests/e2e/shots).

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkInterface>

#include <set>

#include "e2e/app_driver.h"
#include "peers/cpp/display_simulator.h"
#include "peers/cpp/sfu_peer_client.h"
#include "present/event.pb.h"
#include "support/event_loop.h"

using namespace lumora;
using lumora::test::AppDriver;
using lumora::test::DisplaySimulator;
using lumora::test::PointerWatch;
using lumora::test::SfuPeer;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using lumora::test::WidgetInfo;
using namespace std::chrono_literals;

namespace {

const QString kDisplayCode = QStringLiteral("7E");
// The connect screen takes four digits.
const std::string kPassword = "4711";

bool insidePrivateNamespace() {
  std::set<QString> names;
  for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) names.insert(interface.name());
  return names == std::set<QString>{QStringLiteral("lo"), QStringLiteral("v0"), QStringLiteral("v1")};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

int frameIndex(const std::vector<nlohmann::json>& frames, const std::string& action) {
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].is_object() && frames[i].value("action", "") == action) return int(i);
  return -1;
}

// A touch as the display sends it on "pc-dc".
QByteArray touchMessage(remoting::protocol::TouchEvent::TouchEventType type, int id, float x, float y) {
  remoting::protocol::EventMessage message;
  auto* touch = message.mutable_touchevent();
  touch->set_eventtype(type);
  auto* point = touch->add_touchpoints();
  point->set_id(unsigned(id));
  point->set_x(x);
  point->set_y(y);
  const std::string bytes = message.SerializeAsString();
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(insidePrivateNamespace()) << "run through scripts/netns-run.sh (ctest does)"; }

  void TearDown() override {
    if (app) {
      const int status = app->stop();
      const QString log = app->log();
      if (HasFailure()) std::cerr << "---- lumora-sender's output ----\n" << log.toStdString() << "----\n";
      EXPECT_EQ(status, 0) << "the program must end normally on SIGTERM";
    }
    if (sfu) sfu->stop();
    if (display) display->stop();
  }

  bool startDisplay(DisplaySimulator::Options options) {
    options.password = kPassword;
    display = std::make_unique<DisplaySimulator>(std::move(options));
    if (display->start()) return true;
    ADD_FAILURE() << display->errorString().toStdString();
    return false;
  }

  bool startApp() {
    app = std::make_unique<AppDriver>();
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
    if (!app->clickWidget("displayCodeField/edit")) return ::testing::AssertionFailure() << "no display-code field";
    if (!app->type(code)) return ::testing::AssertionFailure() << "typing failed";
    // The click opened the history list over the window; Enter goes on to the password.
    if (!app->key("Return")) return ::testing::AssertionFailure() << "pressing Enter failed";
    if (!app->type(password)) return ::testing::AssertionFailure() << "typing failed";
    const auto typed = app->find("displayCodeField/edit");
    if (typed.empty() || typed[0].text != code)
      return ::testing::AssertionFailure() << "the display-code field shows "
                                           << (typed.empty() ? "nothing" : typed[0].text.value_or("").toStdString());
    shot("connect-filled");
    if (!app->clickWidget("PresentIdle/nextButton", 5s))
      return ::testing::AssertionFailure() << "Next is not enabled after a code and four digits";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult connectToDisplay() {
    if (auto typed = typeCodeAndPassword(kDisplayCode, QString::fromStdString(kPassword)); !typed) return typed;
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

  std::optional<nlohmann::json> waitForDisplayEvent(const std::string& type, size_t from = 0) {
    return display->waitForEvent([&](const nlohmann::json& e) { return e.value("type", "") == type; }, 20s, from);
  }

  std::unique_ptr<DisplaySimulator> display;
  std::unique_ptr<SfuPeer> sfu;
  std::unique_ptr<AppDriver> app;
  QImage screen;
};

}  // namespace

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
  const int stop = frameIndex(frames, "stop-present");
  const int closed = frameIndex(frames, "channel-closed");
  ASSERT_GE(stop, 0);
  ASSERT_GE(closed, 0);
  EXPECT_LT(stop, closed);
  EXPECT_EQ(frames[size_t(closed)]["data"]["reason"]["code"], 0);
  std::vector<std::string> actions = display->deliveredActions();
  std::erase(actions, "present-signal");
  EXPECT_EQ(actions, (std::vector<std::string>{"join-display", "start-present", "pause-present", "resume-present",
                                               "stop-present"}));
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << joined(display->violations());

  ASSERT_TRUE(app->waitForVisible("PresentIdle", 10s)) << "the connect screen is not back";
  shot("connect-again");
  // The code is in the history: a click on the code field lists it.
  ASSERT_TRUE(app->clickWidget("displayCodeField/edit"));
  const auto row = app->waitForVisible("historyList/historyRow", 5s);
  ASSERT_TRUE(row) << "no history list";
  EXPECT_EQ(row->accessibleName, kDisplayCode);
  EXPECT_EQ(app->find("historyList/historyRow").size(), 1u);
  shot("history");
  EXPECT_FALSE(app->log().contains("not loaded")) << "the touch-injection plug-in must load";
}
