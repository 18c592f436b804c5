// The screen picker on a real headless GNOME session (scripts/wayland-session.sh): the
// desktop's own dialog is the source list. A remembered monitor becomes a live tile
// without any dialog and is shared as chosen; a cancelled desktop dialog is a cancelled
// picker, and the time to choose stands still while that dialog is open. The dialog is
// answered through AT-SPI as a user's assistive technology would.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

#include "channel/display_channel_client.h"
#include "l10n/catalogue.h"
#include "picker_support.h"
#include "support/event_loop.h"
#include "support/wayland_clients.h"
#include "ui/select/connection_timer.h"
#include "ui/select/desktop_sources.h"
#include "ui/select/present_select_screen.h"
#include "ui/select/select_screen_dialog.h"
#include "ui/select/thumbnail_widget.h"
#include "webrtc/media_stream.h"
#include "webrtc/portal/portal_capture.h"
#include "webrtc/portal/screencast_portal.h"

namespace lumora::ui {
namespace {

using namespace std::chrono_literals;
using core::ViewState;
using lumora::test::PortalDialog;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using webrtc::CaptureSourceKind;

// What the sharing connector asked of the desktop's backend, and what it got.
class RecordingBackend : public webrtc::DisplayCaptureBackend {
 public:
  explicit RecordingBackend(std::shared_ptr<webrtc::PortalCaptureBackend> portal) : portal(std::move(portal)) {}
  std::vector<webrtc::CaptureSource> listSources(const std::vector<CaptureSourceKind>& kinds) override {
    return portal->listSources(kinds);
  }
  void getDisplayMedia(const webrtc::DisplayMediaConstraints& constraints,
                       webrtc::Callback<std::shared_ptr<webrtc::MediaStream>> done) override {
    asked.push_back(constraints);
    portal->getDisplayMedia(constraints, [this, done](webrtc::Result<std::shared_ptr<webrtc::MediaStream>> r) {
      results.push_back(r.ok() ? "ok" : r.error);
      done(r);
    });
  }
  std::shared_ptr<webrtc::PortalCaptureBackend> portal;
  std::vector<webrtc::DisplayMediaConstraints> asked;
  std::vector<std::string> results;
};

struct WaylandHolders {
  WaylandHolders()
      : portal(std::make_shared<webrtc::PortalCaptureBackend>()),
        capture(std::make_shared<RecordingBackend>(portal)),
        preferences(core::Preferences::openFile(dir.filePath("prefs.conf"))),
        config(core::ProductionConfig{"https://gw.test/instances"}, "1.0.0-test", QUrl("https://help.test/")),
        language(*preferences, "en_US"),
        channel("https://gw.test/instances", dependencies(capture)),
        context(config, language, channel, demo) {}

  static core::ChannelProvider::Dependencies dependencies(std::shared_ptr<RecordingBackend> capture) {
    core::ChannelProvider::Dependencies d;
    d.webrtcEngine.capture = capture;
    d.webrtcEngine.createPeerConnection = [](const nlohmann::json& configuration) {
      return std::make_unique<webrtc::PeerConnection>(configuration);
    };
    return d;
  }

  std::shared_ptr<webrtc::PortalCaptureBackend> portal;
  std::shared_ptr<RecordingBackend> capture;
  QTemporaryDir dir;
  std::unique_ptr<core::Preferences> preferences;
  core::AppConfig config;
  l10n::PrefLanguageProvider language;
  core::ChannelProvider channel;
  DemoProvider demo;
  UiContext context;
};

class WaylandPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectScreenDialog::resetProcessState();
    ConnectionTimer::instance().stopConnectionTimeoutTimer();
    ConnectionTimer::instance().setTickInterval(100ms);  // 3 s to choose
    DesktopSources::setBackend(holders.portal);
    window.resize(1280, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    channelClient = channel::DisplayChannelClient::create("client", QUrl("wss://127.0.0.1:9"), nullptr);
    holders.channel.setUpChannel(channelClient, "123-456");
    auto status = std::make_shared<channel::DisplayStatusMessage>();
    status->status = channel::DisplayStatus{false};
    channelClient->onChannelMessage(status);
    ASSERT_TRUE(waitUntil([&] { return holders.channel.viewState() == ViewState::selectRole; }));
  }

  void TearDown() override {
    delete screen;
    ConnectionTimer::instance().stopConnectionTimeoutTimer();
    ConnectionTimer::instance().setTickInterval(1s);
    SelectScreenDialog::stopRefreshTimer();
    DesktopSources::setBackend(nullptr);
  }

  void openPicker() {
    holders.channel.setViewState(ViewState::selectScreen);
    screen = new PresentSelectScreen(holders.context, &window);
    window.layout()->addWidget(screen);
    screen->show();
  }

  SelectScreenDialog* dialog() const {
    for (auto* d : window.findChildren<SelectScreenDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }

  std::vector<ThumbnailWidget*> tiles() const {
    std::vector<ThumbnailWidget*> shown;
    if (auto* d = dialog())
      for (auto* tile : d->findChildren<ThumbnailWidget*>())
        if (tile->isVisible()) shown.push_back(tile);
    return shown;
  }

  WaylandHolders holders;
  QWidget window;
  PresentSelectScreen* screen = nullptr;
  std::shared_ptr<channel::DisplayChannelClient> channelClient;
};

TEST_F(WaylandPicker, ARememberedMonitorIsALiveTileAtOnceAndIsSharedWithoutAnyDialog) {
  const QString token = qEnvironmentVariable("LUMORA_SEEDED_RESTORE_TOKEN");
  ASSERT_FALSE(token.isEmpty());
  holders.portal->setRestoreToken(CaptureSourceKind::Screen, token);
  ConnectionTimer::instance().setTickInterval(1s);  // time enough to watch the tile
  openPicker();
  ASSERT_TRUE(waitUntil([&] { return tiles().size() == 1; }, 10s)) << "no tile for the remembered monitor";
  ThumbnailWidget* tile = tiles().front();
  EXPECT_EQ(tile->source().kind, CaptureSourceKind::Screen);
  EXPECT_EQ(tile->accessibleName(), QStringLiteral("Entire screen")) << "named like its tab, in the app's language";
  EXPECT_TRUE(tile->isSelectedTile()) << "the one source of its kind is chosen";
  // The tile's picture comes from the stream and follows it.
  ASSERT_TRUE(waitUntil([&] { return !tile->source().thumbnail.isEmpty(); }, 5s)) << "no live picture";
  EXPECT_TRUE(ConnectionTimer::instance().isActive()) << "no desktop dialog was open, so the time runs";
  EXPECT_FALSE(ConnectionTimer::instance().isPaused());
  const std::string chosen = tile->source().id;
  // Still so after the picture has been refreshed from the desktop's stream a few times.
  spinFor(2500ms);
  ASSERT_EQ(tiles().size(), 1u);
  EXPECT_EQ(tiles().front()->accessibleName(), QStringLiteral("Entire screen"));

  QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("SelectScreenShare")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !holders.capture->results.empty(); }, 10s));
  EXPECT_EQ(holders.capture->asked.front().deviceId, chosen);
  EXPECT_EQ(holders.capture->results.front(), "ok") << "the chosen source plays without asking again";
  EXPECT_TRUE(holders.portal->listSources({CaptureSourceKind::Screen}).empty()) << "the shared source left the picker";
  EXPECT_FALSE(ConnectionTimer::instance().isActive());
  auto ending = holders.channel.presentEnd();
  ASSERT_TRUE(waitUntil([&] { return holders.channel.viewState() == ViewState::idle; }));
}

TEST_F(WaylandPicker, CancellingTheDesktopsDialogCancelsThePickerAndItsTimeStandsStillMeanwhile) {
  spinFor(1s);  // the previous test's grant is stored again as its session closes
  openPicker();  // no restore token: the monitor tab opens the desktop's dialog
  ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->waitsForTheDesktop(); }, 5s));
  EXPECT_TRUE(ConnectionTimer::instance().isPaused());
  // Longer than the whole time to choose: the dialog being open must not count.
  spinFor(3500ms);
  EXPECT_TRUE(dialog() && dialog()->waitsForTheDesktop()) << "the picker gave up while the desktop's dialog was open";
  PortalDialog answer({QStringLiteral("cancel")});
  ASSERT_TRUE(answer.waitFinished(20s)) << answer.output().toStdString();
  EXPECT_TRUE(answer.succeeded()) << answer.output().toStdString();
  ASSERT_TRUE(waitUntil([&] { return holders.channel.viewState() == ViewState::idle; }, 10s));
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(holders.capture->asked.empty()) << "nothing may be captured";
  EXPECT_FALSE(ConnectionTimer::instance().isActive());
  EXPECT_FALSE(holders.portal->choosing());
}

}  // namespace
}  // namespace lumora::ui

namespace lumora::ui {
namespace {

// A Wayland session whose bus has no screen-cast portal (run on a session bus of its own,
// see CMakeLists.txt): the picker ends as a cancelled one, with the reason in the
// interface's language, and nothing is captured.
TEST_F(WaylandPicker, WithoutAPortalThePickerEndsAsCancelledWithItsReason) {
  ASSERT_FALSE(webrtc::ScreenCastPortal::available()) << "this case needs a session bus without the portal";
  std::vector<QString> toasts;
  holders.channel.makeToast = [&](const QString& text) { toasts.push_back(text); };
  const struct {
    l10n::LocaleId locale;
    const char* text;
  } cases[] = {
      {{"en", {}, {}},
       "Screen sharing needs the desktop's screen-cast service (xdg-desktop-portal with PipeWire), which is not running."},
      {{"de", {}, {}},
       "Die Bildschirmfreigabe braucht den Bildschirmfreigabe-Dienst des Desktops (xdg-desktop-portal mit PipeWire), "
       "der nicht läuft."},
      {{"ru", {}, {}},
       "Для показа экрана нужна служба трансляции экрана рабочего стола (xdg-desktop-portal с PipeWire), но она не "
       "запущена."},
      {{"zh", "Hant", "TW"}, "分享畫面需要桌面的螢幕分享服務（xdg-desktop-portal 與 PipeWire），但該服務未執行"},
  };
  const auto backToEnglish = qScopeGuard([] { l10n::S::load(l10n::LocaleId{"en", {}, {}}); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.languageCode.toStdString());
    l10n::S::load(c.locale);
    toasts.clear();
    if (holders.channel.viewState() != ViewState::selectRole) {
      holders.channel.setUpChannel(channelClient, "123-456");
      holders.channel.setViewState(ViewState::selectRole);
    }
    openPicker();
    ASSERT_TRUE(waitUntil([&] { return !toasts.empty(); }, 5s)) << "no reason shown";
    EXPECT_EQ(toasts, std::vector<QString>{QString::fromUtf8(c.text)});
    EXPECT_TRUE(waitUntil([&] { return dialog() == nullptr; }, 5s)) << "the picker stays";
    EXPECT_TRUE(holders.capture->asked.empty()) << "nothing may be captured";
    EXPECT_FALSE(ConnectionTimer::instance().isActive());
    delete std::exchange(screen, nullptr);
  }
}

}  // namespace
}  // namespace lumora::ui
