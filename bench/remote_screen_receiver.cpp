// The app's "receive the display's screen" session as a benchmark command: a
// RemoteScreenClient joining an SFU room, its renderer fed exactly as the view's is,
// and every picture painted into a shown 1280x720 widget the way the remote screen
// view paints it (offscreen platform: the widget's backing store is memory), so what
// it costs is the session, the decoder, the hand-over to the Qt thread and the
// painting, as for a browser playing the track in a 1280x720 <video> element.
//
//   lumora-remote-screen-receiver --url ws://192.168.1.11:<P>/ws [--room bench-room]
//
// Machine-readable lines for remote_screen_bench.js (times in ms on a monotonic clock,
// t0 = the moment handleRemoteScreenInfo is called, as when the app is handed the room):
//   receiver-first-frame {"ms":412.3,"width":1920,"height":1080}
//   receiver-frames {"t":5001.2,"frames":139,"width":1920,"height":1080}   (every second)
//   receiver-event {"what":"joined"|"track","ms":...}                      (the join's task ended; first track)
//   receiver-closed {"code":1000,"reason":"..."}                            (the room ended)
// Frames are renderer callbacks on the Qt thread: a picture the thread had no time to
// take before the next one arrived is not counted, as the view would not show it.
// SIGTERM/SIGINT end the session through remove(), then the process exits with 0.
#include "remote/remote_screen_client.h"
#include "ui/remote/picture_painter.h"
#include "ui/remote/remote_screen_widget.h"

#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QWidget>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace lumora;

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

// Paints the renderer's latest picture as the remote screen view does.
class PictureWidget : public QWidget {
 public:
  explicit PictureWidget(remote::RemoteScreenClient& client) : _client(client) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& renderer = _client.renderer();
    if (!renderer.hasFrame()) return;
    const webrtc::VideoFrame& picture = renderer.frame();
    QPainter painter(this);
    _painter.paint(painter, rect(), ui::RemoteScreenWidget::containRect(picture.size(), size()), picture);
  }

 private:
  remote::RemoteScreenClient& _client;
  ui::PicturePainter _painter;
};

}  // namespace

int main(int argc, char** argv) {
  // Offscreen: painting needs no display connection, and none must be opened here.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string url;
  std::string room = "bench-room";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--url") == 0) url = argv[i + 1];
    if (std::strcmp(argv[i], "--room") == 0) room = argv[i + 1];
  }
  if (url.empty()) {
    std::fprintf(stderr, "usage: lumora-remote-screen-receiver --url ws://host:port/ws [--room r]\n");
    return 2;
  }

  using Clock = std::chrono::steady_clock;
  Clock::time_point t0;
  const auto sinceStart = [&t0] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };

  remote::RemoteScreenClient client(nullptr);
  PictureWidget view(client);
  view.resize(1280, 720);
  view.show();
  long frames = 0;
  // Set before joining: the renderer may get its first picture before the join's task ends.
  client.renderer().onFrame = [&](const webrtc::VideoFrame& frame) {
    view.update();
    if (frames++ == 0) {
      std::printf("receiver-first-frame {\"ms\":%.1f,\"width\":%d,\"height\":%d}\n", sinceStart(), frame.width(),
                  frame.height());
      std::fflush(stdout);
    }
  };

  QTimer report;
  report.setInterval(1000);
  QObject::connect(&report, &QTimer::timeout, [&] {
    // remove() swaps the renderer: read the current one.
    const QSize size = client.renderer().videoSize();
    std::printf("receiver-frames {\"t\":%.1f,\"frames\":%ld,\"width\":%d,\"height\":%d}\n", sinceStart(), frames,
                size.width(), size.height());
    std::fflush(stdout);
  });

  // Where the time to the first picture goes: the join's task done, the track there.
  const auto event = [&](const char* what) {
    std::printf("receiver-event {\"what\":\"%s\",\"ms\":%.1f}\n", what, sinceStart());
    std::fflush(stdout);
  };

  bool ending = false;
  int status = 0;
  auto end = [&](int code) -> QCoro::Task<> {
    if (ending) co_return;
    ending = true;
    status = code;
    report.stop();
    auto removing = client.remove();
    co_await removing;
    QCoreApplication::quit();
  };

  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
  }
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] { end(0); });

  t0 = Clock::now();
  report.start();
  // Named, and kept alive until exit: the join runs on as the event loop turns.
  auto join = [&]() -> QCoro::Task<> {
    bool trackSeen = false;
    auto joining = client.handleRemoteScreenInfo(
        url, room,
        [&, trackSeen]() mutable {
          if (trackSeen) return;
          trackSeen = true;
          event("track");
        },
        [&](int code, std::string reason) {
          std::printf("receiver-closed {\"code\":%d,\"reason\":%s}\n", code, jsonString(reason).c_str());
          std::fflush(stdout);
          end(1);
        });
    co_await joining;
    event("joined");
  };
  auto joinTask = join();
  return QCoreApplication::exec() == 0 ? status : 1;
}
