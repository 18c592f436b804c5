// Draws moving screen content for the sharing benchmark on the X display in $DISPLAY:
// a scrolling text document, a bouncing box, a static frame around them, and the
// wall-clock time as a strip of black/white blocks at the top left (two identical
// rows of 48 blocks, 32 px each at 1920 px width, most significant bit first; the
// display peer reads it from decoded frames to measure capture-to-decode latency).
//
//   lumora-screen-animator [--fps N]        (runs until killed)
//
// Everything is drawn server-side (XCopyArea/XFillRectangle) so the animator itself
// costs little CPU next to the senders being measured.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int kStripBits = 48;
constexpr int kStripRows = 2;

int64_t wallClockMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

unsigned long rgb(int r, int g, int b) {
  return (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) | static_cast<unsigned long>(b);
}

const char* const kWords[] = {"presentation", "display", "quarterly", "figures", "wireless", "screen",   "share",
                              "meeting",      "agenda",  "revenue",   "latency", "network",  "touch",    "window",
                              "budget",       "project", "review",    "action",  "summary",  "timeline", "results"};

}  // namespace

int main(int argc, char** argv) {
  int fps = 30;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) fps = std::atoi(argv[++i]);
  }
  if (fps <= 0 || fps > 240) {
    std::fprintf(stderr, "lumora-screen-animator: bad --fps\n");
    return 2;
  }

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "lumora-screen-animator: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const int width = DisplayWidth(dpy, screen);
  const int height = DisplayHeight(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);
  if (depth < 24) {
    std::fprintf(stderr, "lumora-screen-animator: needs a 24-bit display\n");
    return 1;
  }

  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = rgb(0x2b, 0x3a, 0x55);
  const Window win =
      XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                    depth, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(dpy, win);
  GC gc = XCreateGC(dpy, win, 0, nullptr);

  // The document: a long page of text with coloured headings, scrolled through a viewport.
  const double scale = width / 1920.0;
  const int docWidth = static_cast<int>(1100 * scale);
  const int viewHeight = static_cast<int>(760 * scale);
  const int docHeight = viewHeight * 3;
  const Pixmap doc = XCreatePixmap(dpy, win, static_cast<unsigned>(docWidth), static_cast<unsigned>(docHeight * 2),
                                   static_cast<unsigned>(depth));
  XSetForeground(dpy, gc, rgb(0xfa, 0xfa, 0xf7));
  XFillRectangle(dpy, doc, gc, 0, 0, static_cast<unsigned>(docWidth), static_cast<unsigned>(docHeight * 2));
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int y = 20, line = 0; y < docHeight; y += 18, ++line) {
    if (line % 14 == 0) {
      XSetForeground(dpy, gc, rgb(40 + static_cast<int>(next() % 160), 60 + static_cast<int>(next() % 120), 140));
      XFillRectangle(dpy, doc, gc, 20, y - 12, static_cast<unsigned>(docWidth / 2), 16);
      continue;
    }
    std::string text;
    while (static_cast<int>(text.size()) * 6 < docWidth - 60) {
      text += kWords[next() % (sizeof(kWords) / sizeof(kWords[0]))];
      text += ' ';
    }
    XSetForeground(dpy, gc, line % 5 == 0 ? rgb(0x80, 0x10, 0x10) : rgb(0x20, 0x20, 0x20));
    XDrawString(dpy, doc, gc, 30, y, text.c_str(), static_cast<int>(text.size()));
  }
  // A second copy below the first lets the viewport wrap without a seam.
  XCopyArea(dpy, doc, doc, gc, 0, 0, static_cast<unsigned>(docWidth), static_cast<unsigned>(docHeight), 0, docHeight);

  const int docX = static_cast<int>(120 * scale);
  const int docY = static_cast<int>(200 * scale);
  const int boxW = static_cast<int>(260 * scale);
  const int boxH = static_cast<int>(180 * scale);
  const int arenaX = docX + docWidth + static_cast<int>(60 * scale);
  const int arenaY = docY;
  const int arenaW = width - arenaX - static_cast<int>(60 * scale);
  const int arenaH = viewHeight;
  const int block = static_cast<int>(32 * scale);

  // Static parts: a title bar and the frames of the two panels.
  XSetForeground(dpy, gc, rgb(0x1d, 0x27, 0x3a));
  XFillRectangle(dpy, win, gc, 0, block * kStripRows, static_cast<unsigned>(width), static_cast<unsigned>(90 * scale));
  XSetForeground(dpy, gc, rgb(0xee, 0xee, 0xee));
  const char* title = "Quarterly review - shared screen";
  XDrawString(dpy, win, gc, static_cast<int>(40 * scale), block * kStripRows + static_cast<int>(50 * scale), title,
              static_cast<int>(std::strlen(title)));

  XSetForeground(dpy, gc, rgb(0x34, 0x48, 0x6b));
  XFillRectangle(dpy, win, gc, arenaX, arenaY, static_cast<unsigned>(arenaW), static_cast<unsigned>(arenaH));

  const long periodNs = 1000000000L / fps;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int boxX = 0, boxY = 0, dx = static_cast<int>(7 * scale) + 1, dy = static_cast<int>(5 * scale) + 1;
  for (long frame = 0;; ++frame) {
    // Scrolling document.
    const int offset = static_cast<int>((frame * 3) % docHeight);
    XCopyArea(dpy, doc, win, gc, 0, offset, static_cast<unsigned>(docWidth), static_cast<unsigned>(viewHeight), docX,
              docY);

    // Bouncing box in its arena; the arena is repainted where the box was.
    XSetForeground(dpy, gc, rgb(0x34, 0x48, 0x6b));
    XFillRectangle(dpy, win, gc, arenaX + boxX, arenaY + boxY, static_cast<unsigned>(boxW),
                   static_cast<unsigned>(boxH));
    boxX += dx;
    boxY += dy;
    if (boxX < 0 || boxX + boxW > arenaW) dx = -dx, boxX += 2 * dx;
    if (boxY < 0 || boxY + boxH > arenaH) dy = -dy, boxY += 2 * dy;
    XSetForeground(dpy, gc, rgb((static_cast<int>(frame) * 5) % 256, 0xc0, 0x40));
    XFillRectangle(dpy, win, gc, arenaX + boxX, arenaY + boxY, static_cast<unsigned>(boxW),
                   static_cast<unsigned>(boxH));

    // Time strip last, so the time shown is as close as possible to the moment the
    // frame is complete on the screen.
    const int64_t now = wallClockMs();
    for (int row = 0; row < kStripRows; ++row) {
      for (int bit = 0; bit < kStripBits; ++bit) {
        const bool one = (now >> (kStripBits - 1 - bit)) & 1;
        XSetForeground(dpy, gc, one ? rgb(255, 255, 255) : rgb(0, 0, 0));
        XFillRectangle(dpy, win, gc, bit * block, row * block, static_cast<unsigned>(block),
                       static_cast<unsigned>(block));
      }
    }
    XSync(dpy, False);

    deadline.tv_nsec += periodNs;
    while (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
  }
}
