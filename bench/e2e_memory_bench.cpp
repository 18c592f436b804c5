// lumora-e2e-memory-bench: the real lumora-sender's start-up and memory, driven through
// its window as tests/e2e does.
//
// 1. Start-up, --starts times, each in a fresh home: from the moment the program is
//    started (just before the fork) to its main window being mapped, and to the first
//    drawing into it (the first XDamage report on that window: Qt draws only once the
//    window is exposed, and its windows have no background the X server would paint).
//    An X connection of our own on its own thread watches the root window, so the
//    times do not depend on this driver's event loop. The starts share one GStreamer
//    registry (GST_REGISTRY_1_0), which the first start builds, as a user's first start
//    does. Then the idle PSS, --idle-after
//    seconds after the window appeared, nothing touched. The floor, started in turn
//    with the program and measured the same way: this binary as a bare Qt window of
//    the program's size painted with a gradient (--bare-window).
// 2. Presenting: the last program connects to the simulated display and shares the
//    moving screen (the animator started here), and its PSS is sampled every
//    --sample-every seconds for --minutes minutes, with the display's decoded fps over
//    each interval (to show it kept presenting); growth per minute is the slope of a
//    least-squares line through the samples.
//
//   lumora-e2e-memory-bench [--starts 5] [--idle-after 10] [--minutes 10] [--sample-every 30]
//                           [--animator <path>]
// Run through bench/run-e2e-memory-bench.sh (inside scripts/netns-run.sh).

#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QRasterWindow>
#include <QTemporaryDir>

#include <poll.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bench/e2e_bench_support.h"

// Last: Xlib's macros (Bool, Status, None, ...) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

using namespace lumora;
using namespace lumora::bench;
using Clock = std::chrono::steady_clock;

namespace {

int fail(const std::string& why) {
  std::cerr << "e2e-memory-bench: " << why << "\n";
  return 1;
}

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Watches the root window from its own thread: the first large top-level window mapped
// after the watch began, and the first drawing into it.
class FirstPaintWatch {
 public:
  FirstPaintWatch() {
    _display = XOpenDisplay(nullptr);
    if (!_display) return;
    int error = 0;
    if (!XDamageQueryExtension(_display, &_damageEvent, &error)) return;
    // A window may be gone before we look at it: such errors are expected here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(_display, DefaultRootWindow(_display), SubstructureNotifyMask);
    XSync(_display, False);
    _ok = true;
    _thread = std::thread([this] { run(); });
  }
  ~FirstPaintWatch() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    if (_display) XCloseDisplay(_display);
  }
  bool ok() const { return _ok; }
  std::optional<Clock::time_point> mapped() const {
    std::lock_guard lock(_mutex);
    return _mapped;
  }
  std::optional<Clock::time_point> painted() const {
    std::lock_guard lock(_mutex);
    return _painted;
  }

 private:
  void run() {
    const Window root = DefaultRootWindow(_display);
    Window main = 0;
    pollfd fd{ConnectionNumber(_display), POLLIN, 0};
    while (!_stop) {
      while (XPending(_display)) {
        XEvent event;
        XNextEvent(_display, &event);
        const auto now = Clock::now();
        if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
          XDamageCreate(_display, event.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (event.type == MapNotify && event.xmap.event == root && main == 0) {
          XWindowAttributes attributes;
          if (XGetWindowAttributes(_display, event.xmap.window, &attributes) && attributes.width >= 200 &&
              attributes.height >= 200) {
            main = event.xmap.window;
            std::lock_guard lock(_mutex);
            _mapped = now;
          }
        } else if (event.type == _damageEvent + XDamageNotify) {
          const auto* damage = reinterpret_cast<const XDamageNotifyEvent*>(&event);
          if (main != 0 && damage->drawable == main) {
            std::lock_guard lock(_mutex);
            if (!_painted) _painted = now;
          }
          XDamageSubtract(_display, damage->damage, 0, 0);
        }
      }
      poll(&fd, 1, 5);
    }
  }

  Display* _display = nullptr;
  int _damageEvent = 0;
  bool _ok = false;
  std::atomic<bool> _stop{false};
  std::thread _thread;
  mutable std::mutex _mutex;
  std::optional<Clock::time_point> _mapped, _painted;
};

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = double(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d != 0 ? (n * sxy - sx * sy) / d : 0;
}

}  // namespace

// The start-up floor: the least a Qt program shows on this X server, a window of the
// program's size painted with a gradient.
class BareWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area(0, 0, width(), height());
    QRadialGradient gradient(area.center(), width() / 2.0);
    gradient.setColorAt(0, QColor(0x3A, 0x2A, 0x8C));
    gradient.setColorAt(1, Qt::black);
    painter.fillRect(area, gradient);
  }
};

int runBareWindow(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication application(argc, argv);
  BareWindow window;
  window.setTitle(QStringLiteral("Bare window"));
  window.resize(1280, 720);
  window.show();
  return application.exec();
}

int main(int argc, char* argv[]) {
  if (argc == 2 && std::string(argv[1]) == "--bare-window") return runBareWindow(argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");  // the driver itself shows nothing
  XInitThreads();
  QGuiApplication application(argc, argv);
  int starts = 5;
  int idleAfter = 10;
  double minutes = 10;
  int sampleEvery = 30;
  QString animatorPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--starts" && more)
      starts = std::max(1, std::stoi(argv[++i]));
    else if (a == "--idle-after" && more)
      idleAfter = std::stoi(argv[++i]);
    else if (a == "--minutes" && more)
      minutes = std::stod(argv[++i]);
    else if (a == "--sample-every" && more)
      sampleEvery = std::max(1, std::stoi(argv[++i]));
    else if (a == "--animator" && more)
      animatorPath = QString::fromLocal8Bit(argv[++i]);
    else
      return fail(
          "usage: lumora-e2e-memory-bench [--starts 5] [--idle-after 10] [--minutes 10] [--sample-every 30] "
          "[--animator <path>]");
  }

  // Every start gets a fresh home, but GStreamer's plug-in registry (otherwise kept in
  // the home's cache folder, and rebuilt by scanning every plug-in when missing: seconds)
  // is shared between them, as between one user's starts: the first start builds it.
  QTemporaryDir registryFolder;
  if (!registryFolder.isValid()) return fail("no temporary folder");
  qputenv("GST_REGISTRY_1_0", registryFolder.filePath(QStringLiteral("gst-registry.bin")).toLocal8Bit());

  test::DisplaySimulator::Options options;
  options.password = kPassword.toStdString();
  test::DisplaySimulator display(options);
  if (!display.start()) return fail(display.errorString().toStdString());

  // Per start: ms to the window mapped, ms to its first drawing, idle PSS (MB).
  struct Starts {
    std::vector<double> mapped, painted, pss;
  } app_, bare;
  std::unique_ptr<test::AppDriver> app;
  // One start of `launch` (which returns the started process's pid once its window is
  // up, or 0), measured into `into`; false when the window was not seen.
  const auto measure = [&](const char* name, int run, Starts& into, const std::function<qint64()>& launch) {
    FirstPaintWatch watch;
    if (!watch.ok()) return false;
    const auto started = Clock::now();
    const qint64 pid = launch();
    if (pid == 0) return false;
    test::waitUntil([&] { return watch.painted().has_value(); }, 20s);
    const auto mapped = watch.mapped();
    const auto painted = watch.painted();
    if (!mapped || !painted) return false;
    into.mapped.push_back(msBetween(started, *mapped));
    into.painted.push_back(msBetween(started, *painted));
    test::spinFor(
        std::chrono::milliseconds(std::max<qint64>(0, idleAfter * 1000 - qint64(msBetween(*mapped, Clock::now())))));
    const auto pss = pssMegabytes(pid);
    if (!pss) return false;
    into.pss.push_back(*pss);
    std::printf("# start %d, %s: window mapped after %.0f ms, first drawn after %.0f ms; PSS %.1f MB %d s later\n", run,
                name, into.mapped.back(), into.painted.back(), *pss, idleAfter);
    std::fflush(stdout);
    return true;
  };
  for (int run = 1; run <= starts; ++run) {
    // The floor: a bare Qt window of the same size, painted with a gradient.
    QProcess bareWindow;
    const bool bareOk = measure("bare Qt window", run, bare, [&]() -> qint64 {
      bareWindow.start(QCoreApplication::applicationFilePath(), {"--bare-window"});
      return bareWindow.waitForStarted(10000) ? bareWindow.processId() : 0;
    });
    bareWindow.terminate();
    bareWindow.waitForFinished(5000);
    if (!bareOk) return fail("the bare window was not seen mapped and drawn");
    if (app) app->stop();
    app = std::make_unique<test::AppDriver>();
    if (!measure("lumora-sender", run, app_, [&]() -> qint64 { return app->start() ? app->processId() : 0; }))
      return fail("the program's window was not seen mapped and drawn: " + app->errorString().toStdString());
  }

  // The first start builds GStreamer's registry and, the first after the X server came
  // up, fills the system's caches: shown alone, and left out of the figures when there
  // are more.
  std::printf(
      "\nFirst start: lumora-sender's window mapped after %.0f ms, first drawn after %.0f ms, idle PSS %.1f MB\n",
      app_.mapped.front(), app_.painted.front(), app_.pss.front());
  if (starts > 1)
    for (Starts* s : {&app_, &bare})
      for (auto* v : {&s->mapped, &s->painted, &s->pss}) v->erase(v->begin());
  std::printf("Start-up (%zu starts%s, fresh home each; floor: a bare Qt window, started in turn), from start to:\n",
              app_.mapped.size(), starts > 1 ? " after the first" : "");
  std::printf("| | lumora-sender p50 | p95 | min | max | bare Qt window p50 | p95 |\n|---|---|---|---|---|---|---|\n");
  const auto row = [](const char* what, const std::vector<double>& v, const std::vector<double>& floor) {
    std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", what, percentile(v, 50), percentile(v, 95),
                percentile(v, 0), percentile(v, 100), percentile(floor, 50), percentile(floor, 95));
  };
  row("main window mapped, ms", app_.mapped, bare.mapped);
  row("first drawing in it, ms", app_.painted, bare.painted);
  std::printf("| idle PSS %d s after the window, MB | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", idleAfter,
              percentile(app_.pss, 50), percentile(app_.pss, 95), percentile(app_.pss, 0), percentile(app_.pss, 100),
              percentile(bare.pss, 50), percentile(bare.pss, 95));
  std::fflush(stdout);
  if (minutes <= 0) return app->stop() == 0 ? 0 : 1;

  QProcess animator;
  if (!animatorPath.isEmpty()) {
    animator.start(animatorPath, {"--fps", "30"});
    if (!animator.waitForStarted(5000)) return fail("the animator did not start");
    // Under the program's window (mapped later than the animator's override-redirect one,
    // so raise ours again).
    xdotool({"windowraise", app->windowId()});
  }
  if (!connectAndShare(*app, display) || !display.waitForFrames(1920, 1080, 40s))
    return fail("sharing the screen through the window failed:\n" + app->log().toStdString());
  const qint64 pid = app->processId();
  std::printf("\nPSS of lumora-sender while presenting the moving 1920x1080 screen, every %d s for %.1f min:\n",
              sampleEvery, minutes);
  std::printf("| min | PSS MB | fps since last |\n|---|---|---|\n");
  std::vector<double> at, pss;
  const auto begin = Clock::now();
  auto lastStats = display.stats();
  auto lastTime = begin;
  const int samples = int(minutes * 60 / sampleEvery) + 1;
  for (int i = 0; i < samples; ++i) {
    if (i > 0)
      test::spinFor(std::chrono::milliseconds(
          std::max<qint64>(0, qint64(i) * sampleEvery * 1000 - qint64(msBetween(begin, Clock::now())))));
    if (!app->running()) return fail("lumora-sender ended while presenting:\n" + app->log().toStdString());
    const auto now = Clock::now();
    const auto value = pssMegabytes(pid);
    const auto stats = display.stats();
    double fps = std::nan("");
    if (i > 0 && stats && lastStats && (*stats)["video"].is_object() && (*lastStats)["video"].is_object())
      fps = ((*stats)["video"].value("framesDecoded", 0.0) - (*lastStats)["video"].value("framesDecoded", 0.0)) /
            (msBetween(lastTime, now) / 1000.0);
    lastStats = stats;
    lastTime = now;
    if (!value) return fail("no PSS of the program");
    at.push_back(msBetween(begin, now) / 60000.0);
    pss.push_back(*value);
    std::printf("| %.1f | %.1f | %.1f |\n", at.back(), *value, fps);
    std::fflush(stdout);
  }
  std::printf(
      "\nPSS while presenting: first %.1f MB, last %.1f MB, max %.1f MB; growth %.2f MB/min (least squares "
      "over %zu samples)\n",
      pss.front(), pss.back(), percentile(pss, 100), slope(at, pss), pss.size());
  if (!animatorPath.isEmpty()) {
    animator.terminate();
    animator.waitForFinished(3000);
  }
  const int status = app->stop();
  display.stop();
  return status == 0 ? 0 : fail("lumora-sender did not end normally on SIGTERM");
}
