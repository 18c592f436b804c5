// Touch-back on a real headless GNOME session of several monitors, some of them scaled
// (scripts/wayland-session.sh): the display's touches land on the monitor the user
// shares in the portal's dialog, each at its place on that monitor, as a Wayland client
// covering it sees them. Each configuration needs a compositor of its own, so one run
// checks one: the one the session was made with (WAYLAND_SESSION_MONITORS or _SIZE,
// WAYLAND_SESSION_SCALES), sharing monitor LUMORA_SHARED_MONITOR (from 0, mutter's
// connector Meta-<n> and the dialog's row <n>). tests/present/CMakeLists.txt holds the
// table of configurations.
#include <gtest/gtest.h>

#include "present/event.pb.h"
#include "present/remote_desktop_touch.h"
#include "present/touch_back.h"
#include "support/event_loop.h"
#include "support/wayland_clients.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>

namespace lumora::present {
namespace {

using namespace std::chrono_literals;
using lumora::test::PortalDialog;
using lumora::test::spinFor;
using lumora::test::TouchClient;
using lumora::test::waitUntil;
using remoting::protocol::EventMessage;
using remoting::protocol::TouchEvent;

QByteArray touch(TouchEvent::TouchEventType type, std::uint32_t id, float x, float y) {
  EventMessage message;
  message.mutable_touchevent()->set_eventtype(type);
  auto* point = message.mutable_touchevent()->add_touchpoints();
  point->set_id(id);
  point->set_x(x);
  point->set_y(y);
  const std::string bytes = message.SerializeAsString();
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The shared monitor as the session was asked to make it.
struct SharedMonitor {
  int index = 0;
  QSize pixels;  // its mode
  double scale = 1;
  QString connector() const { return QStringLiteral("Meta-%1").arg(index); }
  // A fullscreen client's surface: the monitor's pixels divided by its scale, in
  // mutter's default layout as in its logical one.
  QSize surface() const {
    return QSize(int(std::lround(pixels.width() / scale)), int(std::lround(pixels.height() / scale)));
  }
};

std::optional<SharedMonitor> sharedMonitor(QString* why) {
  const QString monitors = qEnvironmentVariable("WAYLAND_SESSION_MONITORS",
                                                qEnvironmentVariable("WAYLAND_SESSION_SIZE", QStringLiteral("1920x1080")));
  const QStringList sizes = monitors.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const QStringList scales = qEnvironmentVariable("WAYLAND_SESSION_SCALES").split(QLatin1Char(' '), Qt::SkipEmptyParts);
  bool ok = false;
  SharedMonitor shared;
  shared.index = qEnvironmentVariable("LUMORA_SHARED_MONITOR").toInt(&ok);
  if (!ok || shared.index < 0 || shared.index >= sizes.size()) {
    *why = QStringLiteral("LUMORA_SHARED_MONITOR names none of the monitors '%1'").arg(monitors);
    return std::nullopt;
  }
  const QStringList size = sizes[shared.index].section(QLatin1Char('@'), 0, 0).split(QLatin1Char('x'));
  shared.pixels = QSize(size.value(0).toInt(), size.value(1).toInt());
  if (!scales.isEmpty()) shared.scale = scales.value(shared.index).toDouble(&ok);
  if (shared.pixels.isEmpty() || !ok || shared.scale <= 0) {
    *why = QStringLiteral("cannot read monitor %1 of '%2' with scales '%3'")
               .arg(shared.index)
               .arg(monitors, scales.join(QLatin1Char(' ')));
    return std::nullopt;
  }
  return shared;
}

TEST(DesktopTouchMonitors, TheDisplaysTouchesLandAtTheirPlaceOnTheSharedMonitor) {
  QString why;
  const auto shared = sharedMonitor(&why);
  ASSERT_TRUE(shared) << why.toStdString();
  ASSERT_TRUE(RemoteDesktopTouch::available());

  TouchClient client(shared->connector());
  ASSERT_TRUE(client.waitReady()) << client.errors().toStdString();
  // A session that silently kept a monitor unscaled, or a client on another monitor,
  // would make every place below right for the wrong reason.
  ASSERT_EQ(client.monitor(), shared->connector());
  ASSERT_EQ(client.size(), shared->surface());
  ASSERT_EQ(client.scale(), int(std::ceil(shared->scale)));

  RemoteDesktopTouch desktop;
  std::optional<webrtc::Result<webrtc::Done>> started;
  {
    PortalDialog dialog({QStringLiteral("share"), QStringLiteral("--allow-remote-interaction"),
                         QStringLiteral("--source-index"), QString::number(shared->index)});
    desktop.start([&](webrtc::Result<webrtc::Done> r) { started = r; });
    waitUntil([&] { return started.has_value(); }, 30s);
    ASSERT_TRUE(dialog.waitFinished(5s)) << dialog.output().toStdString();
    ASSERT_TRUE(dialog.succeeded()) << dialog.output().toStdString();
  }
  ASSERT_TRUE(started) << "the portal never answered";
  ASSERT_TRUE(started->ok()) << started->error;
  ASSERT_TRUE(desktop.frame());
  const ScreenFrame frame = *desktop.frame();
  std::cout << "shared " << shared->connector().toStdString() << " (" << shared->pixels.width() << "x"
            << shared->pixels.height() << " at scale " << shared->scale << "): touch frame " << frame.right - frame.left
            << "x" << frame.bottom - frame.top << ", client surface " << client.size().width() << "x"
            << client.size().height() << std::endl;
  // A display's first touch comes seconds after the grant; the announcing tap may or may
  // not reach the client, and is not one of the display's.
  spinFor(1s);
  client.take();

  int downX = -1, downY = -1;  // where the last touch went down in the touch frame
  TouchBack back([] { return true; }, [&] { return desktop.frame(); }, [&](int action, int id, int x, int y) {
    if (action == 0) downX = x, downY = y;
    desktop.sendTouch(action, id, x, y);
  });
  const double w = client.size().width(), h = client.size().height();
  struct Row {
    const char* where;
    float x, y;
  };
  const Row rows[] = {{"centre", 0.5f, 0.5f},          {"top left", 0.f, 0.f},
                      {"top right", 0.9999f, 0.f},      {"bottom left", 0.f, 0.9999f},
                      {"bottom right", 0.9999f, 0.9999f}, {"left third, low", 0.3333f, 0.8f}};
  std::uint32_t id = 7;
  for (const Row& row : rows) {
    back.onMessage(touch(TouchEvent::TOUCH_POINT_START, id, row.x, row.y), true);
    back.onMessage(touch(TouchEvent::TOUCH_POINT_MOVE, id, row.x, row.y), true);
    back.onMessage(touch(TouchEvent::TOUCH_POINT_END, id, row.x, row.y), true);
    ASSERT_TRUE(client.waitForTouches(3)) << row.where << ": the touch did not arrive";
    const auto seen = client.take();
    ASSERT_GE(seen.size(), 3u) << row.where;
    std::printf("%-16s %.4f,%.4f -> frame pixel %d,%d -> client %.2f,%.2f (its place %.2f,%.2f)\n", row.where,
                double(row.x), double(row.y), downX, downY, seen.front().x, seen.front().y, row.x * w, row.y * h);
    EXPECT_EQ(seen.front().kind, "begin") << row.where;
    // Within one of the client's pixels: the touch frame's pixels may be finer (a scaled
    // monitor in mutter's default layout), never coarser.
    EXPECT_NEAR(seen.front().x, row.x * w, 1.0) << row.where;
    EXPECT_NEAR(seen.front().y, row.y * h, 1.0) << row.where;
    EXPECT_EQ(seen.back().kind, "end") << row.where;
    ++id;
  }
}

}  // namespace
}  // namespace lumora::present
