#pragma once

// What the benchmarks of the real program (lumora-sender driven through its window, as
// tests/e2e does) share: the steps of a person connecting and sharing the screen, the
// process figures read from /proc, and percentiles.

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "e2e/app_driver.h"
#include "peers/cpp/display_simulator.h"
#include "support/event_loop.h"

namespace lumora::bench {

using namespace std::chrono_literals;

// The display code "7E" names 192.168.1.10, where the simulated display listens.
inline const QString kDisplayCode = QStringLiteral("7E");
inline const QString kPassword = QStringLiteral("4711");

inline qint64 wallMs() { return QDateTime::currentMSecsSinceEpoch(); }

// utime + stime of the process, in seconds.
inline std::optional<double> cpuSeconds(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = file.readAll();
  // The fields after the command name, which is in parentheses and may hold spaces.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return std::nullopt;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

inline std::optional<double> pssMegabytes(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (line.startsWith("Pss:")) return line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return std::nullopt;
}

// Nearest-rank percentile (p in 0..100) of the samples; NaN without samples.
inline double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return std::nan("");
  std::sort(samples.begin(), samples.end());
  const auto rank = size_t(std::ceil(p / 100.0 * double(samples.size())));
  return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

// xdotool on the X server of $DISPLAY, the Qt loop turning meanwhile; its output in `out`.
inline bool xdotool(const QStringList& args, QString* out = nullptr) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), args);
  if (!test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10s)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  if (out) *out = QString::fromUtf8(process.readAllStandardOutput());
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The pointer over the widget, without clicking: the click that is timed is then the
// button alone.
inline bool hover(test::AppDriver& app, const QString& path, std::chrono::milliseconds timeout = 20s) {
  std::optional<test::WidgetInfo> target;
  test::waitUntil(
      [&] {
        target = app.waitForVisible(path, 0ms);
        if (target && target->enabled) return true;
        test::spinFor(20ms);
        return false;
      },
      timeout);
  if (!target || !target->enabled) return false;
  const QPoint at = target->center();
  return xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
}

// Code and password typed into the connect screen; Next not pressed yet.
inline bool typeCodeAndPassword(test::AppDriver& app) {
  return app.clickWidget("displayCodeField/edit") && app.type(kDisplayCode) && app.key("Return") && app.type(kPassword);
}

// From the connect screen to the display decoding 1920x1080 frames of the entire screen.
inline bool connectAndShare(test::AppDriver& app, test::DisplaySimulator& display, size_t fromEvent = 0) {
  if (!typeCodeAndPassword(app) || !app.clickWidget("PresentIdle/nextButton", 5s)) return false;
  if (!app.waitForVisible("PresentSelectRole", 20s) || !app.clickWidget("roleShareTile")) return false;
  if (!display.waitForEvent(
          [](const nlohmann::json& e) {
            return e.value("type", "") == "delivered" && e["message"].value("action", "") == "start-present";
          },
          20s, fromEvent))
    return false;
  if (!app.waitForVisible("SelectScreenDialog", 20s)) return false;
  const auto tile = app.waitForVisible("ScreenGrid/ThumbnailWidget", 10s);
  if (!tile || !app.click(*tile) || !app.clickWidget("SelectScreenShare", 5s)) return false;
  return app.waitForVisible("PresentPresentStart", 20s).has_value();
}

}  // namespace lumora::bench
