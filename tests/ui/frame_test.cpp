// The page frame as a user meets it: the real window, start-up and state
// holders, driven through the controller's operations and QTest input.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "channel/display_channel_client.h"
#include "core/channel_provider.h"
#include "core/preferences.h"
#include "core/startup.h"
#include "l10n/catalogue.h"
#include "l10n/pref_language_provider.h"
#include "support/event_loop.h"
#include "ui/demo_provider.h"
#include "ui/home.h"
#include "ui/main_window.h"
#include "ui/my_app.h"
#include "ui/select/connection_timer.h"
#include "ui/select/select_screen_dialog.h"
#include "ui/settings/settings.h"
#include "ui/toast.h"
#include "ui/ui_context.h"

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;
using core::ViewState;

// Name of a dynamic property used to tell one screen object from its successor. An address is not
// enough, since a new widget can be given the memory of a deleted one; a new screen does not carry
// the mark.
const char* const kMark = "lumoraFrameTestMark";

// Starts the application's real window and start-up code on a temporary preferences file. The
// accessors go through window, so they can be used while it exists, which the closing test has to
// keep in mind when it destroys the window itself.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    QCoreApplication::setApplicationVersion("9.8.7-test");
    preferences = core::Preferences::openFile(dir.filePath("prefs.conf"));
    // English whatever the machine's locale, so expected texts are known.
    preferences->setString("app_language", "English");
    // The window takes the preferences by reference, so they must exist first and outlive it. The
    // version and the language are set before this point, so start-up already finds them.
    window = std::make_unique<MainWindow>(*preferences);
    core::commonEntry({"https://gw.test/instances"}, QUrl("https://help.test/kb/en_US/display"), *preferences,
                      {dir.filePath("Docs")}, *window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The opener is shared by all settings pages, not owned by one window, so it is kept here to
    // be put back in TearDown.
    savedOpener = Settings::urlOpener();
  }

  void TearDown() override {
    // Tests install an opener that refers to one of their local lists. Leaving it in place would
    // keep a reference to a list that no longer exists.
    Settings::setUrlOpener(savedOpener);
    // The window goes while the preferences it refers to are still there, and the short spin then
    // handles events its destruction has queued. Resetting is harmless when a test has already
    // destroyed the window.
    window.reset();
    test::spinFor(0ms);
  }

  UiContext& context() { return window->root()->context(); }
  core::ChannelProvider& channel() { return context().channel; }
  Home& home() { return window->root()->home(); }
  // Null when the current state has no screen to show; several tests treat that as a reason to
  // pass over a case.
  QWidget* screen() { return home().currentScreen(); }

  template <typename T = QWidget>
  T* child(const char* name) {
    // Matches both the object name and the type T. A widget with the right name but another type
    // gives null, just as a missing one does.
    return window->findChild<T*>(QString::fromLatin1(name));
  }

  // What the main loop does after each event; replaced screens go this way.
  static void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Used in pairs: mark a screen, do something, then ask isMarked about the screen now shown.
  // Marked means it was kept, unmarked means it was replaced. A null screen counts as unmarked.
  static void mark(QWidget* widget) { widget->setProperty(kMark, true); }
  static bool isMarked(const QWidget* widget) { return widget && widget->property(kMark).toBool(); }

  // A channel to a display that is never dialled: what is sent stays queued in
  // its continuity layer, and closing it is visible in its state.
  std::shared_ptr<channel::DisplayChannelClient> attachIdleChannel() {
    // The factory returns a null connection, so no socket is opened whatever the address says. The
    // shared pointer returned lets the test read the client's state and queue after the controller
    // has let go of it.
    auto client = channel::DisplayChannelClient::create("client-1", QUrl("wss://127.0.0.1:1"),
                                                        [](const QString&) { return channel::ConnectionPtr(); });
    channel().setUpChannel(client, "517-284-930-61");
    return client;
  }

  // Counts the messages of one type waiting in the client's outgoing queue. As nothing is
  // connected they stay there, so the number tells how often something was sent.
  static int queued(const channel::DisplayChannelClient& client, channel::ChannelMessageType type) {
    const auto& messages = client.continuity().outgoing().messages();
    return static_cast<int>(
        std::count_if(messages.begin(), messages.end(), [type](const auto& m) { return m->type == type; }));
  }

  // Declaration order matters, as members are destroyed in reverse: the window goes first, then
  // the preferences it refers to, then the directory that holds their file.
  QTemporaryDir dir;
  std::unique_ptr<core::Preferences> preferences;
  std::unique_ptr<MainWindow> window;
  Settings::UrlOpener savedOpener;
};

// ---- Screen choice -------------------------------------------------------

TEST_F(Frame, ShowsTheTitleAndBottomBarsAtTheirCorners) {
  auto* title = child<TitleBar>("TitleBar");
  auto* bottom = child<BottomBar>("BottomBar");
  ASSERT_NE(title, nullptr);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(title->pos(), QPoint(30, 30));
  EXPECT_EQ(child("TitleBarLogo")->height(), 46);
  EXPECT_EQ(child<QLabel>("TitleBarName")->text(), "Lumora");
  EXPECT_EQ(child("BottomBarLogo")->width(), 150);
  EXPECT_EQ(bottom->geometry().left(), 30);
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so 1 is
  // added to get the edge. The bar ends 30 pixels above the lower border.
  EXPECT_EQ(bottom->geometry().bottom() + 1, home().height() - 30);
}

struct ScreenCase {
  ViewState state;
  const char* objectName;
};

TEST_F(Frame, ShowsTheScreenOfTheViewStateCentred) {
  for (const ScreenCase& c :
       {ScreenCase{ViewState::settings, "Settings"}, ScreenCase{ViewState::language, "Language"}}) {
    SCOPED_TRACE(c.objectName);
    channel().setViewState(c.state);
    QWidget* shown = screen();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->objectName(), c.objectName);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->parentWidget(), &home());
    EXPECT_EQ(shown->size(), QSize(300, 420));
    // A difference of up to two pixels is accepted, since halving odd sizes rounds.
    EXPECT_LE((shown->geometry().center() - home().rect().center()).manhattanLength(), 2);
    // The previous screen goes once the event loop has run.
    runDeferredDeletes();
    // A replaced screen stays a child until its deferred delete has run, so without that step the
    // count would be 4 after the second state.
    EXPECT_EQ(home().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 3)
        << "title bar, bottom bar and one screen";
  }
}

// Which screens start over on a notification and which keep their state. Rows
// whose screen is not part of this build show nothing and are passed over.
TEST_F(Frame, RenewsOnlyTheConnectAndPresentingScreensOnANotification) {
  // fresh tells whether a further notification in the same state has to build a new screen, or
  // must leave the present one alone.
  struct Case {
    ViewState state;
    bool fresh;
  };
  const Case cases[] = {
      {ViewState::idle, true},           {ViewState::selectScreen, false},  {ViewState::presentStart, true},
      {ViewState::selectRole, false},    {ViewState::remoteScreen, false},  {ViewState::moderatorName, false},
      {ViewState::moderatorWait, false}, {ViewState::moderatorStart, true}, {ViewState::settings, false},
      {ViewState::language, false},
  };
  int checked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(core::toString(c.state)));
    channel().setViewState(c.state);
    QWidget* first = screen();
    if (!first) continue;
    mark(first);
    // A QPointer turns null when its object is deleted, so it can be asked about the old screen
    // safely even if that screen has been replaced.
    QPointer<QWidget> old(first);
    // Two kinds of notification are tried: the same view state set again, and a connect error that
    // leaves the view state as it is.
    channel().setViewState(c.state);  // the same state, notified again
    channel().setChannelConnectError(core::ChannelConnectError::networkError);
    ASSERT_NE(screen(), nullptr);
    EXPECT_EQ(!isMarked(screen()), c.fresh);
    runDeferredDeletes();
    EXPECT_EQ(old.isNull(), c.fresh) << "a replaced screen is deleted, a kept one is not";
    // Clears the error so that it does not carry over into the next row.
    channel().resetMessage();
    ++checked;
  }
  // Rows without a screen are passed over, so this keeps the test from succeeding with nothing
  // checked.
  EXPECT_GE(checked, 2) << "at least the settings and language pages exist";
}

TEST_F(Frame, AScreenLastsOnlyWhileItsViewStateLasts) {
  channel().presentSettingPage();
  mark(screen());
  channel().presentLanguagePage();
  EXPECT_FALSE(isMarked(screen()));
  channel().presentSettingPage();
  ASSERT_NE(screen(), nullptr);
  EXPECT_EQ(screen()->objectName(), "Settings");
  EXPECT_FALSE(isMarked(screen())) << "coming back makes a new settings page";
}

TEST_F(Frame, TheIdleStateShowsAFreshConnectScreenOnEveryNotification) {
  channel().presentMainPage();
  QWidget* first = screen();
  if (!first) GTEST_SKIP() << "this build has no connect screen yet";
  mark(first);
  channel().setChannelConnectError(core::ChannelConnectError::invalidOtp);
  ASSERT_NE(screen(), nullptr);
  EXPECT_FALSE(isMarked(screen()));
}

TEST_F(Frame, TheRemoteScreenFillsTheWindowAboveTheBars) {
  channel().presentRemoteScreenPage();
  QWidget* shown = screen();
  if (!shown) GTEST_SKIP() << "this build has no remote screen view yet";
  test::spinFor(10ms);
  EXPECT_EQ(shown->geometry(), home().rect());
  // Qt keeps sibling widgets in stacking order in the parent's child list, so a later index means
  // drawn on top.
  const auto children = home().children();
  EXPECT_GT(children.indexOf(shown), children.indexOf(child<TitleBar>("TitleBar")));
  EXPECT_GT(children.indexOf(shown), children.indexOf(child<BottomBar>("BottomBar")));
}

// ---- Demo mode -------------------------------------------------------------

TEST_F(Frame, DemoModeReplacesTheRealScreensUntilItIsLeft) {
  channel().presentSettingPage();
  QPointer<QWidget> settings(screen());
  ASSERT_FALSE(settings.isNull());

  for (DemoViewState view : {DemoViewState::selectRole, DemoViewState::presentStart, DemoViewState::remoteScreen}) {
    // The flag is set before the view, so whatever reacts to setViewState already finds demo mode
    // on. Leaving demo mode at the end of the test keeps the same order.
    context().demo.demoActive = true;
    context().demo.setViewState(view);
    runDeferredDeletes();
    EXPECT_TRUE(settings.isNull()) << "the real screen goes while demo screens show";
    if (QWidget* shown = screen()) {
      EXPECT_NE(shown->objectName(), "Settings");
    }
  }

  // The controller's notifications do not bring real screens back meanwhile.
  context().demo.setViewState(DemoViewState::selectRole);
  QWidget* demoScreen = screen();
  if (demoScreen) mark(demoScreen);
  channel().presentLanguagePage();
  // Also holds when the demo view has no screen here: then both sides are null, and a language
  // page appearing would fail the check.
  EXPECT_EQ(screen(), demoScreen);
  if (demoScreen) {
    EXPECT_TRUE(isMarked(screen())) << "a demo screen lasts while its demo view lasts";
  }
  EXPECT_EQ(channel().viewState(), ViewState::language) << "demo mode leaves the view state alone";

  context().demo.demoActive = false;
  context().demo.setViewState(DemoViewState::off);
  ASSERT_NE(screen(), nullptr);
  // The language page was asked for while demo mode hid it, so that page appears now and not the
  // settings page shown before the demo.
  EXPECT_EQ(screen()->objectName(), "Language");
}

// ---- Toasts ----------------------------------------------------------------

TEST_F(Frame, AToastShowsItsTextOverTheWindowForThreeSeconds) {
  channel().presentSettingPage();
  Toast::makeToast("Unstable network connection.");
  // Shown at once: the call does not wait for anything.
  auto bubbles = window->root()->toastHost().bubbles();
  ASSERT_EQ(bubbles.size(), 1u);
  QLabel* bubble = bubbles.front();
  EXPECT_EQ(bubble->text(), "Unstable network connection.");
  test::spinFor(50ms);
  EXPECT_TRUE(bubble->isVisible());
  const QPoint centre = bubble->mapTo(window.get(), bubble->rect().center());
  EXPECT_LE(std::abs(centre.x() - window->width() / 2), 2);
  EXPECT_LE(std::abs(centre.y() - window->height() / 2), 2);

  const QImage shot = window->grab().toImage();
  // Samples a point 4 pixels below the bubble's top edge, above the text. The position is
  // multiplied by the pixel ratio because pixelColor counts the image's own pixels.
  const QColor background =
      shot.pixelColor(QPoint(centre.x(), bubble->mapTo(window.get(), QPoint(0, 4)).y()) * window->devicePixelRatio());
  // In a grey the red and blue parts are nearly equal, and the next check rules out black.
  EXPECT_NEAR(background.red(), background.blue(), 12) << "a grey bubble over the page, not hidden below the screen";
  EXPECT_GT(background.red(), 50);

  test::spinFor(2s);
  EXPECT_EQ(window->root()->toastHost().bubbles().size(), 1u) << "still readable two seconds later";
  // Together with the 2 seconds before, the bubble has to outlast about 2 seconds and be gone by
  // about 5, which leaves room around the intended three on a slow machine.
  EXPECT_TRUE(test::waitUntil([&] { return window->root()->toastHost().bubbles().empty(); }, 3s));
  // The host drops the bubble from its list first; the label itself goes with the deferred
  // deletes, so it is looked for after them.
  runDeferredDeletes();
  EXPECT_TRUE(window->findChildren<QLabel*>("toast").isEmpty());
}

TEST_F(Frame, SeveralToastsStackWithoutCoveringEachOther) {
  // The controller's toasts arrive through its hook, set by the application root.
  ASSERT_TRUE(channel().makeToast);
  channel().makeToast(l10n::S::current().toast_maximum_split_screen());
  Toast::makeToast("Unstable network connection.");
  // Three repeats are too long for one line, so the bubble has to wrap and grow. This is the case
  // in which stacking by a fixed height would make bubbles overlap.
  Toast::makeToast(QString("A long notice that needs more room than one line of a toast bubble offers, ").repeated(3));
  test::spinFor(50ms);
  const auto bubbles = window->root()->toastHost().bubbles();
  ASSERT_EQ(bubbles.size(), 3u);
  EXPECT_EQ(bubbles[0]->text(), "Has reached maximum split screen amount.");
  for (std::size_t i = 0; i < bubbles.size(); ++i) {
    const QRect a = bubbles[i]->geometry();
    EXPECT_TRUE(bubbles[i]->isVisible());
    EXPECT_TRUE(window->rect().contains(QRect(bubbles[i]->mapTo(window.get(), QPoint(0, 0)), a.size())));
    EXPECT_GE(a.height(), bubbles[i]->heightForWidth(a.width())) << "the whole text fits its bubble";
    // Starting at i + 1 compares each pair once, with the older bubble as a. The bubbles are
    // listed oldest first, so a must lie higher.
    for (std::size_t j = i + 1; j < bubbles.size(); ++j) {
      EXPECT_FALSE(a.intersects(bubbles[j]->geometry())) << i << " and " << j;
      EXPECT_LT(a.top(), bubbles[j]->geometry().top()) << "oldest on top";
    }
  }
}

// ---- Closing the window ----------------------------------------------------

// Notes what the session looked like when the window went away.
class HideWatcher : public QObject {
 public:
  // Runs while the hide event is being delivered, the moment at which the session must already
  // have ended. Looking after the wait would not show which of the two came first.
  std::function<void()> onHide;

 protected:
  // Returning false passes the event on, so the window behaves as it would without the watcher.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide && onHide) onHide();
    return false;
  }
};

TEST_F(Frame, ClosingStopsPresentingAndEndsTheSessionBeforeTheWindowCloses) {
  for (bool inDemo : {false, true}) {
    SCOPED_TRACE(inDemo ? "in demo mode" : "on a screen");
    // The first round destroys the window, so the second builds a new one for demo mode.
    if (!window) SetUp();
    auto client = attachIdleChannel();
    if (inDemo) {
      context().demo.demoActive = true;
      context().demo.setViewState(DemoViewState::presentStart);
    }
    bool hidden = false;
    bool endedWhenHidden = false;
    HideWatcher watcher;
    watcher.onHide = [&] {
      hidden = true;
      // The client is held by the test as well, so its state can be read even though the
      // controller has already released the channel.
      endedWhenHidden = !channel().channel() && client->state() == channel::ChannelState::closed;
    };
    window->installEventFilter(&watcher);

    // close() returns false because the request is refused for now. The window closes by itself
    // once the session has ended, which is why hiding is awaited further down.
    EXPECT_FALSE(window->close()) << "the first request only starts the ending";
    window->close();  // a second request must not start the ending again
    ASSERT_TRUE(test::waitUntil([&] { return hidden; }));
    EXPECT_TRUE(endedWhenHidden) << "presentEnd completed before the window closed";
    // presentStop ran while the channel was still held: its stop-present is queued, once.
    EXPECT_EQ(queued(*client, channel::ChannelMessageType::stopPresent), 1);
    EXPECT_EQ(client->state(), channel::ChannelState::closed);
    EXPECT_EQ(channel().viewState(), ViewState::idle) << "presentEnd(false) does not navigate";
    // The callback reaches into the window's context, so it is detached before the window is
    // destroyed.
    window->removeEventFilter(&watcher);
    window.reset();
  }
}

TEST_F(Frame, ClosingWithNothingToEndStillCloses) {
  // Even without a session the first request is refused and the closing follows through the event
  // loop.
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(test::waitUntil([&] { return !window->isVisible(); }));
}

TEST_F(Frame, ClosingTheStackedDialogsRejectsTheModalOnes) {
  auto* dialog = new QDialog(window.get());
  dialog->setModal(true);
  dialog->show();
  QPointer<QDialog> modal(dialog);
  bool rejected = false;
  QObject::connect(dialog, &QDialog::rejected, [&] { rejected = true; });
  ASSERT_TRUE(channel().closeStackedPages);
  channel().closeStackedPages();
  EXPECT_TRUE(rejected);
  EXPECT_FALSE(dialog->isVisible());
}

// The screen picker as the app opens it belongs to its session: whatever ends the
// session or moves the view on closes it at once, without acting as a cancel (which
// would stop and end again, over what the user is shown now).
TEST_F(Frame, ThePickerClosesWithItsSessionAndActsOnNothing) {
  // The four ways in which a session ends or moves on without the user touching the picker. Three
  // lead to the idle view; a stop from the moderator leads back to waiting.
  enum class Ending { channelClosed, presentRejected, joinRejected, moderatedStop };
  struct Case {
    const char* name;
    Ending ending;
    bool moderated;
    ViewState view;
  };
  const Case cases[] = {
      {"the display closes the channel", Ending::channelClosed, false, ViewState::idle},
      {"present-rejected", Ending::presentRejected, false, ViewState::idle},
      {"join-display-rejected", Ending::joinRejected, true, ViewState::idle},
      {"stop-present from the moderator", Ending::moderatedStop, true, ViewState::moderatorWait},
  };
  // Parses a frame and hands it straight to the client, as if it had come from the display, so no
  // server is needed.
  auto receive = [](channel::DisplayChannelClient& client, const char* frame) {
    client.onChannelMessage(channel::ChannelMessage::parse(channel::Json::parse(frame)));
  };
  // Counts visible pickers, since a closed one may still be a child of the window until it is
  // deleted.
  auto pickers = [this] {
    int open = 0;
    for (auto* d : window->findChildren<SelectScreenDialog*>())
      if (d->isVisible()) ++open;
    return open;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = attachIdleChannel();
    // The display says first whether it is moderated, then the intent is set, then the present is
    // accepted. This order brings the session to the point where the picker opens.
    receive(*client, c.moderated ? R"({"action":"display-status","data":{"status":{"moderator":true}}})"
                                 : R"({"action":"display-status","data":{"status":{"moderator":false}}})");
    channel().setJoinIntent(core::JoinIntentType::present);
    receive(*client, R"({"action":"present-accepted","data":{"sessionId":"s","iceServers":[]}})");
    ASSERT_TRUE(test::waitUntil([&] { return pickers() == 1; })) << "the picker opened";
    ASSERT_TRUE(ConnectionTimer::instance().isActive());

    switch (c.ending) {
      case Ending::channelClosed: client->onStateChanged(channel::ChannelState::closed); break;
      case Ending::presentRejected:
        receive(*client, R"({"action":"present-rejected","data":{"reason":{"code":403,"text":"no"}}})");
        break;
      case Ending::joinRejected:
        receive(*client, R"({"action":"join-display-rejected","data":{"reason":{"code":403,"text":"no"}}})");
        break;
      case Ending::moderatedStop: receive(*client, R"({"action":"stop-present","data":{"sessionId":"s"}})"); break;
    }
    ASSERT_TRUE(test::waitUntil([&] { return channel().viewState() == c.view; }));
    // What the connect screen shows now (a lost display's error) must stay.
    if (c.view == ViewState::idle) channel().setChannelConnectError(core::ChannelConnectError::networkError);
    // Leaves time for a late reaction of the picker, such as a cancel, to do its damage. For the
    // idle cases the error set just before would then be lost or the view changed.
    test::spinFor(500ms);
    runDeferredDeletes();
    EXPECT_EQ(pickers(), 0) << "the picker stayed open over " << core::toString(c.view);
    EXPECT_FALSE(ConnectionTimer::instance().isActive()) << "its 30-second limit still runs";
    EXPECT_FALSE(SelectScreenDialog::refreshTimerActive()) << "its sources are still refreshed";
    EXPECT_EQ(channel().viewState(), c.view);
    EXPECT_EQ(channel().webRTCConnector(), nullptr) << "nothing is shared";
    // The stop from the moderator is answered with one stop-present. In the other cases the queue
    // must hold none; a picker acting as a cancel would add one.
    EXPECT_EQ(queued(*client, channel::ChannelMessageType::stopPresent), c.ending == Ending::moderatedStop ? 1 : 0);
    if (c.view == ViewState::idle) {
      EXPECT_EQ(channel().connectError(), core::ChannelConnectError::networkError);
    } else {
      // The moderator allows again: one picker, not a second on top of a first.
      receive(*client, R"({"action":"present-accepted","data":{"sessionId":"s","iceServers":[]}})");
      // The second acceptance has to open a new picker, and the pause after it gives a surplus one
      // the time to appear.
      ASSERT_TRUE(test::waitUntil([&] { return pickers() == 1; }));
      test::spinFor(300ms);
      EXPECT_EQ(pickers(), 1);
      auto ending = channel().presentEnd();
      ASSERT_TRUE(test::waitUntil([&] { return pickers() == 0; }));
    }
    // Ends what is left of the session without navigating, so the next case can attach a new
    // channel.
    auto ending = channel().presentEnd(false);
    test::spinFor(100ms);
    runDeferredDeletes();
  }
}

// ---- Settings and language pages --------------------------------------------

TEST_F(Frame, TheSettingsPageShowsTheVersionAndLeadsOn) {
  channel().presentSettingPage();
  EXPECT_EQ(child<QLabel>("settingsVersion")->text(), "Ver 9.8.7-test");
  EXPECT_EQ(child<QLabel>("settingsTitle")->text(), "Settings");

  QList<QUrl> opened;
  // Records the addresses instead of starting a browser. The lambda refers to the local list,
  // which is why TearDown puts the saved opener back.
  Settings::setUrlOpener([&](const QUrl& url) { opened.append(url); });
  QTest::mouseClick(child<QAbstractButton>("settingsKnowledgeBase"), Qt::LeftButton);
  EXPECT_EQ(opened, QList<QUrl>{QUrl("https://help.test/kb/en_US/display")});
  EXPECT_EQ(channel().viewState(), ViewState::settings) << "the page stays";

  QTest::mouseClick(child<QAbstractButton>("settingsLanguage"), Qt::LeftButton);
  EXPECT_EQ(channel().viewState(), ViewState::language);
  // The way back mirrors the way in: language leads to settings, and settings to idle.
  QTest::mouseClick(child<QAbstractButton>("languageBack"), Qt::LeftButton);
  EXPECT_EQ(channel().viewState(), ViewState::settings);
  QTest::mouseClick(child<QAbstractButton>("settingsBack"), Qt::LeftButton);
  EXPECT_EQ(channel().viewState(), ViewState::idle);
}

TEST_F(Frame, TheSettingsPageWorksFromTheKeyboard) {
  QList<QUrl> opened;
  Settings::setUrlOpener([&](const QUrl& url) { opened.append(url); });
  channel().presentSettingPage();
  window->activateWindow();
  // Without an active window hasFocus() stays false, and the Tab check below would fail for that
  // reason alone.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* knowledgeBase = child<QAbstractButton>("settingsKnowledgeBase");
  knowledgeBase->setFocus();
  QTest::keyClick(knowledgeBase, Qt::Key_Return);
  EXPECT_EQ(opened.size(), 1);
  QTest::keyClick(knowledgeBase, Qt::Key_Tab);
  auto* language = child<QAbstractButton>("settingsLanguage");
  EXPECT_TRUE(language->hasFocus());
  // Key_Enter is the key on the number pad and Key_Return the main one; the test uses one on each
  // link so that both are covered.
  QTest::keyClick(language, Qt::Key_Enter);
  EXPECT_EQ(channel().viewState(), ViewState::language);
  // screen() is asked again before each Escape, because the page that handled the last key has
  // been replaced.
  QTest::keyClick(screen(), Qt::Key_Escape);
  EXPECT_EQ(channel().viewState(), ViewState::settings);
  QTest::keyClick(screen(), Qt::Key_Escape);
  EXPECT_EQ(channel().viewState(), ViewState::idle);
}

TEST_F(Frame, ChoosingALanguageSwitchesEveryTextAtOnceOnTheSamePage) {
  struct Case {
    const char* languageCode;
    const char* title;
  };
  channel().presentLanguagePage();
  QWidget* page = screen();
  mark(page);
  // English comes last, so the shared catalogue and the stored preference end in the language that
  // later checks and tests expect.
  for (const Case& c : {Case{"de", "Sprache"}, Case{"ru", "Язык"}, Case{"zh", "語言"}, Case{"en", "Language"}}) {
    SCOPED_TRACE(c.languageCode);
    // The buttons are found by their object names, built from the prefix and the language code,
    // for example language_de.
    QTest::mouseClick(child<QAbstractButton>((std::string("language_") + c.languageCode).c_str()), Qt::LeftButton);
    EXPECT_EQ(screen(), page);
    EXPECT_TRUE(isMarked(screen())) << "the page stays";
    EXPECT_EQ(child<QLabel>("languageTitle")->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(window->root()->appliedLocale().languageCode, c.languageCode);
  }
  EXPECT_EQ(preferences->string("app_language"), "English");
  ASSERT_TRUE(preferences->flush());
  // Opens the file through a second Preferences object, so the value must come from disk and not
  // from the memory of the first one; hence the flush before it.
  EXPECT_EQ(core::Preferences::openFile(dir.filePath("prefs.conf"))->string("app_language"), "English");
}

TEST_F(Frame, ALanguageChangeRewritesTheSettingsPageInPlace) {
  struct Case {
    QString language;
    const char* title;
    const char* knowledgeBase;
    const char* languageLink;
  };
  channel().presentSettingPage();
  QWidget* page = screen();
  mark(page);
  const auto& names = l10n::PrefLanguageProvider::languages();
  // The index into languages() has to match the texts in its row: 0 is German, 1 English, 2
  // Russian and 3 Chinese. A change of that order breaks these rows. English stands last to leave
  // the catalogue as it was found.
  const Case cases[] = {
      {names[0].first, "Einstellungen", "Wissensdatenbank", "Sprache"},
      {names[2].first, "Настройки", "База знаний", "Язык"},
      {names[3].first, "設定", "知識庫", "語言"},
      {names[1].first, "Settings", "Knowledge Base", "Language"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.toStdString());
    // Sets the language through the provider, since the settings page has no language buttons of
    // its own. The page has to follow while staying the same object.
    context().language.setLanguage(c.language);
    EXPECT_TRUE(isMarked(screen()));
    EXPECT_EQ(child<QLabel>("settingsTitle")->text(), QString::fromUtf8(c.title));
    EXPECT_EQ(child<QAbstractButton>("settingsKnowledgeBase")->text(), QString::fromUtf8(c.knowledgeBase));
    EXPECT_EQ(child<QAbstractButton>("settingsLanguage")->text(), QString::fromUtf8(c.languageLink));
    EXPECT_EQ(child<QLabel>("settingsVersion")->text(), "Ver 9.8.7-test");
  }
}

}  // namespace
}  // namespace lumora::ui
