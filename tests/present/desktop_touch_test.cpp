// Touch-back on a real headless GNOME session (scripts/wayland-session.sh): the
// display's touches, decoded and scaled by touch-back, go through the desktop's
// remote-desktop portal and reach a Wayland client covering the monitor at the pixel
// they name. The portal's dialog is answered through AT-SPI as a user's assistive
// technology would.
#include <gtest/gtest.h>

#include "present/event.pb.h"
#include "present/remote_desktop_touch.h"
#include "present/touch_back.h"
#include "support/event_loop.h"
#include "support/wayland_clients.h"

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

std::optional<webrtc::Result<webrtc::Done>> startAnswered(RemoteDesktopTouch& desktop, const QStringList& answer) {
  PortalDialog dialog(answer);
  std::optional<webrtc::Result<webrtc::Done>> result;
  desktop.start([&](webrtc::Result<webrtc::Done> r) { result = r; });
  waitUntil([&] { return result.has_value(); }, 30s);
  EXPECT_TRUE(dialog.waitFinished(5s)) << dialog.output().toStdString();
  return result;
}

TEST(DesktopTouch, TheDisplaysTouchesLandAtTheirPixelFromTheFirstOne) {
  ASSERT_TRUE(RemoteDesktopTouch::available());
  TouchClient client;
  ASSERT_TRUE(client.waitReady()) << client.errors().toStdString();

  RemoteDesktopTouch desktop;
  const auto started = startAnswered(desktop, {QStringLiteral("share"), QStringLiteral("--allow-remote-interaction")});
  ASSERT_TRUE(started) << "the portal never answered";
  ASSERT_TRUE(started->ok()) << started->error;
  ASSERT_TRUE(desktop.ready());
  ASSERT_TRUE(desktop.frame());
  EXPECT_EQ(desktop.frame()->right, client.size().width());
  EXPECT_EQ(desktop.frame()->bottom, client.size().height());
  // A display's first touch comes seconds after the grant; the announcing tap may or may
  // not reach the client, and is not one of the display's.
  spinFor(1s);
  client.take();

  TouchBack back([] { return true; }, [&] { return desktop.frame(); },
                 [&](int action, int id, int x, int y) { desktop.sendTouch(action, id, x, y); });
  const double w = client.size().width(), h = client.size().height();
  struct Row {
    const char* where;
    float x, y;
  };
  const Row rows[] = {{"centre", 0.5f, 0.5f}, {"top left", 0.f, 0.f}, {"bottom right", 0.9999f, 0.9999f},
                      {"left third, low", 0.33f, 0.8f}};
  std::uint32_t id = 7;
  for (const Row& row : rows) {
    back.onMessage(touch(TouchEvent::TOUCH_POINT_START, id, row.x, row.y), true);
    back.onMessage(touch(TouchEvent::TOUCH_POINT_MOVE, id, row.x, row.y + 0.01f), true);
    back.onMessage(touch(TouchEvent::TOUCH_POINT_END, id, row.x, row.y + 0.01f), true);
    ASSERT_TRUE(client.waitForTouches(3)) << row.where << ": the touch did not arrive";
    const auto seen = client.take();
    ASSERT_GE(seen.size(), 3u) << row.where;
    EXPECT_EQ(seen.front().kind, "begin") << row.where;
    EXPECT_NEAR(seen.front().x, *scaleToPixel(row.x, w), 1.0) << row.where;
    EXPECT_NEAR(seen.front().y, *scaleToPixel(row.y, h), 1.0) << row.where;
    EXPECT_EQ(seen.back().kind, "end") << row.where;
    ++id;
  }
}

TEST(DesktopTouch, NoFromTheUserIsARefusalAndLeavesNothingOpen) {
  struct Row {
    const char* what;
    QStringList answer;
  };
  const Row rows[] = {{"cancelled", {QStringLiteral("cancel")}},
                      {"shared without interaction", {QStringLiteral("share")}}};
  for (const Row& row : rows) {
    RemoteDesktopTouch desktop;
    int calls = 0;
    std::optional<webrtc::Result<webrtc::Done>> result;
    {
      PortalDialog dialog(row.answer);
      desktop.start([&](webrtc::Result<webrtc::Done> r) {
        ++calls;
        result = r;
      });
      ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30s)) << row.what;
      EXPECT_TRUE(dialog.waitFinished(5s)) << dialog.output().toStdString();
    }
    spinFor(200ms);
    EXPECT_EQ(calls, 1) << row.what;
    ASSERT_FALSE(result->ok()) << row.what;
    EXPECT_TRUE(RemoteDesktopTouch::isRefusal(result->error)) << row.what << ": " << result->error;
    EXPECT_FALSE(desktop.ready()) << row.what;
    spinFor(1s);  // the dialog of the next row opens only after this one has gone
  }
}

}  // namespace
}  // namespace lumora::present
