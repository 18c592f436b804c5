// Scenes of the role choice, the moderator's waiting screen and the presenting
// screens. The presenting scenes make a real call on the app's own engine (the
// display never answers, which the presenting screen does not need) and wait for
// the controller to switch to the presenting view.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMenu>
#include <QPainter>
#include <QWidget>

#include <memory>

#include "core/channel_provider.h"
#include <QCoro/QCoroTask>
#include "scene.h"
#include "ui/demo_provider.h"
#include "ui/main_window.h"
#include "ui/my_app.h"
#include "ui/present/connection_health.h"
#include "ui/tray_status.h"
#include "ui/ui_context.h"

namespace lumora::ui::shots {
namespace {

using core::ViewState;

void settleUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(20000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// A display that has reported its status; the channel is never opened, so nothing
// leaves the app.
void connectDisplay(core::ChannelProvider& channel, bool moderated) {
  static std::shared_ptr<channel::DisplayChannelClient> client;
  client = channel::DisplayChannelClient::create(QStringLiteral("scene"), QUrl(QStringLiteral("wss://127.0.0.1:9")),
                                                 [](const QString&) { return channel::ConnectionPtr{}; });
  channel.setUpChannel(client, QStringLiteral("123-456-789"));
  auto status = std::make_shared<channel::DisplayStatusMessage>();
  status->status = channel::DisplayStatus{moderated};
  client->onChannelMessage(status);
}

void present(core::ChannelProvider& channel) {
  static std::unique_ptr<QCoro::Task<>> call;
  const ViewState presenting = channel.moderator() ? ViewState::moderatorStart : ViewState::presentStart;
  call =
      std::make_unique<QCoro::Task<>>(channel.presentStart({"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}}));
  settleUntil([&] { return channel.viewState() == presenting; });
}

void click(QWidget* window, const char* name) {
  settleUntil([&] { return window->findChild<QAbstractButton*>(QString::fromLatin1(name)) != nullptr; });
  if (auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(name))) button->click();
}

}  // namespace

LUMORA_SCENE("role", [](SceneHost& host) { connectDisplay(host.context->channel, false); });

LUMORA_SCENE("wait", [](SceneHost& host) {
  connectDisplay(host.context->channel, true);
  host.context->channel.presentModeratorWaitPage();
});

LUMORA_SCENE("presenting", [](SceneHost& host) {
  connectDisplay(host.context->channel, false);
  present(host.context->channel);
});

LUMORA_SCENE("presenting-paused", [](SceneHost& host) {
  connectDisplay(host.context->channel, false);
  present(host.context->channel);
  click(host.window, "pauseResumeButton");
});

// The connection line at each level, with figures as the slow-link benchmark's
// conditions give them (a healthy link, a 1 Mb/s bottleneck, a cut to 0.4 Mb/s).
static void showHealth(SceneHost& host, int sentKbps, int estimateKbps, double rttMs, double loss, double fps) {
  connectDisplay(host.context->channel, false);
  present(host.context->channel);
  auto* line = host.window->findChild<present::ConnectionHealthLabel*>(QStringLiteral("connectionHealth"));
  if (!line) return;
  lumora::present::SendStats stats;
  stats.targetBps = estimateKbps * 1000;
  stats.sentBps = sentKbps * 1000;
  stats.estimateBps = estimateKbps * 1000;
  stats.rttMs = rttMs;
  stats.lossFraction = loss;
  stats.framesPerSecond = fps;
  line->showStats(stats);
}

LUMORA_SCENE("presenting-health-good", [](SceneHost& host) { showHealth(host, 2440, 2500, 1, 0, 30); });
LUMORA_SCENE("presenting-health-weak", [](SceneHost& host) { showHealth(host, 900, 950, 120, 0, 29.4); });
LUMORA_SCENE("presenting-health-poor", [](SceneHost& host) { showHealth(host, 380, 400, 300, 0.03, 24); });

LUMORA_SCENE("moderator-presenting", [](SceneHost& host) {
  connectDisplay(host.context->channel, true);
  present(host.context->channel);
});

LUMORA_SCENE("demo-role", [](SceneHost& host) {
  host.context->demo.demoActive = true;
  host.context->demo.setViewState(DemoViewState::selectRole);
});

LUMORA_SCENE("demo-presenting", [](SceneHost& host) {
  host.context->demo.demoActive = true;
  host.context->demo.setViewState(DemoViewState::presentStart);
});

// The tray's menu while presenting, drawn over the window's top right corner, where a
// desktop's top panel opens it. The menu is the app's own, laid out by the toolkit.
static void showTrayMenu(SceneHost& host, bool paused) {
  connectDisplay(host.context->channel, false);
  present(host.context->channel);
  if (paused) click(host.window, "pauseResumeButton");
  auto* main = qobject_cast<MainWindow*>(host.window);
  if (!main) return;
  TrayStatus* tray = &main->root()->tray();
  host.grab = [window = host.window, tray] {
    tray->refresh();
    QPixmap shot = window->grab();
    QMenu* menu = tray->menu();
    menu->popup(window->mapToGlobal(QPoint(0, 0)));
    QDeadlineTimer shown(300);
    while (!shown.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QPixmap menuShot = menu->grab();
    menu->hide();
    QPainter painter(&shot);
    const int margin = 12;
    const QRect at(QPoint(window->width() - menu->width() - margin, margin), menu->size());
    painter.fillRect(at.translated(3, 3), QColor(0, 0, 0, 90));
    painter.drawPixmap(at.topLeft(), menuShot);
    return shot;
  };
}

LUMORA_SCENE("presenting-tray-menu", [](SceneHost& host) { showTrayMenu(host, false); });
LUMORA_SCENE("presenting-paused-tray-menu", [](SceneHost& host) { showTrayMenu(host, true); });

}  // namespace lumora::ui::shots
