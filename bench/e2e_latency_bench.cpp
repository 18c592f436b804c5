// lumora-e2e-latency-bench: latencies through the real lumora-sender, driven through its
// window (xdotool on the X server, as tests/e2e does), against the simulated display
// (tests/peers/display_sim.js). Times are wall-clock milliseconds: this driver's just
// before the click, the display's "at" of its events, the display page's first shown
// frame (all on the same machine and clock).
//
// Per cycle (--cycles):
//   Next: the pointer rests on Next; from just before the button is clicked (xdotool)
//     to the probe reporting the role screen shown (polled without pause, a few ms
//     apart). Beside it: to the display accepting the channel's opening.
//   Share: the pointer rests on Share in the selection dialog; from the click to the
//     display page showing the first video frame (requestVideoFrameCallback). Beside it:
//     to the offer delivered at the display.
//   Then Stop, back to the connect screen.
// Then, on the role screen, --drops times: the display drops the socket (no close
// frame, as a lost network) and at once writes an ordinary message (display-status,
// unchanged) that goes out once the app is back:
//   reopened: from the drop to the app's client-connected of its new opening at the
//     display (the channel carries messages again; the display re-sends from there);
//   acknowledged: from the drop to the app's acknowledgement of that message (its
//     answer to the display's next heartbeat, sent every 1 s: includes that wait).
// Floor: the same TLS WebSocket opening made by this driver — opening with a wrong
// password until the display's refusal arrives — the least any opening costs here.
//
//   lumora-e2e-latency-bench [--cycles 20] [--drops 50]
// Run through bench/run-e2e-latency-bench.sh (inside scripts/netns-run.sh).

#include <QGuiApplication>
#include <QSslError>
#include <QWebSocket>

#include <cstdio>
#include <iostream>
#include <string>

#include "bench/e2e_bench_support.h"

using namespace lumora;
using namespace lumora::bench;

namespace {

int fail(const std::string& why) {
  std::cerr << "e2e-latency-bench: " << why << "\n";
  return 1;
}

// The "at" of the first event from `from` on that matches, waiting for it.
std::optional<qint64> eventTime(test::DisplaySimulator& display, size_t from,
                                const std::function<bool(const nlohmann::json&)>& match,
                                std::chrono::milliseconds timeout = 20s) {
  const auto e = display.waitForEvent(match, timeout, from);
  if (!e || !e->contains("at")) return std::nullopt;
  return (*e)["at"].get<qint64>();
}

bool isReceived(const nlohmann::json& e, const char* action) {
  return e.value("type", "") == "received" && e["message"].is_object() && e["message"].value("action", "") == action;
}

// One TLS WebSocket opening to the display with a wrong password: ms until the refusal.
std::optional<double> refusedOpening() {
  QWebSocket socket;
  QObject::connect(&socket, &QWebSocket::sslErrors, &socket,
                   [&](const QList<QSslError>&) { socket.ignoreSslErrors(); });
  std::optional<qint64> answered;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString&) {
    if (!answered) answered = wallMs();
  });
  const qint64 start = wallMs();
  socket.open(QUrl(QStringLiteral("wss://192.168.1.10:5100/?clientId=latency-floor&displayCode=7E&token=wrong")));
  test::waitUntil([&] { return answered.has_value(); }, 10s);
  socket.abort();
  if (!answered) return std::nullopt;
  return double(*answered - start);
}

// The role screen shown, polled as fast as the probe answers; its wall-clock time.
std::optional<qint64> waitShown(test::AppDriver& app, const QString& path, std::chrono::milliseconds timeout) {
  std::optional<qint64> at;
  test::waitUntil(
      [&] {
        for (const auto& w : app.find(path))
          if (w.visible && !w.rect.isEmpty()) {
            at = wallMs();
            return true;
          }
        return false;
      },
      timeout);
  return at;
}

void printRow(const char* what, const std::vector<double>& v, const std::vector<double>* floor = nullptr) {
  std::printf("| %s | %zu | %.0f | %.0f |", what, v.size(), percentile(v, 50), percentile(v, 95));
  if (floor && !floor->empty())
    std::printf(" %.0f / %.0f |\n", percentile(*floor, 50), percentile(*floor, 95));
  else
    std::printf(" |\n");
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");  // the driver itself shows nothing
  QGuiApplication application(argc, argv);
  int cycles = 20;
  int drops = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cycles" && i + 1 < argc)
      cycles = std::max(1, std::stoi(argv[++i]));
    else if (a == "--drops" && i + 1 < argc)
      drops = std::max(0, std::stoi(argv[++i]));
    else
      return fail("usage: lumora-e2e-latency-bench [--cycles 20] [--drops 50]");
  }

  test::DisplaySimulator::Options options;
  options.password = kPassword.toStdString();
  test::DisplaySimulator display(options);
  if (!display.start()) return fail(display.errorString().toStdString());

  std::vector<double> floor;
  for (int i = 0; i < std::max(cycles, 20); ++i) {
    const auto ms = refusedOpening();
    if (!ms) return fail("the display does not answer an opening");
    floor.push_back(*ms);
  }

  test::AppDriver app;
  if (!app.start()) return fail(app.errorString().toStdString());
  std::vector<double> nextToRole, nextToOpening, shareToPicture, shareToOffer;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const size_t from = display.events().size();
    if (!typeCodeAndPassword(app) || !hover(app, "PresentIdle/nextButton", 5s))
      return fail("the connect screen does not take the code and password");
    const qint64 next = wallMs();
    if (!xdotool({"click", "1"})) return fail("xdotool failed");
    const auto role = waitShown(app, "PresentSelectRole", 20s);
    if (!role) return fail("no role screen after Next:\n" + app.log().toStdString());
    const auto opened =
        eventTime(display, from, [](const nlohmann::json& e) { return e.value("type", "") == "appConnected"; });
    nextToRole.push_back(double(*role - next));
    if (opened) nextToOpening.push_back(double(*opened - next));

    if (!app.clickWidget("roleShareTile")) return fail("no Share screen tile");
    if (!app.waitForVisible("SelectScreenDialog", 20s)) return fail("no selection dialog");
    const auto tile = app.waitForVisible("ScreenGrid/ThumbnailWidget", 10s);
    if (!tile || !app.click(*tile) || !hover(app, "SelectScreenShare", 5s)) return fail("cannot pick the screen");
    const size_t beforeShare = display.events().size();
    const qint64 share = wallMs();
    if (!xdotool({"click", "1"})) return fail("xdotool failed");
    std::optional<qint64> firstFrame;
    test::waitUntil(
        [&] {
          const auto stats = display.stats();
          if (stats && (*stats)["firstFrameAt"].is_number()) {
            firstFrame = (*stats)["firstFrameAt"].get<qint64>();
            // A frame of the previous share would be older than the click.
            if (*firstFrame >= share) return true;
            firstFrame.reset();
          }
          test::spinFor(100ms);
          return false;
        },
        40s);
    if (!firstFrame) return fail("the display shows no picture after Share:\n" + app.log().toStdString());
    const auto offer = eventTime(display, beforeShare, [](const nlohmann::json& e) {
      return e.value("type", "") == "delivered" && e["message"].value("action", "") == "present-signal" &&
             e["message"]["data"].value("type", "") == "offer";
    });
    shareToPicture.push_back(double(*firstFrame - share));
    if (offer) shareToOffer.push_back(double(*offer - share));
    std::printf("# cycle %d: Next -> role screen %.0f ms; Share -> first picture %.0f ms\n", cycle, nextToRole.back(),
                shareToPicture.back());
    std::fflush(stdout);

    if (!app.clickWidget("stopPresentingButton") || !app.waitForVisible("PresentIdle", 15s))
      return fail("Stop does not return to the connect screen");
    test::spinFor(500ms);
  }

  std::vector<double> reopened, acknowledged;
  if (drops > 0) {
    if (!typeCodeAndPassword(app) || !app.clickWidget("PresentIdle/nextButton", 5s) ||
        !app.waitForVisible("PresentSelectRole", 20s))
      return fail("cannot reach the role screen for the drops");
    const nlohmann::json status = {{"name", options.name},
                                   {"version", "1.0.0"},
                                   {"platform", "simulator"},
                                   {"configuration", nlohmann::json::object()},
                                   {"status", {{"moderator", false}}}};
    test::spinFor(1500ms);
    for (int drop = 1; drop <= drops; ++drop) {
      const size_t from = display.events().size();
      const qint64 dropped = wallMs();
      if (!display.dropConnection()) return fail("the display cannot drop the socket");
      const auto seq = display.send("display-status", status);
      if (!seq) return fail("the display cannot write");
      const auto back =
          eventTime(display, from, [](const nlohmann::json& e) { return isReceived(e, "client-connected"); });
      const auto acked = eventTime(display, from, [&](const nlohmann::json& e) {
        return isReceived(e, "heartbeat") && e["message"]["data"].value("ack", 0LL) > *seq;
      });
      if (!back || !acked) return fail("the app did not come back after a drop:\n" + app.log().toStdString());
      reopened.push_back(double(*back - dropped));
      acknowledged.push_back(double(*acked - dropped));
      if (drop % 10 == 0) {
        std::printf("# %d drops: reopened p50 %.0f ms, acknowledged p50 %.0f ms\n", drop, percentile(reopened, 50),
                    percentile(acknowledged, 50));
        std::fflush(stdout);
      }
      test::spinFor(300ms);
    }
    if (!app.waitForVisible("PresentSelectRole", 2s)) return fail("the role screen is gone after the drops");
  }

  std::printf("\nLatencies through lumora-sender, driven through its window (ms):\n");
  std::printf("| step | samples | p50 | p95 | floor p50 / p95 |\n|---|---|---|---|---|\n");
  printRow("Next -> role screen shown", nextToRole, &floor);
  printRow("Next -> display accepts the opening", nextToOpening);
  printRow("Share -> first picture shown at the display", shareToPicture);
  printRow("Share -> offer delivered at the display", shareToOffer);
  if (drops > 0) {
    printRow("socket dropped -> app's new opening at the display", reopened, &floor);
    printRow("socket dropped -> app acknowledges the display's message", acknowledged);
  }
  std::printf(
      "floor: a TLS WebSocket opening to the display until its first frame (a refusal), from this driver, "
      "%zu samples\n",
      floor.size());
  const auto violations = display.violations();
  for (const auto& v : violations) std::printf("display violation: %s\n", v.c_str());
  app.stop();
  display.stop();
  return violations.empty() ? 0 : 1;
}
