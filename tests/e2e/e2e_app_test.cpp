// The real lumora-sender, driven through its window as a person would (pointer and
// keyboard through the X server, by xdotool), against the simulated display and the SFU
// stand-in inside a network namespace of its own: the display code "7E" names
// 192.168.1.10, where the simulated display listens. What the program did is read from
// the display's records, the SFU's data channel, the screen and the program's log.
// Screenshots of every step go to the build tree (tests/e2e/shots).

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
      saveLog(log);
      if (HasFailure()) std::cerr << "---- lumora-sender's output ----\n" << log.toStdString() << "----\n";
      EXPECT_EQ(status, 0) << "the program must end normally on SIGTERM";
    }
    if (sfu) sfu->stop();
    if (display) display->stop();
  }

  // The program's output beside the screenshots.
  static void saveLog(const QString& log) {
    QDir().mkpath(QStringLiteral(LUMORA_E2E_SHOTS));
    QFile file(
        QDir(QStringLiteral(LUMORA_E2E_SHOTS))
            .filePath(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(log.toUtf8());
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
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << joined(display->violations());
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
        if (touches.size() >= 2) return true;
        spinFor(200ms);
        return false;
      },
      15s);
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

  const size_t beforeExit = display->events().size();
  ASSERT_TRUE(app->clickWidget("RemoteScreenTool"));
  ASSERT_TRUE(app->waitForVisible("PresentIdle", 15s)) << "the exit button returns to the connect screen";
  EXPECT_TRUE(waitForDisplayEvent("appClosedChannel", beforeExit));
  EXPECT_TRUE(sfu->waitForType("clientDisconnected", 10s)) << "the room's signalling is closed";
  shot("after-exit");
  EXPECT_EQ(display->violations(), std::vector<std::string>{}) << joined(display->violations());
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
    EXPECT_EQ(app->stop(), 0);
    app.reset();
  }
}
