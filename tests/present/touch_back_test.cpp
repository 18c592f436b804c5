/*
 * Feeds encoded touch messages to TouchBack and records the action, id and pixel position that it
 * hands to its send callback. The fixture supplies the other two callbacks as well, one for
 * permission and one for the current screen, so a test steers them by changing members between
 * messages. Together the tests fix the scaling, the action numbers, what is dropped without a
 * callback, and which screen size applies.
 */
#include "present/touch_back.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "present/event.pb.h"

namespace lumora::present {
namespace {

using remoting::protocol::EventMessage;
using remoting::protocol::TouchEvent;

// Fields are in the order of the send callback's arguments, so a recorded call and an expected one
// can both be written as a braced list.
struct Touch {
  int action, id, x, y;
  bool operator==(const Touch&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to show the four numbers in a
// failure message.
void PrintTo(const Touch& t, std::ostream* os) {
  *os << "{" << t.action << "," << t.id << "," << t.x << "," << t.y << "}";
}

struct Point {
  std::uint32_t id;
  float x, y;
};

QByteArray touchMessage(std::optional<TouchEvent::TouchEventType> type, std::vector<Point> points) {
  EventMessage message;
  auto* touch = message.mutable_touchevent();
  // Without a type the field stays unset, which is not the same on the wire as sending
  // TOUCH_POINT_UNDEFINED.
  if (type) touch->set_eventtype(*type);
  for (const Point& p : points) {
    auto* point = touch->add_touchpoints();
    point->set_id(p.id);
    point->set_x(p.x);
    point->set_y(p.y);
  }
  const std::string bytes = message.SerializeAsString();
  // The length is passed explicitly because encoded messages contain zero bytes, at which a C
  // string would end.
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

class TouchBackTest : public ::testing::Test {
 protected:
  // The callbacks read the members through this whenever they run, so a change to allowed or
  // screen needs no new TouchBack.
  TouchBack touchBack{[this] { return allowed; }, [this] { return screen; },
                      [this](int action, int id, int x, int y) {
                        sent.push_back({action, id, x, y});
                      }};
  bool allowed = true;
  std::optional<ScreenFrame> screen = ScreenFrame{0, 0, 1920, 1080};
  std::vector<Touch> sent;
};

TEST_F(TouchBackTest, ScalesFractionsToThePixelsOfTheWindowsScreen) {
  // A fraction is multiplied by the screen size and held within the last pixel: 0.5 * 1920 = 960
  // and 0.25 * 1080 = 270, but 1.0 gives 1919 and not 1920. 0.99999 * 1920 is about 1919.98 and
  // also ends at 1919. Finite values outside 0 to 1 are pulled to the nearest edge, so 7.0 gives
  // 1919 and -3.0 gives 0.
  struct {
    float x, y;
    int px, py;
  } cases[] = {
      {0.5f, 0.25f, 960, 270},     {1.0f, 1.0f, 1919, 1079}, {-0.1f, 0.0f, 0, 0},
      {0.99999f, 0.5f, 1919, 540}, {0.0f, 0.0f, 0, 0},       {7.0f, -3.0f, 1919, 0},
  };
  for (const auto& c : cases) {
    sent.clear();
    touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_MOVE, {{3, c.x, c.y}}), true);
    ASSERT_EQ(sent.size(), 1u) << c.x << "," << c.y;
    EXPECT_EQ(sent[0], (Touch{1, 3, c.px, c.py})) << c.x << "," << c.y;
  }
}

TEST_F(TouchBackTest, MapsEventTypesToActions) {
  // The actions are not the wire values: start, move, end and cancel travel as 1 to 4 and become 0
  // to 3. An undefined or absent type becomes 0 as well, the same action as a start.
  const std::pair<std::optional<TouchEvent::TouchEventType>, int> cases[] = {
      {TouchEvent::TOUCH_POINT_START, 0},     {TouchEvent::TOUCH_POINT_MOVE, 1},
      {TouchEvent::TOUCH_POINT_END, 2},       {TouchEvent::TOUCH_POINT_CANCEL, 3},
      {TouchEvent::TOUCH_POINT_UNDEFINED, 0}, {std::nullopt, 0},  // no eventType at all
  };
  for (const auto& [type, action] : cases) {
    sent.clear();
    touchBack.onMessage(touchMessage(type, {{1, 0.5f, 0.5f}}), true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, action);
  }
}

TEST_F(TouchBackTest, SendsOnlyTheFirstPoint) {
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_START, {{7, 0.1f, 0.1f}, {8, 0.9f, 0.9f}}), true);
  // 0.1 of 1920 x 1080 is (192, 108). The point with id 8 is dropped without a call of its own.
  EXPECT_EQ(sent, (std::vector<Touch>{{0, 7, 192, 108}}));
}

TEST_F(TouchBackTest, IgnoresWhatIsNotAnAllowedTouch) {
  const QByteArray touch = touchMessage(TouchEvent::TOUCH_POINT_START, {{1, 0.5f, 0.5f}});
  touchBack.onMessage(touch, false);                             // the same bytes as a text message
  // Four 0xFF bytes form a tag whose varint never ends, so parsing fails.
  touchBack.onMessage(QByteArray("\xff\xff\xff\xff", 4), true);  // not an EventMessage
  EventMessage keyOnly;
  // This one parses correctly, so it is the missing touch event that has to stop it.
  keyOnly.mutable_keyevent()->set_pressed(true);
  const std::string key = keyOnly.SerializeAsString();
  touchBack.onMessage(QByteArray(key.data(), static_cast<qsizetype>(key.size())), true);
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_START, {}), true);  // no points
  // NaN fails every ordering comparison, so limiting it to the screen would not reliably give a
  // pixel. Non-finite coordinates drop the whole message, unlike finite ones outside the range.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_START, {{1, nan, 0.5f}}), true);
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_START, {{1, 0.5f, INFINITY}}), true);
  EXPECT_TRUE(sent.empty());

  allowed = false;  // switched off, a window is shared, or there is no capture
  touchBack.onMessage(touch, true);
  EXPECT_TRUE(sent.empty());
  // Permission is asked for again with each message, so the same bytes that were just refused now
  // go through.
  allowed = true;
  touchBack.onMessage(touch, true);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(TouchBackTest, FollowsTheScreenThatHoldsTheWindow) {
  // The size comes from the difference of the edges: 4480 - 1920 = 2560 wide and 1440 high, so the
  // far corner is (2559, 1439).
  screen = ScreenFrame{1920, 0, 1920 + 2560, 1440};  // window moved to a second, larger screen
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_START, {{1, 1.0f, 1.0f}}), true);
  EXPECT_EQ(sent.back(), (Touch{0, 1, 2559, 1439}));  // the screen's left edge is not added

  screen.reset();  // no screen reported: the last size stays
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_MOVE, {{1, 0.5f, 0.5f}}), true);
  // Half of the remembered 2560 x 1440 is (1280, 720). A fall back to 1920 x 1080 would have given
  // (960, 540).
  EXPECT_EQ(sent.back(), (Touch{1, 1, 1280, 720}));
  EXPECT_EQ(touchBack.screenWidth(), 2560);
}

TEST_F(TouchBackTest, StartsWithAFullHdScreenWhenNoneIsReported) {
  // The screen is cleared before the first message, so there is no earlier size to keep and the
  // built-in 1920 x 1080 applies.
  screen.reset();
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_START, {{1, 1.0f, 1.0f}}), true);
  EXPECT_EQ(sent.back(), (Touch{0, 1, 1919, 1079}));
}

TEST_F(TouchBackTest, KeepsLargeIdsOnTheSameContact) {
  // Ids beyond the signed 32-bit range still name the contact that id modulo 255 names.
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_START, {{4'000'000'000u, 0.5f, 0.5f}}), true);
  touchBack.onMessage(touchMessage(TouchEvent::TOUCH_POINT_START, {{300, 0.5f, 0.5f}}), true);
  ASSERT_EQ(sent.size(), 2u);
  // 4,000,000,000 exceeds the int maximum of 2,147,483,647 and would turn negative in a plain
  // cast. Reduced modulo 255 it is 130, the same contact that the full id names.
  EXPECT_EQ(sent[0].id, static_cast<int>(4'000'000'000u % 255));
  EXPECT_EQ(sent[1].id, 300);  // ids that fit pass unchanged; the plug-in folds them
}

}  // namespace
}  // namespace lumora::present
