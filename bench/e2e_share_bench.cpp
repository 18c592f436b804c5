// lumora-e2e-share-bench: the real lumora-sender as a sender of the sharing benchmark
// (bench/share_bench.js). It starts the simulated display (tests/peers/display_sim.js)
// with the benchmark's display peer as its media side (`--signal`: the benchmark's
// WebSocket), starts the program and, as a person would, types the code and the password,
// picks Share screen, the entire screen's tile and Share. The benchmark then measures
// what its display peer decodes (fps, latency from the time strip, bitrate, QP) and,
// from the `sender-pid` line printed here, the program's own CPU and PSS.
//
// The program's window is moved off the top-left corner first: the time strip the
// display reads is drawn there. SIGTERM ends the program as the window system does.
//
//   lumora-e2e-share-bench --signal <ws://...>
// Run through bench/run-e2e-share-bench.sh.

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <iostream>
#include <string>

#include "bench/e2e_bench_support.h"

using namespace lumora;
using namespace lumora::bench;

namespace {

volatile std::sig_atomic_t terminated = 0;

int fail(const std::string& why) {
  std::cerr << "e2e-share-bench: " << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");  // the driver itself shows nothing
  QGuiApplication application(argc, argv);
  std::string signal;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--signal" && i + 1 < argc)
      signal = argv[++i];
    else
      return fail("usage: lumora-e2e-share-bench --signal <ws://...>");
  }
  if (signal.empty()) return fail("usage: lumora-e2e-share-bench --signal <ws://...>");
  std::signal(SIGTERM, [](int) { terminated = 1; });

  test::DisplaySimulator::Options options;
  options.password = kPassword.toStdString();
  options.peerUrl = signal;
  options.verbose = qEnvironmentVariableIsSet("LUMORA_E2E_BENCH_VERBOSE");  // every channel frame on stderr
  test::DisplaySimulator display(options);
  if (!display.start()) return fail(display.errorString().toStdString());
  test::AppDriver app;
  if (!app.start()) return fail(app.errorString().toStdString());
  // Bottom right of the 1920x1080 screen, clear of the time strip.
  std::cerr << "e2e-share-bench: program started, sharing through its window\n";
  if (!xdotool({"windowmove", "--sync", app.windowId(), "640", "360"})) return fail("cannot move the window");
  if (!connectAndShare(app, display))
    return fail("sharing the screen through the window failed:\n" + app.log().toStdString());
  std::cout << "sender-pid " << app.processId() << std::endl;

  // Idle until told to end: no busy turning of the loop on the machine being measured.
  QEventLoop idle;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (terminated != 0 || !app.running()) idle.quit();
  });
  poll.start(200);
  idle.exec();
  if (!app.running()) return fail("lumora-sender ended while sharing:\n" + app.log().toStdString());
  if (options.verbose)
    for (const auto& e : display.events())
      if (e.value("type", "") == "peer") std::cerr << "display peer: " << e.dump() << "\n";
  const int status = app.stop();
  display.stop();
  if (options.verbose) std::cerr << app.log().toStdString();
  return status == 0 ? 0 : fail("lumora-sender did not end normally on SIGTERM");
}
