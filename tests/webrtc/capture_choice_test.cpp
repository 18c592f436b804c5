// Which capture a desktop session gets: the portal wherever the session is Wayland,
// also when the window itself runs under XWayland; X11 only in an X11 session.
#include "webrtc/display_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using lumora::webrtc::CaptureBackendChoice;
using lumora::webrtc::chooseCaptureBackend;

TEST(CaptureChoice, TheSessionDecidesNotWhereTheWindowRuns) {
  using Kind = CaptureBackendChoice::Kind;
  struct Row {
    std::map<std::string, std::string> env;
    Kind expected;
    const char* reasonHas;
  };
  const Row rows[] = {
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, Kind::portal, "XDG_SESSION_TYPE"},
      // The window under XWayland: DISPLAY is set, yet the other clients are Wayland's.
      {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, Kind::portal, "wayland"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, Kind::portal, "wayland-1"},
      {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, Kind::x11, "x11"},
      {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", ""}}, Kind::x11, "tty"},
      {{{"DISPLAY", ":0"}}, Kind::x11, "unset"},
  };
  for (const auto& row : rows) {
    const auto choice = chooseCaptureBackend([&](const char* name) -> const char* {
      auto at = row.env.find(name);
      return at == row.env.end() ? nullptr : at->second.c_str();
    });
    EXPECT_EQ(choice.kind, row.expected) << choice.reason;
    EXPECT_NE(choice.reason.find(row.reasonHas), std::string::npos) << choice.reason;
  }
}
