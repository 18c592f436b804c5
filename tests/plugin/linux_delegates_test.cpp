// The Linux delegates: the uinput event stream (and the real device where the
// machine offers /dev/uinput), and XTest pointer emulation against a real X server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "orvane_input_injection/linux_touch_delegates.h"
#include "private_x_server.h"

#include <X11/Xlib.h>

namespace orvane_input_injection {
namespace {

// Checks touch injection on Linux at two levels. The encoder tests feed touch records to a
// UinputFrameEncoder and compare the exact kernel events, frame after frame, since what is emitted
// depends on the slots and contacts left by earlier frames. The XTest tests send touch events
// through a TouchInjector and watch the result from a second X client, which owns a window on the
// private server. Tests that need a uinput device are skipped where it cannot be opened.
PointerTouchRecord Rec(uint32_t id, int32_t x, int32_t y, uint32_t flags) {
  return MakeTouchRecord({x, y, 0, static_cast<int32_t>(id)}, flags);
}

// The part of an input_event that can be compared: Simplify drops the time stamp, which a test
// cannot predict.
struct Ev {
  uint16_t type, code;
  int32_t value;
  bool operator==(const Ev&) const = default;
};

// Lets a failed comparison print the events as numbers.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << "{" << e.type << "," << e.code << "," << e.value << "}";
}

std::vector<Ev> Simplify(const std::vector<input_event>& events) {
  std::vector<Ev> out;
  for (const auto& e : events) out.push_back({e.type, e.code, e.value});
  return out;
}

// One encoder lives through all the frames, so their order matters. A slot event appears only when
// the selected slot changes: the second frame starts with slot 1 still selected and sends none for
// contact 1. BTN_TOUCH appears when the first contact goes down and when the last one lifts, not
// for those in between.
TEST(PluginUinputEncoder, ProtocolBSlotsAndTrackingIds) {
  UinputFrameEncoder encoder;
  // start 1
  EXPECT_EQ(Simplify(encoder.Encode({Rec(1, 100, 100, kDownFlags)})), (std::vector<Ev>{{EV_ABS, ABS_MT_SLOT, 1},
                                                                                       {EV_ABS, ABS_MT_TRACKING_ID, 1},
                                                                                       {EV_ABS, ABS_MT_POSITION_X, 100},
                                                                                       {EV_ABS, ABS_MT_POSITION_Y, 100},
                                                                                       {EV_KEY, BTN_TOUCH, 1},
                                                                                       {EV_ABS, ABS_X, 100},
                                                                                       {EV_ABS, ABS_Y, 100},
                                                                                       {EV_SYN, SYN_REPORT, 0}}));
  // start 2 while 1 is down: 1 is repeated in place, 2 gets its own slot and a new tracking id
  EXPECT_EQ(Simplify(encoder.Encode({Rec(1, 100, 100, kInContactFlags), Rec(2, 200, 250, kDownFlags)})),
            (std::vector<Ev>{{EV_ABS, ABS_MT_POSITION_X, 100},
                             {EV_ABS, ABS_MT_POSITION_Y, 100},
                             {EV_ABS, ABS_MT_SLOT, 2},
                             {EV_ABS, ABS_MT_TRACKING_ID, 2},
                             {EV_ABS, ABS_MT_POSITION_X, 200},
                             {EV_ABS, ABS_MT_POSITION_Y, 250},
                             {EV_ABS, ABS_X, 100},
                             {EV_ABS, ABS_Y, 100},
                             {EV_SYN, SYN_REPORT, 0}}));
  // end 1: slot 1 lifts, the single-touch axes follow 2 now
  EXPECT_EQ(Simplify(encoder.Encode({Rec(1, 100, 100, kUpFlags), Rec(2, 200, 250, kInContactFlags)})),
            (std::vector<Ev>{{EV_ABS, ABS_MT_SLOT, 1},
                             {EV_ABS, ABS_MT_TRACKING_ID, -1},
                             {EV_ABS, ABS_MT_SLOT, 2},
                             {EV_ABS, ABS_MT_POSITION_X, 200},
                             {EV_ABS, ABS_MT_POSITION_Y, 250},
                             {EV_ABS, ABS_X, 200},
                             {EV_ABS, ABS_Y, 250},
                             {EV_SYN, SYN_REPORT, 0}}));
  // cancel 2: nothing is down any more
  EXPECT_EQ(Simplify(encoder.Encode({Rec(2, 200, 250, kCancelledFlags)})),
            (std::vector<Ev>{{EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}}));
  EXPECT_TRUE(encoder.activeSlots().empty());
  // a new contact in slot 1 gets a fresh tracking id
  const auto again = Simplify(encoder.Encode({Rec(1, 5, 5, kDownFlags)}));
  // Index 0 selects slot 1, because slot 2 was still selected from the cancel. Tracking ids 1 and
  // 2 were used above, so 3 shows that a lifted contact's id is not handed out again.
  EXPECT_EQ(again[1], (Ev{EV_ABS, ABS_MT_TRACKING_ID, 3}));
}

TEST(PluginUinputEncoder, PlaceholderAndUnknownRecordsChangeNothing) {
  UinputFrameEncoder encoder;
  PointerTouchRecord zero;
  zero.pointerFlags = kUpFlags;
  // An end of an id that was never down: only the all-zero record, nothing to send.
  EXPECT_TRUE(encoder.Encode({zero}).empty());
  // The same holds for a lift with a real id and position: not even a SYN_REPORT comes out.
  EXPECT_TRUE(encoder.Encode({Rec(9, 1, 1, kUpFlags)}).empty());
  // A move of an unknown id brings it down.
  const auto moved = Simplify(encoder.Encode({Rec(3, 7, 8, kInContactFlags)}));
  // The tracking id is 1, so the two ignored lifts used none up.
  EXPECT_EQ(moved[1], (Ev{EV_ABS, ABS_MT_TRACKING_ID, 1}));
  EXPECT_EQ(encoder.activeSlots().count(3), 1u);
}

TEST(PluginUinputDevice, CreatesAMultiTouchDeviceWhereTheKernelOffersOne) {
  // Only tests whether the device can be opened for writing; without that right the test is
  // skipped rather than failed.
  const int probe = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK);
  if (probe < 0) GTEST_SKIP() << "/dev/uinput cannot be opened here; the XTest delegate takes over";
  ::close(probe);
  auto delegate = TouchInjectorUinputDelegate::Create(1920, 1080);
  ASSERT_NE(delegate, nullptr);
  // A true result says that the delegate accepted the frame; the test does not read the events
  // back from the device.
  EXPECT_TRUE(delegate->InjectTouchInput({Rec(1, 10, 10, kDownFlags)}));
  EXPECT_TRUE(delegate->InjectTouchInput({Rec(1, 10, 10, kUpFlags)}));
  EXPECT_EQ(TouchInjectorUinputDelegate::Create(1920, 1080, "/nonexistent/uinput"), nullptr);
}

TEST(PluginUinputDevice, NoDeviceFileMeansNoDelegate) {
  EXPECT_EQ(TouchInjectorUinputDelegate::Create(1920, 1080, "/nonexistent/uinput"), nullptr);
}

// A missing server shows as a null delegate from Create, not as a failure at the first injection.
TEST(PluginXTestDelegate, NoDisplayMeansNoDelegate) { EXPECT_EQ(TouchInjectorXTestDelegate::Create(":9999"), nullptr); }

// An X client with its own window: it sees what the delegate does to the pointer.
class XTestDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body but not TearDown, which is why TearDown checks
    // display for null.
    ASSERT_FALSE(test::PrivateXServerName().empty()) << "Xvfb did not start";
    display = XOpenDisplay(test::PrivateXServerName().c_str());
    ASSERT_NE(display, nullptr);
    // Covers 50 to 849 across and 50 to 649 down on the screen. The contacts in the tests below
    // must stay inside, or the window gets no pointer events for them.
    window = test::CreatePointerWatchWindow(display, 50, 50, 800, 600);
    XEvent event;
    // An unmapped window receives no pointer events, so the tests must not start before this
    // arrives.
    ASSERT_TRUE(NextEvent(MapNotify, event));
  }
  void TearDown() override {
    if (!display) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  // Waits up to 3 s for the next event of a type, dropping others.
  bool NextEvent(int type, XEvent& event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      // XNextEvent blocks on an empty queue; asking XPending first keeps the deadline in force.
      // Events of other types are lost, so a test has to wait for events in the order in which
      // they occur.
      while (XPending(display)) {
        XNextEvent(display, &event);
        if (event.type == type) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Asks the server for the current state instead of relying on events; x and y are relative to
  // the root window.
  void Pointer(int& x, int& y, unsigned& mask) {
    Window root, child;
    int wx, wy;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  }

  TouchEventData Event(int32_t type, int32_t id, int32_t x, int32_t y) {
    TouchEventData e;
    e.type = type;
    // The id comes last in a point, unlike in the parameter list.
    e.points.push_back({x, y, 0, id});
    return e;
  }

  TouchInjectorDelegateFactory factory() {
    // The name is captured by value, so the factory does not depend on any local of this function.
    return [name = test::PrivateXServerName()] {
      return std::unique_ptr<TouchInjectorDelegate>(TouchInjectorXTestDelegate::Create(name.c_str()));
    };
  }

  Display* display = nullptr;
  Window window = 0;
};

TEST_F(XTestDelegateTest, TheFirstContactMovesAndPressesThePointer) {
  std::ostringstream log;
  TouchInjector injector(factory(), log);
  ASSERT_TRUE(injector.Init());
  XEvent event;
  int x, y;
  unsigned mask;

  injector.InjectTouchEvent(Event(kTouchStart, 1, 100, 120));
  ASSERT_TRUE(NextEvent(ButtonPress, event));
  EXPECT_EQ(event.xbutton.button, 1u);
  EXPECT_EQ(event.xbutton.x_root, 100);
  EXPECT_EQ(event.xbutton.y_root, 120);
  EXPECT_EQ(event.xbutton.x, 50);  // window-relative: the window starts at (50, 50)
  Pointer(x, y, mask);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 120);
  EXPECT_TRUE(mask & Button1Mask);

  // A second contact does not take the pointer.
  injector.InjectTouchEvent(Event(kTouchStart, 2, 600, 500));
  XSync(display, False);
  Pointer(x, y, mask);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 120);

  injector.InjectTouchEvent(Event(kTouchMove, 1, 300, 220));
  // Motion that came before the press was dropped while waiting for ButtonPress, so this event
  // belongs to the drag. Its state holds the buttons that were down just before it.
  ASSERT_TRUE(NextEvent(MotionNotify, event));
  EXPECT_TRUE(event.xmotion.state & Button1Mask);
  Pointer(x, y, mask);
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 220);

  injector.InjectTouchEvent(Event(kTouchEnd, 1, 0, 0));
  ASSERT_TRUE(NextEvent(ButtonRelease, event));
  // The end event carried (0, 0), yet the button is released at (300, 220): the last known
  // position of the contact counts.
  EXPECT_EQ(event.xbutton.x_root, 300);
  EXPECT_EQ(event.xbutton.y_root, 220);
  Pointer(x, y, mask);
  EXPECT_FALSE(mask & Button1Mask);

  // Contact 2 is still down but was never followed; lifting it presses nothing.
  injector.InjectTouchEvent(Event(kTouchEnd, 2, 0, 0));
  XSync(display, False);
  Pointer(x, y, mask);
  EXPECT_FALSE(mask & Button1Mask);
  EXPECT_EQ(x, 300);
  // The injector writes failed injections to this stream, so empty text means that it reported
  // none.
  EXPECT_EQ(log.str(), "");
}

TEST_F(XTestDelegateTest, CancelReleasesTheButton) {
  std::ostringstream log;
  TouchInjector injector(factory(), log);
  ASSERT_TRUE(injector.Init());
  XEvent event;
  injector.InjectTouchEvent(Event(kTouchStart, 7, 400, 400));
  ASSERT_TRUE(NextEvent(ButtonPress, event));
  injector.InjectTouchEvent(Event(kTouchCancel, 7, 0, 0));
  ASSERT_TRUE(NextEvent(ButtonRelease, event));
  // Again the position of the start, not the 0 sent with the cancel.
  EXPECT_EQ(event.xbutton.x_root, 400);
}

}  // namespace
}  // namespace orvane_input_injection
