// An Xvfb server of the test process's own. Tests that move and press the
// pointer use it, so that they cannot click into windows of other tests that
// share the suite's X server. It lives exactly as long as the process: static
// objects of a loaded plug-in may still close their X connection at exit.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <X11/Xlib.h>

namespace orvane_input_injection::test {

// The display name (":N") of the process's private X server; empty when it did not start.
inline const std::string& PrivateXServerName() {
  static const std::string name = [] {
    int display[2], lifeline[2];
    if (pipe(display) != 0 || pipe(lifeline) != 0) return std::string();
    const pid_t pid = fork();
    if (pid == 0) {
      // The shell keeps Xvfb until the lifeline's write end closes, which
      // happens when the test process ends, however it ends.
      close(display[0]);
      close(lifeline[1]);
      dup2(lifeline[0], 0);
      const std::string fd = std::to_string(display[1]);
      execlp("sh", "sh", "-c", "Xvfb \"$@\" & x=$!; cat >/dev/null; kill $x; wait $x", "sh", "-displayfd", fd.c_str(),
             "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(display[1]);
    close(lifeline[0]);
    fcntl(lifeline[1], F_SETFD, FD_CLOEXEC);
    // Xvfb writes the display number it chose once it accepts clients.
    std::string number;
    char c;
    while (pid > 0 && read(display[0], &c, 1) == 1 && c != '\n') number += c;
    close(display[0]);
    return number.empty() ? std::string() : ":" + number;
  }();
  return name;
}

// A mapped top-level window that reports pointer presses, releases and motion,
// so a test can see what an injected touch did. MapNotify follows on `display`.
inline Window CreatePointerWatchWindow(Display* display, int x, int y, unsigned width, unsigned height) {
  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  const Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  return window;
}

}  // namespace orvane_input_injection::test
