// Linux end to end: the app's call side, the host, the real plug-in library
// and its XTest delegate, seen by an ordinary X client on the test X server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "injection/orvane_input_injection.h"
#include "injection/plugin_host.h"
#include "plugin/private_x_server.h"
#include "support/event_loop.h"

#include <X11/Xlib.h>

namespace lumora::injection {
namespace {

class XTestEndToEnd : public ::testing::Test {
 protected:
  // A skip or failed ASSERT here still leads to TearDown, so TearDown has to cope with a display
  // that was never opened.
  void SetUp() override {
    const int uinput = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (uinput >= 0) {
      ::close(uinput);
      GTEST_SKIP() << "/dev/uinput is usable here, so the plug-in injects through it and not through X";
    }
    ASSERT_FALSE(orvane_input_injection::test::PrivateXServerName().empty()) << "Xvfb did not start";
    // The plug-in's XTest delegate opens $DISPLAY when it is created at registration.
    qputenv("DISPLAY", orvane_input_injection::test::PrivateXServerName().c_str());
    display = XOpenDisplay(orvane_input_injection::test::PrivateXServerName().c_str());
    ASSERT_NE(display, nullptr);
    // The window is created and confirmed as mapped before the plug-in loads, so it is in place to
    // receive the pointer events of the first touch.
    window = orvane_input_injection::test::CreatePointerWatchWindow(display, 0, 0, 1000, 800);
    ASSERT_TRUE(waitFor(MapNotify));
    host = loadPlugins(qEnvironmentVariable("LUMORA_BIN_DIR"));
    ASSERT_EQ(host->loadedLibraryCount(), 1);
  }
  void TearDown() override {
    host.reset();
    if (display) {
      XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
  }

  // Takes events off the queue until one has the wanted type and leaves that one in the event
  // member. Others before it are discarded, so tests must wait for types in the order they occur.
  bool waitFor(int type) {
    return test::waitUntil([&] {
      while (XPending(display)) {
        XNextEvent(display, &event);
        if (event.type == type) return true;
      }
      return false;
    });
  }

  // Returns once the plug-in has answered the call. The X event arrives on a separate connection,
  // so callers still have to wait for it. An error reply leaves done false and fails the wait.
  void send(int action, int id, int x, int y) {
    bool done = false;
    auto call = [&]() -> QCoro::Task<void> {
      co_await injection.sendTouch(action, id, x, y);
      done = true;
    };
    auto task = call();
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
  }

  Display* display = nullptr;
  Window window = 0;
  XEvent event{};
  std::unique_ptr<PluginHost> host;
  OrvaneInputInjection injection;
};

TEST_F(XTestEndToEnd, ATouchFromTheAppPressesMovesAndReleasesThePointer) {
  send(0, 301, 200, 150);  // pointer id 46
  ASSERT_TRUE(waitFor(ButtonPress));
  EXPECT_EQ(event.xbutton.button, 1u);
  EXPECT_EQ(event.xbutton.x_root, 200);
  EXPECT_EQ(event.xbutton.y_root, 150);

  send(1, 301, 420, 330);
  ASSERT_TRUE(waitFor(MotionNotify));
  Window root, child;
  int x, y, wx, wy;
  unsigned mask;
  // Asks the server for the pointer's present state: the position must be the new one and button 1
  // must still be held during the move.
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  EXPECT_EQ(x, 420);
  EXPECT_EQ(y, 330);
  EXPECT_TRUE(mask & Button1Mask);

  // The release carries 0, 0, but the button must come up at the last position, 420, 330.
  send(2, 301, 0, 0);
  ASSERT_TRUE(waitFor(ButtonRelease));
  EXPECT_EQ(event.xbutton.x_root, 420);
  EXPECT_EQ(event.xbutton.y_root, 330);
}

}  // namespace
}  // namespace lumora::injection
