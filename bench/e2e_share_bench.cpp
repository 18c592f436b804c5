// lumora-e2e-share-bench: the real lumora-sender shares the entire X screen to the
// simulated display (tests/peers/display_sim.js, headless Chromium) through its own
// window — code, password, Share screen, the screen's tile, Share — driven by the
// end-to-end tests' AppDriver; then, after a warm-up, it prints the program's CPU
// (cores: utime+stime of its process over the wall time) and PSS (mean of samples from
// /proc/<pid>/smaps_rollup), and the display's decoded fps, over the measuring time.
// Run through bench/run-e2e-share-bench.sh (inside scripts/netns-run.sh).
//
//   lumora-e2e-share-bench [--duration 20] [--warmup 10] [--json]

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "e2e/app_driver.h"
#include "peers/cpp/display_simulator.h"
#include "support/event_loop.h"

using namespace lumora::test;
using namespace std::chrono_literals;

namespace {

int fail(const std::string& why) {
  std::cerr << "e2e-share-bench: " << why << "\n";
  return 1;
}

// utime + stime of the process, in seconds.
std::optional<double> cpuSeconds(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.readAll();
  // The fields after the command name, which is in parentheses and may hold spaces.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return std::nullopt;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

std::optional<double> pssMegabytes(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return std::nullopt;
}

bool connectAndShare(AppDriver& app, DisplaySimulator& display) {
  if (!app.clickWidget("displayCodeField/edit") || !app.type("7E") || !app.key("Return") || !app.type("4711"))
    return false;
  if (!app.clickWidget("PresentIdle/nextButton", 5s)) return false;
  if (!app.waitForVisible("PresentSelectRole", 20s) || !app.clickWidget("roleShareTile")) return false;
  if (!display.waitForDelivered("start-present")) return false;
  if (!app.waitForVisible("SelectScreenDialog", 20s)) return false;
  const auto tile = app.waitForVisible("ScreenGrid/ThumbnailWidget", 10s);
  if (!tile || !app.click(*tile) || !app.clickWidget("SelectScreenShare", 5s)) return false;
  return app.waitForVisible("PresentPresentStart", 20s).has_value() && display.waitForFrames(1920, 1080, 40s);
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");  // the bench itself shows nothing
  QGuiApplication application(argc, argv);
  int duration = 20;
  int warmup = 10;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--duration" && i + 1 < argc)
      duration = std::stoi(argv[++i]);
    else if (a == "--warmup" && i + 1 < argc)
      warmup = std::stoi(argv[++i]);
    else if (a == "--json")
      json = true;
    else
      return fail("usage: lumora-e2e-share-bench [--duration 20] [--warmup 10] [--json]");
  }

  DisplaySimulator::Options options;
  options.password = "4711";
  DisplaySimulator display(options);
  if (!display.start()) return fail(display.errorString().toStdString());
  AppDriver app;
  if (!app.start()) return fail(app.errorString().toStdString());
  if (!connectAndShare(app, display))
    return fail("sharing the screen through the window failed:\n" + app.log().toStdString());
  const qint64 pid = app.processId();
  spinFor(std::chrono::seconds(warmup));

  const auto statsBefore = display.stats();
  const auto cpuBefore = cpuSeconds(pid);
  QElapsedTimer clock;
  clock.start();
  double pssSum = 0;
  int pssSamples = 0;
  while (clock.elapsed() < duration * 1000) {
    if (const auto pss = pssMegabytes(pid)) {
      pssSum += *pss;
      ++pssSamples;
    }
    spinFor(std::min<std::chrono::milliseconds>(5s, std::chrono::milliseconds(duration * 1000 - clock.elapsed() + 1)));
  }
  const double seconds = double(clock.elapsed()) / 1000.0;
  const auto cpuAfter = cpuSeconds(pid);
  const auto statsAfter = display.stats();
  if (!statsBefore || !statsAfter || !cpuBefore || !cpuAfter || pssSamples == 0 || !(*statsAfter)["video"].is_object())
    return fail("no readings (the program or the display went away)");
  const auto& v0 = (*statsBefore)["video"];
  const auto& v1 = (*statsAfter)["video"];
  const double frames = v1.value("framesDecoded", 0.0) - (v0.is_object() ? v0.value("framesDecoded", 0.0) : 0.0);
  const double span = (v1.value("timestamp", 0.0) - (v0.is_object() ? v0.value("timestamp", 0.0) : 0.0)) / 1000.0;
  const double fps = span > 0 ? frames / span : 0;
  const double cores = (*cpuAfter - *cpuBefore) / seconds;
  const double pss = pssSum / pssSamples;
  const double mbps =
      span > 0
          ? (v1.value("bytesReceived", 0.0) - (v0.is_object() ? v0.value("bytesReceived", 0.0) : 0.0)) * 8 / span / 1e6
          : 0;
  if (json) {
    std::cout << nlohmann::json{{"seconds", seconds},
                                {"fps", fps},
                                {"cpuCores", cores},
                                {"pssMB", pss},
                                {"mbps", mbps},
                                {"frameWidth", v1.value("frameWidth", 0)},
                                {"frameHeight", v1.value("frameHeight", 0)}}
                     .dump()
              << "\n";
  } else {
    std::printf("lumora-sender sharing its X screen through its window, %.0f s after %d s warm-up\n", seconds, warmup);
    std::printf("| fps | CPU cores | PSS MB | Mb/s | frame |\n|---|---|---|---|---|\n");
    std::printf("| %.1f | %.2f | %.0f | %.2f | %dx%d |\n", fps, cores, pss, mbps, v1.value("frameWidth", 0),
                v1.value("frameHeight", 0));
  }
  app.stop();
  display.stop();
  return 0;
}
