// The role choice, the moderator's waiting screen and the presenting screens,
// driven through their real widgets against a real session controller. The
// presenting cases make a real screen-sharing call on the engine with a generated
// capture; the display is left out, so the call is set up but never answered.

#include <gtest/gtest.h>

#include <QAccessible>

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include "core/app_config.h"
#include "core/channel_provider.h"
#include "core/data_display_code.h"
#include "core/preferences.h"
#include "l10n/catalogue.h"
#include "l10n/pref_language_provider.h"
#include "present/support/connector_harness.h"
#include "support/event_loop.h"
#include "ui/demo_provider.h"
#include "ui/present/moderator_wait.h"
#include "ui/present/present_present_start.h"
#include "ui/tray_status.h"
#include "ui/present/present_select_role.h"
#include "ui/present/present_timer.h"
#include "ui/present/touch_back_button.h"
#include "ui/screens.h"
#include "ui/ui_context.h"
#include "ui/widgets/icon_text_button.h"
#include "ui/widgets/icons.h"

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;
using channel::ChannelMessageType;
using core::ViewState;
using present::PresentTimer;

class PresentScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The display code store is one object for the process. Each test points it at its own
    // temporary folder.
    core::DataDisplayCode::instance().initialize(dir.filePath("Documents"));
    l10n::S::load(l10n::LocaleId{QStringLiteral("en"), {}, {}});
    prefs = core::Preferences::openFile(dir.filePath("prefs.conf"));
    language = std::make_unique<l10n::PrefLanguageProvider>(*prefs, QStringLiteral("en"));

    core::ChannelProvider::Dependencies dependencies;
    dependencies.webrtcEngine.capture = capture;
    dependencies.webrtcEngine.createPeerConnection = [](const nlohmann::json& configuration) {
      return std::make_unique<webrtc::PeerConnection>(configuration);
    };
    channel = std::make_unique<core::ChannelProvider>(QStringLiteral("https://gw.test/instances"), dependencies);
    context = std::make_unique<UiContext>(config, *language, *channel, demo);
  }

  void TearDown() override {
    // The screen goes first because it works on the context and the controller. Only then is the
    // session ended, with the event loop running until the connector is gone, so that no call is
    // still being taken down when the members are destroyed.
    screen.reset();
    // An assertion that fails early in SetUp leaves the controller unmade, and TearDown still
    // runs.
    if (channel) {
      auto ending = channel->presentEnd(false);
      test::waitUntil([&] { return channel->webRTCConnector() == nullptr; }, 10s);
    }
  }

  // A display channel that is never opened: what the controller writes stays
  // numbered in its outgoing queue, and the display's messages are handed to the
  // controller's listener directly.
  void connectDisplay(bool moderated) {
    // Every call makes a new client with an empty outgoing queue, so a test that connects once per
    // case sees only that case's messages in sent().
    client = channel::DisplayChannelClient::create(QStringLiteral("client"), QUrl(QStringLiteral("wss://127.0.0.1:9")),
                                                   [](const QString&) { return channel::ConnectionPtr{}; });
    channel->setUpChannel(client, QStringLiteral("123-456-789"));
    auto status = std::make_shared<channel::DisplayStatusMessage>();
    status->status = channel::DisplayStatus{moderated};
    client->onChannelMessage(status);
    // No events run between handing over the status and these checks, so the controller must have
    // dealt with it at once. A failure here ends only this helper, not the test that called it.
    ASSERT_EQ(channel->viewState(), ViewState::selectRole);
    ASSERT_EQ(channel->moderator(), moderated);
  }

  std::vector<ChannelMessageType> sent() const {
    std::vector<ChannelMessageType> types;
    // Signalling is left out because its amount and timing depend on how far the call has got.
    // What remains is the ordered list of requests, which can be compared exactly.
    for (const auto& message : client->continuity().outgoing().messages())
      if (message->type != ChannelMessageType::presentSignal) types.push_back(message->type);
    return types;
  }

  // The controller's own presenting call, up to the presenting view.
  void startPresenting(webrtc::CaptureSource source) {
    auto starting = channel->presentStart(std::move(source));
    // The controller picks one of two presenting views by whether the session is moderated.
    // Waiting for the wrong one would run into the time limit.
    const ViewState presenting = channel->moderator() ? ViewState::moderatorStart : ViewState::presentStart;
    ASSERT_TRUE(test::waitUntil([&] { return channel->viewState() == presenting; }, 20s))
        << core::toString(channel->viewState());
    ASSERT_NE(channel->webRTCConnector(), nullptr);
  }

  template <typename Screen>
  Screen* show() {
    // The new screen is built before the old one is deleted. Pointers to the old screen or its
    // children are dead after this line.
    screen.reset(new Screen(*context));
    screen->resize(1280, 560);
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    // Keyboard focus only counts in an active window; without this, hasFocus() could be false for
    // the right widget.
    screen->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    return static_cast<Screen*>(screen.get());
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // missing widget is reported and null still comes back to the caller.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // The order of the members matters, as they are destroyed from last to first: the screen before
  // the context, the context before the controller and the language it refers to, the language
  // before the preferences, and the folder after all of them.
  QTemporaryDir dir;
  std::unique_ptr<core::Preferences> prefs;
  core::AppConfig config{core::ProductionConfig{QStringLiteral("https://gw.test/instances")}, QStringLiteral("1.0"),
                         QUrl(QStringLiteral("https://help.test/"))};
  std::unique_ptr<l10n::PrefLanguageProvider> language;
  std::shared_ptr<lumora::present::test::FakeCapture> capture = std::make_shared<lumora::present::test::FakeCapture>();
  std::unique_ptr<core::ChannelProvider> channel;
  DemoProvider demo;
  std::unique_ptr<UiContext> context;
  // Held here as well as by the controller, so a test can still read its state after the
  // controller has let it go.
  std::shared_ptr<channel::DisplayChannelClient> client;
  std::unique_ptr<QWidget> screen;
};

// ---- Role choice ------------------------------------------------------------

struct RoleCase {
  const char* name;
  bool moderated;
  const char* tile;
  // The view expected right after the input, with no waiting.
  ViewState view;
  core::JoinIntentType intent;
  // Requests expected in the outgoing queue, in this order. It is empty where the choice only
  // leads to the name view.
  std::vector<ChannelMessageType> sent;
};

TEST_F(PresentScreens, RoleChoiceByMouseAndKeyboard) {
  // Only sharing without a moderator writes to the display straight away. Its view stays at the
  // role choice because the next step waits for an answer that never comes here; the other three
  // go on to ask for a name.
  const RoleCase cases[] = {
      {"receive, not moderated",
       false,
       "roleReceiveTile",
       ViewState::moderatorName,
       core::JoinIntentType::remoteScreen,
       {}},
      {"receive, moderated", true, "roleReceiveTile", ViewState::moderatorName, core::JoinIntentType::remoteScreen, {}},
      {"share, moderated", true, "roleShareTile", ViewState::moderatorName, core::JoinIntentType::present, {}},
      {"share, not moderated",
       false,
       "roleShareTile",
       ViewState::selectRole,
       core::JoinIntentType::present,
       {ChannelMessageType::joinDisplay, ChannelMessageType::startPresent}},
  };
  enum class Input { mouse, enter, space };
  // Four cases with three kinds of input make twelve runs, each on a new connection and a new
  // screen.
  for (const RoleCase& c : cases) {
    for (Input input : {Input::mouse, Input::enter, Input::space}) {
      SCOPED_TRACE(testing::Message() << c.name << ", input " << int(input));
      connectDisplay(c.moderated);
      // The intent left by an earlier choice must not decide this one.
      channel->setJoinIntent(c.intent == core::JoinIntentType::present ? core::JoinIntentType::remoteScreen
                                                                       : core::JoinIntentType::present);
      // Made through the same function that picks a screen for a view, so the test also covers
      // that choice. With no parent given, the pointer here owns the widget.
      std::unique_ptr<QWidget> role(makeScreen(ViewState::selectRole, *context, nullptr));
      ASSERT_NE(dynamic_cast<present::PresentSelectRole*>(role.get()), nullptr);
      screen = std::move(role);
      screen->resize(800, 500);
      screen->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
      auto* tile = find<present::RoleTile>(c.tile);
      ASSERT_NE(tile, nullptr);
      if (input == Input::mouse) {
        // Anywhere on the tile counts, the text under the box too.
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(tile->width() / 2, tile->height() - 4));
      } else {
        tile->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tile, input == Input::enter ? Qt::Key_Return : Qt::Key_Space);
      }
      EXPECT_EQ(channel->viewState(), c.view) << core::toString(channel->viewState());
      EXPECT_EQ(channel->joinIntent(), c.intent);
      EXPECT_EQ(sent(), c.sent);
      // Removed before the next run connects again, so no old role screen is left to react to the
      // new session.
      screen.reset();
    }
  }
}

// The role screen acts once: a second click or key while the display has not yet
// answered the first (the view stays) must not ask the display again.
TEST_F(PresentScreens, TheRoleScreenActsOnlyOnce) {
  struct Case {
    const char* name;
    // The tile used for the second input, which may be the same one or the other.
    const char* second;
    bool byKey;
  };
  const Case cases[] = {{"share clicked twice", "roleShareTile", false},
                        {"share, then receive", "roleReceiveTile", false},
                        {"share, then Enter on share", "roleShareTile", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connectDisplay(false);
    screen.reset(makeScreen(ViewState::selectRole, *context, nullptr));
    screen->resize(800, 500);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    auto* share = find<present::RoleTile>("roleShareTile");
    auto* second = find<present::RoleTile>(c.second);
    ASSERT_TRUE(share && second);
    QTest::mouseClick(share, Qt::LeftButton);
    if (c.byKey) {
      second->setFocus(Qt::TabFocusReason);
      QTest::keyClick(second, Qt::Key_Return);
    } else {
      QTest::mouseClick(second, Qt::LeftButton);
    }
    // Exactly one pair of requests. A second share that was acted on would add to the list.
    EXPECT_EQ(sent(), (std::vector<ChannelMessageType>{ChannelMessageType::joinDisplay, ChannelMessageType::startPresent}));
    EXPECT_EQ(channel->viewState(), ViewState::selectRole);
    // For share followed by receive this is the telling check: had the second click counted, the
    // intent would now be remoteScreen.
    EXPECT_EQ(channel->joinIntent(), core::JoinIntentType::present);
    screen.reset();
  }
}

TEST_F(PresentScreens, RoleTilesSitSideBySideTenPixelsApartAndTabMovesBetweenThem) {
  connectDisplay(false);
  show<present::PresentSelectRole>();
  auto* receive = find<present::RoleTile>("roleReceiveTile");
  auto* share = find<present::RoleTile>("roleShareTile");
  ASSERT_TRUE(receive && share);
  // QRect::right() is the last pixel inside, one less than left plus width. A tile at 100 that is
  // 200 wide has its right at 299; a neighbour starting at 310 gives 310 - 299 - 1 = 10.
  EXPECT_EQ(share->geometry().left() - receive->geometry().right() - 1, 10);
  EXPECT_EQ(receive->geometry().top(), share->geometry().top());
  EXPECT_EQ(receive->text(), "Receive screen");
  EXPECT_EQ(share->text(), "Share screen");
  receive->setFocus(Qt::TabFocusReason);
  QTest::keyClick(receive, Qt::Key_Tab);
  EXPECT_TRUE(share->hasFocus());
}

// ---- Waiting for the moderator ---------------------------------------------

TEST_F(PresentScreens, ExitWhileWaitingEndsTheSession) {
  connectDisplay(true);
  channel->presentModeratorWaitPage();
  show<present::ModeratorWait>();
  EXPECT_EQ(find<QLabel>("moderatorWaitText")->text(), "Please wait while the moderator selects presenters...");
  auto* exit = find<QAbstractButton>("moderatorExitButton");
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->text(), "EXIT");
  EXPECT_EQ(exit->size(), QSize(300, 30));
  QTest::mouseClick(exit, Qt::LeftButton);
  // Ending the session takes a few turns of the event loop, so the idle view is waited for before
  // the channel is looked at.
  ASSERT_TRUE(test::waitUntil([&] { return channel->viewState() == ViewState::idle; }));
  EXPECT_EQ(channel->channel(), nullptr);
  // The controller has dropped its channel by now; the fixture's own pointer shows that it was
  // closed and not merely forgotten.
  EXPECT_EQ(client->state(), channel::ChannelState::closed);
}

// ---- Elapsed time -----------------------------------------------------------

TEST(PresentTimerCount, CountsOnlyWhileRunningAndCarriesIntoMinutesAndHours) {
  l10n::S::load(l10n::LocaleId{QStringLiteral("en"), {}, {}});
  bool running = true;
  // The timer asks this function on each tick, so changing the variable pauses and resumes the
  // count from outside.
  PresentTimer timer([&] { return running; });
  EXPECT_EQ(timer.timer()->interval(), 1000);
  EXPECT_TRUE(timer.timer()->isActive());
  EXPECT_EQ(timer.displayText(), "00 hr : 00 mins : 00 secs");

  // Ticks are made by hand. The real timer is active, but no events run in this test, so it adds
  // none of its own.
  for (int i = 0; i < 5; ++i) timer.tick();
  EXPECT_EQ(timer.displayText(), "00 hr : 00 mins : 05 secs");
  running = false;
  for (int i = 0; i < 10; ++i) timer.tick();
  // Ticks while paused are dropped and not made up later: 5 stays 5 after ten of them, and the
  // next running tick gives 6.
  EXPECT_EQ(timer.displayText(), "00 hr : 00 mins : 05 secs");
  running = true;
  timer.tick();
  EXPECT_EQ(timer.displayText(), "00 hr : 00 mins : 06 secs");

  // To 59:59, then one more second.
  for (int i = 6; i < 59 * 60 + 59; ++i) timer.tick();
  // The loop goes on from 6 up to 59 * 60 + 59 = 3599 seconds, the last value before both minutes
  // and seconds carry.
  EXPECT_EQ(timer.displayText(), "00 hr : 59 mins : 59 secs");
  timer.tick();
  EXPECT_EQ(timer.displayText(), "01 hr : 00 mins : 00 secs");

  // Hours keep growing past two digits; the others stay padded to two.
  for (int i = 3600; i < 100 * 3600 + 7; ++i) timer.tick();
  // 100 * 3600 + 7 = 360007 seconds, which is 100 hours, no minutes and 7 seconds.
  EXPECT_EQ(timer.displayText(), "100 hr : 00 mins : 07 secs");
  EXPECT_EQ(timer.hours(), 100);
  // The fixed width is a lower limit; a long text may ask for more.
  EXPECT_GE(timer.sizeHint().width(), PresentTimer::kWidth);
}

TEST(PresentTimerCount, TheOneSecondTimerDrivesTheCount) {
  PresentTimer timer([] { return true; });
  // The count goes up once per timeout and does not measure real time. At 10 ms, three counts need
  // about 30 ms instead of three seconds.
  timer.timer()->setInterval(10);
  ASSERT_TRUE(test::waitUntil([&] { return timer.seconds() >= 3; }));
}

// ---- Presenting screens -----------------------------------------------------

TEST_F(PresentScreens, PauseAndResumeReachTheDisplayAndStopTheCount) {
  connectDisplay(false);
  startPresenting({"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}});
  auto* page = show<present::PresentPresentStart>();
  EXPECT_EQ(find<QLabel>("presentTimeTitle")->text(), "Time elapsed");
  auto* pause = page->pauseButton();
  EXPECT_EQ(pause->text(), "Pause");
  EXPECT_EQ(pause->glyph(), icons::pausePresentation);
  auto* timer = page->presentTimer();
  for (int i = 0; i < 5; ++i) timer->tick();

  // Setting up the call has already written requests; only those after this point are compared.
  const auto before = sent().size();
  QTest::mouseClick(pause, Qt::LeftButton);
  EXPECT_FALSE(page->running());
  EXPECT_EQ(pause->text(), "Resume");
  EXPECT_EQ(pause->glyph(), icons::playArrow);
  for (int i = 0; i < 10; ++i) timer->tick();
  QTest::mouseClick(pause, Qt::LeftButton);
  EXPECT_TRUE(page->running());
  EXPECT_EQ(pause->text(), "Pause");
  timer->tick();
  // Five ticks before the pause and one after resuming make six. The ten in between leave no
  // trace.
  EXPECT_EQ(timer->displayText(), "00 hr : 00 mins : 06 secs");

  // sent() returns a new list each time, so it is kept once and both iterators below come from the
  // same one.
  const std::vector<ChannelMessageType> all = sent();
  EXPECT_EQ(std::vector<ChannelMessageType>(all.begin() + before, all.end()),
            (std::vector<ChannelMessageType>{ChannelMessageType::pausePresent, ChannelMessageType::resumePresent}));
}

// The presenter's keys: Space pauses and resumes from wherever the focus is on the screen,
// but flips the Touchback switch when that has the focus; Ctrl+Shift+S stops. The
// controls' tooltips name their keys.
TEST_F(PresentScreens, SpacePausesAndResumesAndCtrlShiftSStops) {
  connectDisplay(false);
  startPresenting({"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}});
  auto* page = show<present::PresentPresentStart>();
  page->activateWindow();
  EXPECT_EQ(page->pauseButton()->toolTip(), "Pause (Space)");
  EXPECT_EQ(page->stopButton()->toolTip(), "Stop presenting (Ctrl+Shift+S)");

  const auto before = sent().size();
  const struct {
    const char* what;
    QWidget* focus;
    bool runningAfter;
  } presses[] = {
      {"on Pause", page->pauseButton(), false},
      {"on Stop presenting", page->stopButton(), true},
      {"on the screen itself", page, false},
  };
  for (const auto& press : presses) {
    SCOPED_TRACE(press.what);
    press.focus->setFocus(Qt::TabFocusReason);
    QTest::keyClick(press.focus, Qt::Key_Space);
    EXPECT_EQ(page->running(), press.runningAfter);
  }
  EXPECT_EQ(page->pauseButton()->toolTip(), "Resume (Space)");
  QTest::keyClick(page->pauseButton(), Qt::Key_Space);
  ASSERT_TRUE(page->running());

  // On the Touchback switch Space is the switch's.
  auto* toggle = find<present::SwitchImageButton>("touchBackSwitch");
  ASSERT_NE(toggle, nullptr);
  toggle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_TRUE(channel->webRTCConnector()->touchBackEnabled);
  EXPECT_TRUE(page->running()) << "Space on the switch paused the presentation";

  const std::vector<ChannelMessageType> all = sent();
  EXPECT_EQ(std::vector<ChannelMessageType>(all.begin() + before, all.end()),
            (std::vector<ChannelMessageType>{ChannelMessageType::pausePresent, ChannelMessageType::resumePresent,
                                             ChannelMessageType::pausePresent, ChannelMessageType::resumePresent}));

  QTest::keyClick(page->pauseButton(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(sent().back(), ChannelMessageType::stopPresent);
  ASSERT_TRUE(test::waitUntil([&] { return channel->viewState() == ViewState::idle; }, 10s));
}

// The tray's menu is the presenting screen's controls: its Pause shows Resume on the
// screen and reaches the display, the screen's own Pause shows in the menu, its Touchback
// is the screen's switch, its Stop stops; its tooltip names the display and the time.
TEST_F(PresentScreens, TheTrayMenuAndThePresentingScreenStayInStep) {
  connectDisplay(false);
  startPresenting({"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}});
  auto* page = show<present::PresentPresentStart>();
  TrayStatus tray(*context, [&]() -> QWidget* { return screen.get(); }, nullptr);
  EXPECT_EQ(tray.state(), TrayStatus::State::presenting);
  EXPECT_TRUE(tray.pauseAction()->isVisible());
  EXPECT_TRUE(tray.touchBackAction()->isVisible()) << "the screen offers Touchback: so does the menu";
  EXPECT_FALSE(tray.leaveAction()->isVisible());
  EXPECT_EQ(tray.pauseAction()->text(), "Pause");
  EXPECT_TRUE(tray.toolTip().startsWith("Connected to 123-456-789\nPresenting · 00 hr : 00 mins : 00 secs"))
      << tray.toolTip().toStdString();

  const auto before = sent().size();
  tray.pauseAction()->trigger();
  EXPECT_FALSE(page->running());
  EXPECT_EQ(page->pauseButton()->text(), "Resume");
  EXPECT_EQ(tray.pauseAction()->text(), "Resume");
  EXPECT_EQ(tray.state(), TrayStatus::State::paused);
  EXPECT_TRUE(tray.toolTip().contains("Paused"));
  QTest::mouseClick(page->pauseButton(), Qt::LeftButton);  // the screen's own Resume
  tray.refresh();
  EXPECT_EQ(tray.pauseAction()->text(), "Pause");
  EXPECT_EQ(tray.state(), TrayStatus::State::presenting);

  tray.touchBackAction()->trigger();
  EXPECT_TRUE(channel->webRTCConnector()->touchBackEnabled);
  EXPECT_TRUE(page->touchBackButton()->value());
  EXPECT_TRUE(tray.touchBackAction()->isChecked());
  QTest::mouseClick(page->touchBackButton()->switchButton(), Qt::LeftButton);
  tray.refresh();
  EXPECT_FALSE(tray.touchBackAction()->isChecked());

  const std::vector<ChannelMessageType> all = sent();
  EXPECT_EQ(std::vector<ChannelMessageType>(all.begin() + before, all.end()),
            (std::vector<ChannelMessageType>{ChannelMessageType::pausePresent, ChannelMessageType::resumePresent}));

  l10n::S::load(l10n::LocaleId{QStringLiteral("de"), {}, {}});
  emit context->localeApplied();
  EXPECT_EQ(tray.pauseAction()->text(), "Pause");
  EXPECT_EQ(tray.stopAction()->text(), "Präsentation beenden");
  EXPECT_EQ(tray.showWindowAction()->text(), "Fenster anzeigen");
  l10n::S::load(l10n::LocaleId{QStringLiteral("en"), {}, {}});
  emit context->localeApplied();

  tray.stopAction()->trigger();
  EXPECT_EQ(sent().back(), ChannelMessageType::stopPresent);
  ASSERT_TRUE(test::waitUntil([&] { return channel->viewState() == ViewState::idle; }, 10s));
  tray.refresh();
  EXPECT_EQ(tray.state(), TrayStatus::State::hidden) << "no tray entry once the channel is gone";
}

struct TouchBackCase {
  const char* name;
  webrtc::CaptureSource source;
  // Whether the presenting screen should have the touchback row for this source.
  bool offered;
};

TEST_F(PresentScreens, TouchbackRowOnlyForTheWholeFirstScreen) {
  // The second and third cases each change one thing from the first: another id, or a window with
  // the same id "0". The row therefore depends on both the id and the kind.
  const TouchBackCase cases[] = {
      {"screen 0", {"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}}, true},
      {"screen 1", {"1", "Screen 2", webrtc::CaptureSourceKind::Screen, {}}, false},
      {"window", {"0", "Editor", webrtc::CaptureSourceKind::Window, {}}, false},
  };
  connectDisplay(false);
  for (const TouchBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    startPresenting(c.source);
    auto* page = show<present::PresentPresentStart>();
    EXPECT_EQ(page->touchBackButton() != nullptr, c.offered);
    // The button and its row must come and go together; an empty row without the button would be
    // wrong too.
    EXPECT_EQ(page->findChild<QWidget*>("touchBackRow") != nullptr, c.offered);
    // The screen is removed before its call is stopped.
    screen.reset();
    // As after the picker: the previous call is hung up before the next one.
    channel->presentStop();
    // Moves the view away from presenting. Otherwise the next startPresenting could find the old
    // view and return before its own call is up.
    channel->presentSelectScreenPage();
  }
}

TEST_F(PresentScreens, TouchbackSwitchSetsTheConnectorAndANewScreenStartsFromIt) {
  connectDisplay(true);
  startPresenting({"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}});
  lumora::present::WebRTCConnector* connector = channel->webRTCConnector();
  auto* page = show<present::ModeratorPresentStart>();
  ASSERT_NE(page->touchBackButton(), nullptr);
  auto* toggle = find<present::SwitchImageButton>("touchBackSwitch");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(page->touchBackButton()->value());
  EXPECT_TRUE(toggle->picture().endsWith("ic_activate_off.svg"));

  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(connector->touchBackEnabled);
  EXPECT_TRUE(toggle->picture().endsWith("ic_activate_on.svg"));

  // The page makes a new screen on every notification: it starts from the connector's value.
  auto* again = show<present::ModeratorPresentStart>();
  ASSERT_NE(again->touchBackButton(), nullptr);
  EXPECT_TRUE(again->touchBackButton()->value());
  toggle = find<present::SwitchImageButton>("touchBackSwitch");
  toggle->setFocus(Qt::TabFocusReason);
  QTest::keyClick(toggle, Qt::Key_Space);
  EXPECT_FALSE(connector->touchBackEnabled);
  EXPECT_FALSE(again->touchBackButton()->value());
  EXPECT_TRUE(toggle->picture().endsWith("ic_activate_off.svg"));

  // A screen reader's Toggle action (no click) switches it as well, once each time.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
  ASSERT_TRUE(accessible && accessible->actionInterface());
  accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(connector->touchBackEnabled);
  EXPECT_TRUE(again->touchBackButton()->value());
  EXPECT_TRUE(accessible->state().checked);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(connector->touchBackEnabled);
  EXPECT_FALSE(accessible->state().checked);
}

struct StopCase {
  const char* name;
  bool moderated;
  // The view once stopping is complete: the start view, or the wait for the moderator's next
  // choice.
  ViewState after;
  // Whether the connection to the display outlives the stop.
  bool channelOpen;
};

TEST_F(PresentScreens, StopOnTheBasicAndTheModeratedScreen) {
  // Stopping a basic session ends it and closes the channel. In a moderated one only the
  // presentation ends, and the channel stays for another turn.
  const StopCase cases[] = {
      {"basic", false, ViewState::idle, false},
      {"moderated", true, ViewState::moderatorWait, true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    connectDisplay(c.moderated);
    startPresenting({"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}});
    std::unique_ptr<QWidget> page(makeScreen(channel->viewState(), *context, nullptr));
    auto* presenting = dynamic_cast<present::PresentStartScreen*>(page.get());
    ASSERT_NE(presenting, nullptr);
    // The moderated session must get its own kind of screen, and the basic one must not.
    EXPECT_EQ(dynamic_cast<present::ModeratorPresentStart*>(page.get()) != nullptr, c.moderated);
    screen = std::move(page);
    screen->show();
    QTest::mouseClick(presenting->stopButton(), Qt::LeftButton);
    // Read directly after the click: the request is written at once, while the change of view
    // below has to be waited for.
    EXPECT_EQ(sent().back(), ChannelMessageType::stopPresent);
    ASSERT_TRUE(test::waitUntil([&] { return channel->viewState() == c.after; }, 10s))
        << core::toString(channel->viewState());
    EXPECT_EQ(channel->channel() != nullptr, c.channelOpen);
    EXPECT_EQ(client->state() != channel::ChannelState::closed, c.channelOpen);
    // Only the stop that closes the channel is expected to take the connector down by itself.
    if (!c.channelOpen) {
      EXPECT_TRUE(test::waitUntil([&] { return channel->webRTCConnector() == nullptr; }, 10s));
    }
    screen.reset();
    // Ends what the moderated case leaves open, so each case starts with no connector.
    auto ending = channel->presentEnd(false);
    ASSERT_TRUE(test::waitUntil([&] { return channel->webRTCConnector() == nullptr; }, 10s));
  }
}

TEST_F(PresentScreens, PresentingTextsFollowTheLanguage) {
  connectDisplay(false);
  startPresenting({"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}});
  auto* page = show<present::PresentPresentStart>();
  // Paused first, so the button shows its second text. The new language must translate that one
  // and not fall back to the text for pausing.
  QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
  l10n::S::load(l10n::LocaleId{QStringLiteral("de"), {}, {}});
  // Loading the catalogue does not touch the widgets; they take their new texts on this signal.
  emit context->localeApplied();
  EXPECT_EQ(find<QLabel>("presentTimeTitle")->text(), "Vergangene Zeit");
  EXPECT_EQ(page->pauseButton()->text(), "Fortsetzen");
  EXPECT_EQ(page->stopButton()->text(), "Präsentation beenden");
  EXPECT_EQ(page->presentTimer()->displayText(), "00 Std : 00 Min : 00 Sek");
  // The longer texts get their room once the layout has run: nothing is cut.
  for (QWidget* control : {static_cast<QWidget*>(page->pauseButton()), static_cast<QWidget*>(page->stopButton()),
                           static_cast<QWidget*>(page->presentTimer())})
    EXPECT_TRUE(test::waitUntil([&] { return control->width() >= control->sizeHint().width(); }))
        << control->objectName().toStdString() << " " << control->width() << " < " << control->sizeHint().width();
  // The catalogue is shared by the process, so the language is put back for whatever runs next.
  l10n::S::load(l10n::LocaleId{QStringLiteral("en"), {}, {}});
}

// ---- Demo mode --------------------------------------------------------------

TEST_F(PresentScreens, DemoRoleChoiceLeadsToTheDemoScreens) {
  struct {
    const char* tile;
    DemoViewState view;
  } const cases[] = {{"roleReceiveTile", DemoViewState::remoteScreen}, {"roleShareTile", DemoViewState::presentStart}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tile);
    demo.demoActive = true;
    demo.setViewState(DemoViewState::selectRole);
    screen.reset(makeDemoScreen(DemoViewState::selectRole, *context, nullptr));
    ASSERT_NE(dynamic_cast<present::PresentSelectRoleDemo*>(screen.get()), nullptr);
    screen->show();
    // Set up after the demo view was chosen, so that only changes caused by the click are counted.
    // Exactly one is expected.
    QSignalSpy changes(&demo, &DemoProvider::changed);
    QTest::mouseClick(find<QWidget>(c.tile), Qt::LeftButton);
    EXPECT_EQ(demo.demoView(), c.view);
    EXPECT_TRUE(demo.demoActive);
    EXPECT_EQ(changes.count(), 1);
    // No display is connected here; the choice in the demo must leave the real controller where it
    // was.
    EXPECT_EQ(channel->viewState(), ViewState::idle);
  }
}

TEST_F(PresentScreens, DemoPresentingPausesItsOwnCountAndStopLeavesDemoMode) {
  // A real session is connected on purpose. Without one there would be no queue in which a stray
  // message from the demo could show up.
  connectDisplay(false);
  const auto before = sent().size();
  demo.demoActive = true;
  demo.setViewState(DemoViewState::presentStart);
  screen.reset(makeDemoScreen(DemoViewState::presentStart, *context, nullptr));
  auto* page = dynamic_cast<present::PresentPresentStartDemo*>(screen.get());
  ASSERT_NE(page, nullptr);
  screen->show();
  EXPECT_EQ(page->findChild<QWidget*>("touchBackRow"), nullptr);
  auto* timer = page->presentTimer();
  timer->tick();
  QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
  EXPECT_FALSE(page->running());
  EXPECT_EQ(page->pauseButton()->text(), "Resume");
  timer->tick();
  timer->tick();
  // One tick before the pause counts and the two during it do not. The tick after resuming then
  // brings the count to 2.
  EXPECT_EQ(timer->seconds(), 1);
  QTest::mouseClick(page->pauseButton(), Qt::LeftButton);
  timer->tick();
  EXPECT_EQ(timer->seconds(), 2);
  EXPECT_EQ(sent().size(), before) << "the demo must not talk to a display";

  QTest::mouseClick(page->stopButton(), Qt::LeftButton);
  EXPECT_FALSE(demo.demoActive);
  EXPECT_EQ(demo.demoView(), DemoViewState::off);
  // Stop only leaves the demo. The real session stays at the role choice with its channel, so the
  // user can go on from there.
  EXPECT_EQ(channel->viewState(), ViewState::selectRole);
  EXPECT_NE(channel->channel(), nullptr);
}

}  // namespace
}  // namespace lumora::ui
