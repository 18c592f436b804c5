// Scenes of the screen picker and the remote screen view.

#include <QBuffer>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QScreen>
#include <QEventLoop>
#include <QLinearGradient>
#include <QPainter>
#include <QTabBar>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "core/channel_provider.h"
#include "scene.h"
#include "ui/demo_provider.h"
#include "ui/remote/remote_screen_session.h"
#include "ui/remote/remote_screen_tool.h"
#include "ui/remote/remote_screen_widget.h"
#include "ui/select/desktop_sources.h"
#include "ui/select/select_screen_dialog.h"
#include "ui/select/thumbnail_widget.h"
#include "ui/ui_context.h"

namespace lumora::ui::shots {
namespace {

using webrtc::CaptureSource;
using webrtc::CaptureSourceKind;

// Runs the event loop until ready() or the time is up.
bool settle(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
  QEventLoop loop;
  QTimer poll;
  // The poll, the check before the loop and the final return each call ready(), so it must bear
  // being repeated. Callers use this to fill in a captured pointer.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (ready()) loop.quit();
  });
  // The loop is the timer's context object, so an early return destroys it and the pending timeout
  // goes with it.
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  poll.start(20);
  // A condition that already holds skips the loop, and then no events are processed at all.
  if (!ready()) loop.exec();
  return ready();
}

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A window as a thumbnail shows it: title bar, a few lines of content.
void drawWindow(QPainter& p, QRect r, QColor accent, bool dark) {
  p.fillRect(r, dark ? QColor(0x26, 0x28, 0x2e) : QColor(0xf4, 0xf5, 0xf7));
  p.fillRect(QRect(r.left(), r.top(), r.width(), r.height() / 9), accent);
  const QColor line = dark ? QColor(0x6a, 0x70, 0x7c) : QColor(0xb8, 0xbe, 0xc8);
  // The lower bound of 6 keeps the step above zero for very low rectangles; with a step of 0 the
  // loop below would not end.
  const int step = qMax(6, r.height() / 10);
  // For the rectangle 40,30 250x170 the title bar is 18 high and the step 17, so lines start at y
  // = 65 and the last of eight is at 184, before the limit of 191.
  for (int y = r.top() + r.height() / 9 + step; y < r.bottom() - step / 2; y += step) {
    // Varies the line lengths between 3/6 and 6/6 of the inner width without random numbers, so
    // each run draws the same picture. With an inner width of 216 and a step of 17, y = 65 gives
    // 216, y = 82 gives 108 and y = 99 gives 144.
    const int width = (r.width() - 2 * step) * (3 + (y / step) % 4) / 6;
    p.fillRect(QRect(r.left() + step, y, width, qMax(2, step / 3)), line);
  }
}

QImage desktopPicture(QColor from, QColor to, int windows) {
  QImage image(480, 270, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient wallpaper(0, 0, 480, 270);
  wallpaper.setColorAt(0, from);
  wallpaper.setColorAt(1, to);
  // A new QImage has undefined pixels; this fill over the whole area is what defines them.
  p.fillRect(image.rect(), wallpaper);
  if (windows > 0) drawWindow(p, QRect(40, 30, 250, 170), QColor(0x29, 0x79, 0xff), false);
  // Drawn second, so it covers the lower right part of the first window. Counts above two add
  // nothing more.
  if (windows > 1) drawWindow(p, QRect(210, 90, 230, 150), QColor(0x43, 0xa0, 0x47), true);
  p.fillRect(QRect(0, 254, 480, 16), QColor(0, 0, 0, 140));  // task bar
  return image;
}

QImage windowPicture(QColor accent, bool dark, QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  drawWindow(p, image.rect(), accent, dark);
  return image;
}

class SampleCapture : public webrtc::DisplayCaptureBackend {
 public:
  std::vector<CaptureSource> listSources(const std::vector<CaptureSourceKind>& kinds) override {
    // Drawn and encoded once, on the first call; later calls only filter this list.
    static const std::vector<CaptureSource> all = {
        {"0", "Screen 1", CaptureSourceKind::Screen,
         png(desktopPicture(QColor(0x1d, 0x2b, 0x64), QColor(0x6a, 0x3d, 0x9a), 2))},
        {"1", "Screen 2", CaptureSourceKind::Screen,
         png(desktopPicture(QColor(0x0f, 0x4c, 0x5c), QColor(0x2a, 0x9d, 0x8f), 1))},
        {"4194312", "Quarterly report - Editor", CaptureSourceKind::Window,
         png(windowPicture(QColor(0x29, 0x79, 0xff), false, {400, 300}))},
        {"6291470", "Terminal", CaptureSourceKind::Window,
         png(windowPicture(QColor(0x37, 0x47, 0x4f), true, {400, 260}))},
        {"8388621", "Project plan.pdf - Document Viewer", CaptureSourceKind::Window,
         png(windowPicture(QColor(0xe5, 0x39, 0x35), false, {300, 400}))},
        {"10485780", "Music", CaptureSourceKind::Window,
         png(windowPicture(QColor(0x8e, 0x24, 0xaa), true, {400, 280}))},
    };
    // Keeps the order of the list above. If no kinds are asked for, the result is empty.
    std::vector<CaptureSource> listed;
    for (const auto& s : all)
      if (std::find(kinds.begin(), kinds.end(), s.kind) != kinds.end()) listed.push_back(s);
    return listed;
  }
  void getDisplayMedia(const webrtc::DisplayMediaConstraints&,
                       webrtc::Callback<std::shared_ptr<webrtc::MediaStream>> done) override {
    // Reports failure for every request, so no capture starts. The zero timer delivers it from the
    // event loop, after this call has returned, and keeps its own copy of the callback.
    QTimer::singleShot(0, [done] { done(webrtc::Result<std::shared_ptr<webrtc::MediaStream>>::failure("sample")); });
  }
};

std::vector<ThumbnailWidget*> shownTiles(SelectScreenDialog* dialog, CaptureSourceKind kind) {
  std::vector<ThumbnailWidget*> tiles;
  // Accepts null so that a scene can pass on the result of openPicker() unchecked.
  if (!dialog) return tiles;
  for (auto* tile : dialog->findChildren<ThumbnailWidget*>())
    if (tile->isVisible() && tile->source().kind == kind) tiles.push_back(tile);
  // Reading order, top row first and then left to right, so an index means a place on the screen.
  // Tiles at x,y of 200,0 then 0,150 then 0,0 come out as 0,0 then 200,0 then 0,150.
  std::sort(tiles.begin(), tiles.end(),
            [](auto* a, auto* b) { return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x()); });
  return tiles;
}

SelectScreenDialog* openPicker(SceneHost& host) {
  // Must come before the view state changes, so that the picker finds the sample sources when it
  // opens.
  DesktopSources::setBackend(std::make_shared<SampleCapture>());
  host.context->channel.setViewState(core::ViewState::selectScreen);
  SelectScreenDialog* dialog = nullptr;
  // The outcome is not checked: after three seconds the dialog may still be null, or be visible
  // without any screen tiles.
  settle([&] {
    for (auto* d : host.window->findChildren<SelectScreenDialog*>())
      if (d->isVisible()) dialog = d;
    return dialog && !shownTiles(dialog, CaptureSourceKind::Screen).empty();
  });
  return dialog;
}

// Colour bars with a centre mark: shows the picture's edges, aspect and colours.
QImage testPattern() {
  QImage image(1920, 1080, QImage::Format_RGB32);
  QPainter p(&image);
  const QColor bars[] = {QColor(192, 192, 192), QColor(192, 192, 0), QColor(0, 192, 192), QColor(0, 192, 0),
                         QColor(192, 0, 192),   QColor(192, 0, 0),   QColor(0, 0, 192)};
  // Rounded up: 1920 / 7 is 274, and seven such bars would leave two columns undefined. Seven bars
  // of 275 reach 1925 and the excess is clipped.
  const int barWidth = 1920 / 7 + 1;
  for (int i = 0; i < 7; ++i) p.fillRect(QRect(i * barWidth, 0, barWidth, 720), bars[i]);
  for (int i = 0; i < 8; ++i) {
    // Eight even steps from black to white: 0, 36, 72, 109, 145, 182, 218, 255.
    const int grey = i * 255 / 7;
    p.fillRect(QRect(i * 240, 720, 240, 200), QColor(grey, grey, grey));
  }
  // Closes the picture: bars down to 720, greys to 920, this strip to 1080. Together they must
  // cover every pixel.
  p.fillRect(QRect(0, 920, 1920, 160), QColor(16, 16, 32));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 6));
  p.setBrush(Qt::NoBrush);
  // A true circle around the picture's centre, so uneven scaling shows as an oval. The cross lines
  // reach 340 from the centre, 40 beyond it.
  p.drawEllipse(QPoint(960, 540), 300, 300);
  p.drawLine(960, 200, 960, 880);
  p.drawLine(620, 540, 1300, 540);
  // The pen is 6 wide and centred on the outline, so an inset of 3 puts its outer edge exactly on
  // the picture's border. Cropping on any side thins or removes the frame.
  p.drawRect(QRect(3, 3, 1914, 1074));
  QFont font;
  font.setPixelSize(64);
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRect(0, 930, 1920, 140), Qt::AlignCenter, QStringLiteral("LUMORA  1920 × 1080"));
  return image;
}

class PatternSession : public RemoteScreenSession {
 public:
  webrtc::VideoFrame picture() const override { return _picture; }
  void attach(std::function<void()>, std::function<std::optional<QRectF>()>) override {}
  void touchStart(const remote::PointerEvent&) override {}
  void touchMove(const remote::PointerEvent&) override {}
  void touchEnd(const remote::PointerEvent&) override {}
  void videoSizeChanged() override {}
  std::optional<remote::ReceiveStats> receiveStats() const override { return stats; }

  std::optional<remote::ReceiveStats> stats;

 private:
  webrtc::VideoFrame _picture = webrtc::VideoFrame::fromImage(testPattern());
};

// The received screen with the connection line, as hovering over the exit corner shows it.
void showReceived(SceneHost& host, bool fullScreen, double loss, double jitterMs) {
  host.context->channel.setViewState(core::ViewState::remoteScreen);
  RemoteScreenWidget* view = nullptr;
  settle([&] { return (view = host.window->findChild<RemoteScreenWidget*>()) != nullptr; });
  if (!view) return;
  auto session = std::make_shared<PatternSession>();
  remote::ReceiveStats stats;
  stats.receivedBps = loss > 0 ? 1'700'000 : 2'400'000;
  stats.lossFraction = loss;
  stats.jitterMs = jitterMs;
  stats.framesPerSecond = loss > 0 ? 27 : 30;
  session->stats = stats;
  view->setSession(session);
  if (fullScreen) {
    // This X server has no window manager to give a full-screen window the screen.
    host.window->setGeometry(host.window->screen()->geometry());
    view->toggleFullScreen();
  }
  settle([&] { return view->size() == host.window->size(); });
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QCoreApplication::sendEvent(view->tool(), &enter);
}

}  // namespace

LUMORA_SCENE("select-screen", [](SceneHost& host) {
  SelectScreenDialog* dialog = openPicker(host);
  const auto screens = shownTiles(dialog, CaptureSourceKind::Screen);
  if (!screens.empty()) screens.front()->click();
});

LUMORA_SCENE("select-window-tab", [](SceneHost& host) {
  SelectScreenDialog* dialog = openPicker(host);
  if (!dialog) return;
  if (auto* tabs = dialog->findChild<QTabBar*>(QStringLiteral("SelectScreenTabs"))) tabs->setCurrentIndex(1);
  // The tiles of the new tab may take a few event rounds to show. The list is read again
  // afterwards, as this wait can also end by timeout.
  settle([&] { return shownTiles(dialog, CaptureSourceKind::Window).size() >= 3; });
  const auto windows = shownTiles(dialog, CaptureSourceKind::Window);
  if (windows.size() > 1) windows[1]->click();
});

LUMORA_SCENE("remote-wait", [](SceneHost& host) { host.context->channel.setViewState(core::ViewState::remoteScreen); });

LUMORA_SCENE("remote-picture", [](SceneHost& host) {
  host.context->channel.setViewState(core::ViewState::remoteScreen);
  RemoteScreenWidget* view = nullptr;
  // The assignment inside the condition is intended: it keeps the widget for the next line, and
  // null if none appears in time.
  settle([&] { return (view = host.window->findChild<RemoteScreenWidget*>()) != nullptr; });
  if (view) view->setSession(std::make_shared<PatternSession>());
});

LUMORA_SCENE("remote-health-good", [](SceneHost& host) { showReceived(host, false, 0, 3); });
LUMORA_SCENE("remote-health-weak", [](SceneHost& host) { showReceived(host, false, 0.02, 12); });
LUMORA_SCENE("remote-fullscreen", [](SceneHost& host) { showReceived(host, true, 0, 3); });

LUMORA_SCENE("demo-remote", [](SceneHost& host) {
  // Raised before the view state changes, so that whatever reacts to the change already sees the
  // demo as active.
  host.context->demo.demoActive = true;
  host.context->demo.setViewState(DemoViewState::remoteScreen);
});

}  // namespace lumora::ui::shots
