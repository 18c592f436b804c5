#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "channel/display_channel_client.h"
#include "picker_support.h"
#include "support/event_loop.h"
#include "ui/select/connection_timer.h"
#include "ui/select/desktop_sources.h"
#include "ui/select/present_select_screen.h"
#include "ui/select/select_screen_dialog.h"
#include "ui/select/thumbnail_widget.h"

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;
using core::ViewState;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using webrtc::CaptureSourceKind;

class SelectScreen : public ::testing::Test {
 public:  // the cases' tables reach the helpers
  void SetUp() override {
    SelectScreenDialog::resetProcessState();
    ConnectionTimer::instance().stopConnectionTimeoutTimer();
    ConnectionTimer::instance().setTickInterval(1s);
    auto& fake = *holders.capture;
    fake.sources = {
        test::screenSource("0", "Screen 1", QColor(0x30, 0x60, 0xa0)),
        test::screenSource("1", "Screen 2", QColor(0x60, 0x30, 0xa0)),
        test::windowSource("101", "Editor", QColor(0x20, 0x80, 0x40)),
        test::windowSource("102", "Terminal", QColor(0x80, 0x20, 0x20)),
        test::windowSource("103", "Browser", QColor(0x80, 0x80, 0x20)),
    };
    DesktopSources::setBackend(holders.capture);
    // The window closes the dialogs stacked above its page when the session ends, as
    // the app's root does (frame_test checks the root's own hook).
    holders.channel.closeStackedPages = [this] {
      for (auto* dialog : window.findChildren<SelectScreenDialog*>())
        if (dialog->isVisible() && dialog->isModal()) dialog->dismiss();
    };
    window.resize(1280, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  void TearDown() override {
    ConnectionTimer::instance().stopConnectionTimeoutTimer();
    SelectScreenDialog::stopRefreshTimer();
    DesktopSources::setBackend(nullptr);
  }

  // The page shows the picker screen; the dialog opens over the window and lists the screens.
  SelectScreenDialog* openPicker() {
    holders.channel.setViewState(ViewState::selectScreen);
    screen = new PresentSelectScreen(holders.context, &window);
    window.layout()->addWidget(screen);
    screen->show();
    EXPECT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    auto* d = dialog();
    if (d) {
      EXPECT_TRUE(waitUntil([&] { return tiles(CaptureSourceKind::Screen).size() == 2; }));
    }
    return d;
  }

  SelectScreenDialog* dialog() const {
    for (auto* d : window.findChildren<SelectScreenDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }

  std::vector<ThumbnailWidget*> tiles(CaptureSourceKind kind) const {
    std::vector<ThumbnailWidget*> shown;
    auto* d = dialog();
    if (!d) return shown;
    for (auto* tile : d->findChildren<ThumbnailWidget*>())
      if (tile->isVisible() && tile->source().kind == kind) shown.push_back(tile);
    std::sort(shown.begin(), shown.end(),
              [](auto* a, auto* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
    return shown;
  }

  ThumbnailWidget* tile(const std::string& id) const {
    for (auto kind : {CaptureSourceKind::Screen, CaptureSourceKind::Window})
      for (auto* t : tiles(kind))
        if (t->source().id == id) return t;
    return nullptr;
  }

  template <typename T>
  T* child(const char* name) const {
    auto* d = dialog();
    return d ? d->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }

  void clickTab(int index) {
    auto* tabs = child<QTabBar>("SelectScreenTabs");
    ASSERT_NE(tabs, nullptr);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
  }

  void showWindowTab() {
    clickTab(1);
    ASSERT_TRUE(waitUntil([&] { return tiles(CaptureSourceKind::Window).size() == 3; }));
  }

  void share() {
    auto* button = child<QPushButton>("SelectScreenShare");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // A display that says it is moderated (or not), on a channel that never opens.
  void joinDisplay(bool moderated) {
    channelClient = channel::DisplayChannelClient::create("client", QUrl("wss://127.0.0.1:9"), nullptr);
    holders.channel.setUpChannel(channelClient, "123-456");
    auto status = std::make_shared<channel::DisplayStatusMessage>();
    status->status = channel::DisplayStatus{moderated};
    channelClient->onChannelMessage(status);
    ASSERT_TRUE(waitUntil([&] { return holders.channel.viewState() == ViewState::selectRole; }));
    ASSERT_EQ(holders.channel.moderator(), moderated);
  }

  bool stopPresentSent() const {
    for (const auto& m : channelClient->continuity().outgoing().messages())
      if (m->type == channel::ChannelMessageType::stopPresent) return true;
    return false;
  }

  // Presenting was given up on a display without a moderator: back to the connect screen.
  void expectGivenUp() {
    EXPECT_TRUE(waitUntil([&] { return holders.channel.viewState() == ViewState::idle; }));
    EXPECT_TRUE(holders.capture->asked.empty()) << "nothing may be captured";
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(ConnectionTimer::instance().isActive());
    EXPECT_FALSE(SelectScreenDialog::refreshTimerActive());
  }

  test::Holders holders;
  QWidget window;
  PresentSelectScreen* screen = nullptr;
  std::shared_ptr<channel::DisplayChannelClient> channelClient;
};

TEST_F(SelectScreen, DialogLooksAsLaidOutAndListsScreensFirst) {
  auto* d = openPicker();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parentWidget(), &window);
  EXPECT_EQ(d->geometry(), window.rect()) << "the barrier covers the window";
  EXPECT_EQ(d->panel()->size(), QSize(640, 560));
  EXPECT_EQ(d->panel()->geometry().center(), window.rect().center());
  EXPECT_EQ(SelectScreenDialog::current(), d);
  EXPECT_TRUE(ConnectionTimer::instance().isActive());
  EXPECT_TRUE(SelectScreenDialog::refreshTimerActive());
  EXPECT_EQ(d->currentTab(), 0);
  const auto screens = tiles(CaptureSourceKind::Screen);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0]->source().id, "0");
  EXPECT_EQ(screens[1]->source().id, "1");
  EXPECT_EQ(screens[0]->y(), screens[1]->y()) << "two screens side by side";
  EXPECT_TRUE(tiles(CaptureSourceKind::Window).empty());
  EXPECT_TRUE(child<QCheckBox>("ShareAudioCheckBox")->isVisible());
  EXPECT_FALSE(screens[0]->isSelectedTile());

  window.resize(1400, 800);
  ASSERT_TRUE(waitUntil([&] { return d->geometry() == window.rect(); }));
  EXPECT_EQ(d->panel()->geometry().center(), window.rect().center());
}

TEST_F(SelectScreen, FirstDialogShareWithoutAClickGivesUpLikeCancel) {
  holders.channel.setViewState(ViewState::selectScreen);
  ASSERT_NE(openPicker(), nullptr);
  share();
  expectGivenUp();
}

TEST_F(SelectScreen, EveryWayOfClosingWithoutAChoiceGivesUp) {
  struct Case {
    const char* name;
    std::function<void(SelectScreen&, SelectScreenDialog*)> close;
  };
  const std::vector<Case> cases = {
      {"Cancel",
       [](SelectScreen& t, SelectScreenDialog*) {
         QTest::mouseClick(t.child<QPushButton>("SelectScreenCancel"), Qt::LeftButton);
       }},
      {"close icon",
       [](SelectScreen& t, SelectScreenDialog*) {
         QTest::mouseClick(t.child<QToolButton>("SelectScreenClose"), Qt::LeftButton);
       }},
      {"Escape",
       [](SelectScreen&, SelectScreenDialog* d) {
         EXPECT_TRUE(d->isAncestorOf(QApplication::focusWidget())) << "the open dialog has the keyboard";
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
       }},
      {"click beside the panel",
       [](SelectScreen&, SelectScreenDialog* d) { QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(20, 20)); }},
      {"session ended by the controller",
       [](SelectScreen& t, SelectScreenDialog*) { auto ending = t.holders.channel.presentEnd(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    holders.capture->asked.clear();
    auto* d = openPicker();
    ASSERT_NE(d, nullptr);
    // A press on the panel itself does not close the dialog.
    QTest::mouseClick(d->panel(), Qt::LeftButton, {}, QPoint(5, 300));
    spinFor(50ms);
    ASSERT_EQ(dialog(), d);
    c.close(*this, d);
    expectGivenUp();
    delete screen;
    screen = nullptr;
  }
}

TEST_F(SelectScreen, ClickedSourceIsSharedWithAudioOnlyForAScreen) {
  struct Case {
    const char* id;
    bool tickAudio;
    bool expectAudio;
  };
  const std::vector<Case> cases = {
      {"1", true, true}, {"0", false, false}, {"102", true, false},  // a window never carries the computer's sound
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    holders.capture->asked.clear();
    auto* d = openPicker();
    ASSERT_NE(d, nullptr);
    if (c.tickAudio) QTest::mouseClick(child<QCheckBox>("ShareAudioCheckBox"), Qt::LeftButton);
    EXPECT_EQ(d->shareAudio(), c.tickAudio);
    if (std::string(c.id).size() > 1) showWindowTab();
    ThumbnailWidget* picked = tile(c.id);
    ASSERT_NE(picked, nullptr);
    QTest::mouseClick(picked, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return tile(c.id) && tile(c.id)->isSelectedTile(); }));
    for (auto kind : {CaptureSourceKind::Screen, CaptureSourceKind::Window})
      for (auto* other : tiles(kind))
        if (other->source().id != c.id) {
          EXPECT_FALSE(other->isSelectedTile()) << other->source().id;
        }
    share();
    ASSERT_TRUE(waitUntil([&] { return !holders.capture->asked.empty(); }));
    EXPECT_EQ(holders.capture->asked.back().deviceId, c.id);
    EXPECT_EQ(holders.capture->asked.back().audio, c.expectAudio);
    EXPECT_FALSE(ConnectionTimer::instance().isActive());
    EXPECT_FALSE(SelectScreenDialog::refreshTimerActive());
    // The capture fails here, which ends presenting.
    ASSERT_TRUE(waitUntil([&] { return holders.channel.viewState() == ViewState::idle; }));
    delete screen;
    screen = nullptr;
  }
  // The last choice outlives its dialog: the next one shows it chosen and shares it
  // without a new click.
  holders.capture->asked.clear();
  ASSERT_NE(openPicker(), nullptr);
  showWindowTab();
  ASSERT_NE(tile("102"), nullptr);
  EXPECT_TRUE(tile("102")->isSelectedTile());
  share();
  ASSERT_TRUE(waitUntil([&] { return !holders.capture->asked.empty(); }));
  EXPECT_EQ(holders.capture->asked.back().deviceId, "102");
}

TEST_F(SelectScreen, NoChoiceInTimeGivesUpPerModeration) {
  ConnectionTimer::instance().setTickInterval(5ms);
  for (bool moderated : {false, true}) {
    SCOPED_TRACE(moderated ? "moderated" : "not moderated");
    joinDisplay(moderated);
    ASSERT_NE(openPicker(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; })) << "the dialog closes by itself";
    const ViewState expected = moderated ? ViewState::moderatorWait : ViewState::idle;
    EXPECT_TRUE(waitUntil([&] { return holders.channel.viewState() == expected; }));
    EXPECT_EQ(ConnectionTimer::instance().ticks(), ConnectionTimer::timeoutTicks);
    EXPECT_TRUE(stopPresentSent());
    // On a moderated display the channel stays for the next allow-present; otherwise it is closed.
    EXPECT_EQ(holders.channel.channel() != nullptr, moderated);
    EXPECT_EQ(channelClient->state() == channel::ChannelState::closed, !moderated);
    EXPECT_TRUE(holders.capture->asked.empty());
    delete screen;
    screen = nullptr;
  }
}

TEST_F(SelectScreen, TimeoutAfterTheScreenWentAwayLeavesTheDialog) {
  ConnectionTimer::instance().setTickInterval(20ms);
  auto* d = openPicker();
  ASSERT_NE(d, nullptr);
  screen->hide();
  spinFor(ConnectionTimer::timeoutTicks * 20ms + 300ms);
  EXPECT_FALSE(ConnectionTimer::instance().isActive());
  EXPECT_EQ(dialog(), d) << "only a shown picker screen closes its dialog on time-out";
}

TEST_F(SelectScreen, WindowGridFollowsTheWindowsOfTheComputer) {
  ASSERT_NE(openPicker(), nullptr);
  showWindowTab();
  const auto before = tiles(CaptureSourceKind::Window);
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0]->y(), before[2]->y()) << "three windows in a row";

  auto& fake = *holders.capture;
  std::erase_if(fake.sources, [](const auto& s) { return s.id == "102"; });
  fake.sources.push_back(test::windowSource("104", "Player", Qt::darkCyan));
  fake.find("101")->name = "Editor - notes.txt";
  const QByteArray newThumbnail = test::thumbnailPng(Qt::white);
  fake.find("103")->thumbnail = newThumbnail;

  // The periodic look (every 3 seconds) reports the differences.
  ASSERT_TRUE(waitUntil([&] { return tile("102") == nullptr && tile("104") != nullptr; }, 8s));
  const auto after = tiles(CaptureSourceKind::Window);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0]->source().id, "101");
  EXPECT_EQ(after[1]->source().id, "103");
  EXPECT_EQ(after[2]->source().id, "104");
  EXPECT_EQ(tile("101")->source().name, "Editor - notes.txt");
  EXPECT_EQ(tile("103")->source().thumbnail, newThumbnail);
}

TEST_F(SelectScreen, TabsReloadTheirKindAndTheAudioRowFollowsTheTab) {
  auto* d = openPicker();
  ASSERT_NE(d, nullptr);
  auto& fake = *holders.capture;
  auto* audio = child<QCheckBox>("ShareAudioCheckBox");
  EXPECT_EQ(fake.screenLists, 1);
  EXPECT_EQ(fake.windowLists, 0);

  showWindowTab();
  EXPECT_FALSE(audio->isVisible());
  EXPECT_EQ(fake.windowLists, 1);

  clickTab(0);
  EXPECT_TRUE(audio->isVisible());
  ASSERT_TRUE(waitUntil([&] { return fake.screenLists == 2; })) << "coming back loads the screens again";
  EXPECT_EQ(tiles(CaptureSourceKind::Screen).size(), 2u);

  // Keyboard: Tab moves within the dialog only, arrows switch the tab.
  ASSERT_TRUE(d->isAncestorOf(QApplication::focusWidget()));
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(d->isAncestorOf(QApplication::focusWidget())) << i;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  auto* tabs = child<QTabBar>("SelectScreenTabs");
  tabs->setFocus();
  QTest::keyClick(tabs, Qt::Key_Right);
  EXPECT_EQ(d->currentTab(), 1);
  ASSERT_TRUE(waitUntil([&] { return fake.windowLists == 2; }));
  EXPECT_FALSE(audio->isVisible());
}

TEST_F(SelectScreen, TileTakesItsSourceChangesAndKeyboardPicks) {
  ASSERT_NE(openPicker(), nullptr);
  ThumbnailWidget* screen1 = tile("1");
  ASSERT_NE(screen1, nullptr);
  const QImage before = screen1->grab().toImage();
  auto& fake = *holders.capture;
  fake.find("1")->thumbnail = test::thumbnailPng(Qt::red);
  DesktopSources::instance().updateSources(CaptureSourceKind::Screen);
  EXPECT_NE(screen1->grab().toImage(), before) << "a new thumbnail is drawn";
  const QImage centre = screen1->grab().toImage();
  EXPECT_EQ(centre.pixelColor(centre.width() / 2, centre.height() / 3), QColor(Qt::red));

  screen1->setFocus();
  QTest::keyClick(screen1, Qt::Key_Space);
  EXPECT_TRUE(screen1->isSelectedTile());
  ASSERT_TRUE(SelectScreenDialog::selectedSource().has_value());
  EXPECT_EQ(SelectScreenDialog::selectedSource()->id, "1");
}

}  // namespace
}  // namespace lumora::ui
