// The X11 capture that follows the screen's changes: when it takes a picture, the
// colours it converts, and, on the Xvfb of scripts/netns-run.sh, what it sends: the
// drawn pixels in place, the pointer drawn in and taken away again, pictures on a
// still screen, and a prompt stop while it waits.

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "webrtc/engine.h"
#include "webrtc/internal/bgrx_to_i420.h"
#include "webrtc/internal/capture_pacer.h"
#include "webrtc/internal/x11_damage_source.h"

using namespace lumora::webrtc::internal;

namespace {

// ---- pacing ----------------------------------------------------------------------

TEST(CapturePacer, TakesAPictureOnceTheDrawingSettlesAndKeepsToTheFrameRate) {
  CapturePacer::Timing timing;  // 33 333 µs frames, 2 ms settle (8 at most), 100 ms idle repeat
  struct Step {
    std::int64_t at;
    enum { change, ask } what;
    bool capture;              // for ask: whether a picture is due
    std::int64_t wait = -1;    // for ask, when not due: the wait told (-1: not checked)
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the first picture at once", {{0, Step::ask, true}}},
      {"a change waits for quiet, then goes",
       {{0, Step::ask, true}, {50000, Step::change}, {50500, Step::ask, false, 1500}, {52000, Step::ask, true}}},
      {"drawing that goes on is taken 8 ms after it began",
       {{0, Step::ask, true},
        {50000, Step::change},
        {51500, Step::change},
        {53000, Step::change},
        {54500, Step::change},
        {56000, Step::change},
        {57500, Step::ask, false, 500},
        {58000, Step::ask, true}}},
      {"a change soon after a picture waits three quarters of a frame",
       {{0, Step::ask, true}, {5000, Step::change}, {7000, Step::ask, false, 25000 - 7000}, {25000, Step::ask, true}}},
      {"changes faster than the frame rate: three quarters of a frame apart until the rate's credit runs out",
       {{0, Step::ask, true},
        {23000, Step::change},
        {25000, Step::ask, true},
        {40000, Step::change},
        {42000, Step::ask, false, 8000},
        {50000, Step::ask, true},
        {73000, Step::change},
        {75000, Step::ask, true},
        {98000, Step::change},
        {100000, Step::ask, true},
        {123000, Step::change},
        {125000, Step::ask, false, 8334},
        {133334, Step::ask, true}}},
      {"a 30-fps screen a little early is still taken at once",
       {{0, Step::ask, true}, {32000, Step::change}, {34000, Step::ask, true}}},
      {"a still screen every tenth of a second",
       {{0, Step::ask, true}, {60000, Step::ask, false, 40000}, {100000, Step::ask, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturePacer pacer(timing);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.at);
      if (s.what == Step::change) {
        pacer.changed(s.at);
        continue;
      }
      const auto d = pacer.decide(s.at);
      EXPECT_EQ(d.capture, s.capture);
      if (!s.capture && s.wait >= 0) {
        EXPECT_NEAR(double(d.wait), double(s.wait), 1.0);
      }
      if (d.capture) pacer.captured(s.at);
    }
  }
}

// A screen changing at the frame rate, whose first change came just after a picture:
// within a few frames each change is taken as soon as it has settled, not a frame late.
TEST(CapturePacer, CatchesUpWithAScreenChangingAtTheFrameRate) {
  CapturePacer pacer(CapturePacer::Timing{});
  std::vector<std::int64_t> delays;
  std::int64_t changedAt = -1;
  ASSERT_TRUE(pacer.decide(0).capture);
  pacer.captured(0);
  for (std::int64_t t = 500; t < 1000000; t += 250) {
    if ((t - 7000) % 33333 < 250 && t >= 7000) {
      pacer.changed(t);
      if (changedAt < 0) changedAt = t;
    }
    if (pacer.decide(t).capture) {
      pacer.captured(t);
      if (changedAt >= 0) delays.push_back(t - changedAt);
      changedAt = -1;
    }
  }
  ASSERT_GE(delays.size(), 28u);
  for (size_t i = 5; i < delays.size(); ++i) EXPECT_LE(delays[i], 2500) << "picture " << i;
}

TEST(CapturePacer, ASixtyFpsScreenIsSentAtThirty) {
  CapturePacer pacer(CapturePacer::Timing{});
  int pictures = 0;
  // A change every 16.7 ms for 3 s; the pacer asked every 0.5 ms.
  for (std::int64_t t = 0; t < 3000000; t += 500) {
    if (t % 16667 < 500) pacer.changed(t);
    if (pacer.decide(t).capture) {
      pacer.captured(t);
      ++pictures;
    }
  }
  EXPECT_GE(pictures, 88);
  EXPECT_LE(pictures, 92);
}

// ---- colours ---------------------------------------------------------------------

struct Yuv {
  double y, u, v;
};
// BT.709, limited range, in floating point.
Yuv exact(double r, double g, double b) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const double luma = (kr * r + kg * g + kb * b) / 255.0;
  return {16 + 219 * luma, 128 + 224 * (b / 255.0 - luma) / (2 * (1 - kb)),
          128 + 224 * (r / 255.0 - luma) / (2 * (1 - kr))};
}

TEST(BgrxToI420, KnownColoursAndRandomPixelsWithinOneStepOfTheExactFigures) {
  const struct {
    int r, g, b, y, u, v;
  } colours[] = {{0, 0, 0, 16, 128, 128},       {255, 255, 255, 235, 128, 128}, {255, 0, 0, 63, 102, 240},
                 {0, 255, 0, 173, 42, 26},       {0, 0, 255, 32, 240, 118},      {128, 128, 128, 126, 128, 128}};
  for (const auto& c : colours) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    std::vector<std::uint8_t> bgrx(4 * 4, 0);
    for (int i = 0; i < 4; ++i) {
      bgrx[4 * i] = std::uint8_t(c.b), bgrx[4 * i + 1] = std::uint8_t(c.g), bgrx[4 * i + 2] = std::uint8_t(c.r);
    }
    std::uint8_t y[4], u = 0, v = 0;
    bgrxToI420(bgrx.data(), 8, {y, &u, &v, 2, 1, 1}, 0, 0, 2, 2);
    for (auto luma : y) EXPECT_NEAR(luma, c.y, 1);
    EXPECT_NEAR(u, c.u, 1);
    EXPECT_NEAR(v, c.v, 1);
  }

  // A block converted into the middle of a picture: the rest stays as it was, and every
  // sample is within one step of the exact figure (chroma: of the block's mean colour).
  const int w = 70, h = 22, px = 4, py = 2, pw = 38, ph = 14;  // 38: the vector code plus a remainder
  std::mt19937 random(7);
  std::vector<std::uint8_t> bgrx(size_t(pw) * ph * 4);
  for (auto& byte : bgrx) byte = std::uint8_t(random());
  std::vector<std::uint8_t> Y(size_t(w) * h, 1), U(size_t(w / 2) * (h / 2), 2), V(size_t(w / 2) * (h / 2), 3);
  bgrxToI420(bgrx.data(), pw * 4, {Y.data(), U.data(), V.data(), w, w / 2, w / 2}, px, py, pw, ph);
  auto at = [&](int x, int y, int channel) { return double(bgrx[size_t(y) * pw * 4 + size_t(x) * 4 + channel]); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= px && x < px + pw && y >= py && y < py + ph;
      const double got = Y[size_t(y) * w + x];
      if (!inside) {
        ASSERT_EQ(got, 1) << x << "," << y;
        continue;
      }
      ASSERT_NEAR(got, exact(at(x - px, y - py, 2), at(x - px, y - py, 1), at(x - px, y - py, 0)).y, 1.0)
          << x << "," << y;
    }
  for (int cy = 0; cy < h / 2; ++cy)
    for (int cx = 0; cx < w / 2; ++cx) {
      const bool inside = cx >= px / 2 && cx < (px + pw) / 2 && cy >= py / 2 && cy < (py + ph) / 2;
      if (!inside) {
        ASSERT_EQ(U[size_t(cy) * (w / 2) + cx], 2);
        ASSERT_EQ(V[size_t(cy) * (w / 2) + cx], 3);
        continue;
      }
      double r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int x = 2 * cx + dx - px, y = 2 * cy + dy - py;
          r += at(x, y, 2) / 4, g += at(x, y, 1) / 4, b += at(x, y, 0) / 4;
        }
      const Yuv e = exact(r, g, b);
      ASSERT_NEAR(U[size_t(cy) * (w / 2) + cx], e.u, 1.5) << cx << "," << cy;
      ASSERT_NEAR(V[size_t(cy) * (w / 2) + cx], e.v, 1.5) << cx << "," << cy;
    }
}

// ---- on a real X server ----------------------------------------------------------

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// An area of the screen captured into an appsink, and a connection to draw with.
class DamageCapture : public ::testing::Test {
 protected:
  static constexpr int kX = 64, kY = 32, kW = 320, kH = 240;

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run inside scripts/netns-run.sh)";
    lumora::webrtc::ensureEngineInitialized();
    _display.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(_display);
    fill(0, 0, DisplayWidth(d(), 0), DisplayHeight(d(), 0), 0x000000);
  }
  void TearDown() override {
    if (_pipeline) {
      gst_element_set_state(_pipeline, GST_STATE_NULL);
      gst_object_unref(_pipeline);
    }
  }

  Display* d() { return _display.get(); }

  void fill(int x, int y, int w, int h, unsigned long rgb) {
    GC gc = XCreateGC(d(), DefaultRootWindow(d()), 0, nullptr);
    XSetForeground(d(), gc, rgb);
    XFillRectangle(d(), DefaultRootWindow(d()), gc, x, y, unsigned(w), unsigned(h));
    XFreeGC(d(), gc);
    XSync(d(), False);
  }

  void start(bool pointer) {
    DamageCaptureConfig config;
    config.x = kX, config.y = kY, config.width = kW, config.height = kH;
    config.showPointer = pointer;
    GstElement* source = makeDamageCaptureSource(config);
    ASSERT_NE(source, nullptr);
    _pipeline = gst_pipeline_new(nullptr);
    _sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(_sink, "sync", FALSE, "max-buffers", 200u, nullptr);
    gst_bin_add_many(GST_BIN(_pipeline), source, _sink, nullptr);
    ASSERT_TRUE(gst_element_link(source, _sink));
    ASSERT_NE(gst_element_set_state(_pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }

  struct Picture {
    std::vector<std::uint8_t> y, u, v;
    int luma(int x, int y0) const { return y[size_t(y0) * kW + size_t(x)]; }
    int cb(int x, int y0) const { return u[size_t(y0 / 2) * (kW / 2) + size_t(x / 2)]; }
    int cr(int x, int y0) const { return v[size_t(y0 / 2) * (kW / 2) + size_t(x / 2)]; }
  };

  // The next picture, within a second.
  std::optional<Picture> next() {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(_sink), GST_SECOND);
    if (!sample) return std::nullopt;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    Picture p;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const size_t luma = size_t(kW) * kH, chroma = luma / 4;
      if (map.size >= luma + 2 * chroma) {
        p.y.assign(map.data, map.data + luma);
        p.u.assign(map.data + luma, map.data + luma + chroma);
        p.v.assign(map.data + luma + chroma, map.data + luma + 2 * chroma);
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return p;
  }

  // Pictures until one passes `test`, for up to two seconds.
  std::optional<Picture> until(const std::function<bool(const Picture&)>& test) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      auto p = next();
      if (p && !p->y.empty() && test(*p)) return p;
    }
    return std::nullopt;
  }

  std::unique_ptr<Display, DisplayCloser> _display;
  GstElement* _pipeline = nullptr;
  GstElement* _sink = nullptr;
};

TEST_F(DamageCapture, AreasItCannotCaptureAreRefused) {
  const int sw = DisplayWidth(d(), 0), sh = DisplayHeight(d(), 0);
  const struct {
    int x, y, w, h;
  } refused[] = {{0, 0, 321, 240}, {1, 0, 320, 240}, {0, 0, 0, 0}, {sw - 318, 0, 320, 240}, {0, sh, 320, 2}};
  for (const auto& r : refused) {
    DamageCaptureConfig c;
    c.x = r.x, c.y = r.y, c.width = r.w, c.height = r.h;
    EXPECT_EQ(makeDamageCaptureSource(c), nullptr) << r.x << "," << r.y << " " << r.w << "x" << r.h;
  }
}

TEST_F(DamageCapture, SendsWhatIsDrawnInPlaceAndLeavesTheRestAlone) {
  start(false);
  auto first = until([](const Picture& p) { return p.luma(10, 10) == 16; });
  ASSERT_TRUE(first) << "no black first picture";

  // Red at an odd place inside the area, white across its right edge (only part of it
  // is inside), green outside it.
  fill(kX + 101, kY + 51, 40, 30, 0xff0000);
  fill(kX + kW - 20, kY + 100, 60, 20, 0xffffff);
  fill(kX + kW + 10, kY + 10, 50, 50, 0x00ff00);
  auto drawn = until([](const Picture& p) { return p.luma(120, 60) == 63 && p.luma(kW - 10, 110) == 235; });
  ASSERT_TRUE(drawn) << "the red and white rectangles never arrived";
  EXPECT_NEAR(drawn->cb(120, 60), 102, 1);
  EXPECT_NEAR(drawn->cr(120, 60), 240, 1);
  EXPECT_EQ(drawn->luma(100, 60), 16);  // just left of the red
  EXPECT_EQ(drawn->luma(101, 60), 63);
  EXPECT_EQ(drawn->luma(140, 80), 63);
  EXPECT_EQ(drawn->luma(141, 80), 16);
  EXPECT_EQ(drawn->luma(kW - 21, 110), 16);
  EXPECT_EQ(drawn->luma(kW - 1, 119), 235);
  EXPECT_EQ(drawn->luma(10, 10), 16);

  // Painting over part of it changes that part only.
  fill(kX + 101, kY + 51, 20, 30, 0x000000);
  auto repainted = until([](const Picture& p) { return p.luma(105, 60) == 16; });
  ASSERT_TRUE(repainted);
  EXPECT_EQ(repainted->luma(130, 60), 63);
  EXPECT_EQ(repainted->luma(kW - 10, 110), 235);
}

TEST_F(DamageCapture, AStillScreenStillGivesPictures) {
  start(false);
  ASSERT_TRUE(next());
  int pictures = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < end)
    if (next()) ++pictures;
  EXPECT_GE(pictures, 3);
  EXPECT_LE(pictures, 12);  // ~10 a second, not the frame rate's 30
}

TEST_F(DamageCapture, ThePointerIsDrawnInAndTakenAwayWhereItLeaves) {
  start(true);
  // The brightest luma in the 24 × 24 square below and right of (x, y).
  auto brightest = [](const Picture& p, int x, int y) {
    int best = 0;
    for (int dy = -4; dy < 20; ++dy)
      for (int dx = -4; dx < 20; ++dx)
        if (x + dx >= 0 && y + dy >= 0 && x + dx < kW && y + dy < kH) best = std::max(best, p.luma(x + dx, y + dy));
    return best;
  };
  XWarpPointer(d(), None, DefaultRootWindow(d()), 0, 0, 0, 0, kX + 200, kY + 120);
  XSync(d(), False);
  auto there = until([&](const Picture& p) { return brightest(p, 200, 120) > 100; });
  ASSERT_TRUE(there) << "no pointer drawn at (200, 120)";

  XWarpPointer(d(), None, DefaultRootWindow(d()), 0, 0, 0, 0, kX + 60, kY + 50);
  XSync(d(), False);
  auto moved = until([&](const Picture& p) { return brightest(p, 60, 50) > 100; });
  ASSERT_TRUE(moved) << "the pointer's move was not sent";
  EXPECT_EQ(brightest(*moved, 200, 120), 16) << "the old place still shows the pointer";
  // Not part of the screen: a capture without the pointer never shows it.
  XWarpPointer(d(), None, DefaultRootWindow(d()), 0, 0, 0, 0, 0, 0);
  XSync(d(), False);
}

TEST_F(DamageCapture, StopsAtOnceWhileWaitingForAChange) {
  start(false);
  // Paused and played again (the base class wakes the capture and lets it go on), then
  // stopped: each stop must end the wait, however the wake-up and the base class's
  // clearing of it fall.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(next());
    gst_element_set_state(_pipeline, GST_STATE_PAUSED);
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
    ASSERT_TRUE(next()) << "no picture after playing again";
    const auto before = std::chrono::steady_clock::now();
    gst_element_set_state(_pipeline, GST_STATE_READY);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000)
        << "the capture thread did not wake up to stop";
    ASSERT_NE(gst_element_set_state(_pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  }
}

// A picture that reaches the screen without DAMAGE hearing of it (here: written straight
// into Xvfb's frame buffer file) still goes out, at the next read of the whole area.
TEST(DamageCaptureUnreported, AChangeDamageMissedArrivesWithTheNextWholeRead) {
  lumora::webrtc::ensureEngineInitialized();
  char dir[] = "/tmp/lumora-fb-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string display = ":57";
  const pid_t xvfb = fork();
  if (xvfb == 0) {
    execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "320x240x24", "-fbdir", dir, "-br", "-nolisten", "tcp",
           "-nolock", "-noreset", static_cast<char*>(nullptr));  // no reset when the probe's connection closes
    _exit(127);
  }
  ASSERT_GT(xvfb, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{xvfb};
  Display* probe = nullptr;
  for (int i = 0; i < 100 && !probe; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    probe = XOpenDisplay(display.c_str());
  }
  ASSERT_TRUE(probe) << "Xvfb " << display << " did not start";
  XCloseDisplay(probe);

  DamageCaptureConfig config;
  config.displayName = display;
  config.width = 320, config.height = 240;
  config.showPointer = false;
  config.fullReadInterval = 300000;
  GstElement* source = makeDamageCaptureSource(config);
  ASSERT_NE(source, nullptr);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  g_object_set(sink, "sync", FALSE, "max-buffers", 200u, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
  ASSERT_TRUE(gst_element_link(source, sink));
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  auto lumaAt = [&](int x, int y) -> int {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_SECOND);
    if (!sample) return -1;
    GstMapInfo map;
    int value = -1;
    if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
      value = map.data[size_t(y) * 320 + size_t(x)];
      gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
    }
    gst_sample_unref(sample);
    return value;
  };
  EXPECT_EQ(lumaAt(120, 60), 16);

  // XWD: a header of header_size bytes (big-endian, its first field), the colour map
  // (ncolours × 12 bytes, field 20), then the pixels, 4 bytes each (B, G, R, x).
  const std::string file = std::string(dir) + "/Xvfb_screen0";
  const int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << file;
  unsigned char header[100];
  ASSERT_EQ(pread(fd, header, sizeof header, 0), ssize_t(sizeof header));
  auto field = [&](int i) {
    return (uint32_t(header[4 * i]) << 24) | (uint32_t(header[4 * i + 1]) << 16) | (uint32_t(header[4 * i + 2]) << 8) |
           header[4 * i + 3];
  };
  const off_t pixels = off_t(field(0)) + off_t(field(19)) * 12;
  const uint32_t bytesPerLine = field(12);
  std::vector<unsigned char> white(40 * 4, 0xff);
  for (int y = 50; y < 80; ++y)
    ASSERT_EQ(pwrite(fd, white.data(), white.size(), pixels + off_t(y) * bytesPerLine + 100 * 4), ssize_t(white.size()));
  close(fd);

  bool arrived = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!arrived && std::chrono::steady_clock::now() < end) arrived = lumaAt(120, 60) == 235;
  EXPECT_TRUE(arrived) << "the unreported change never went out";

  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace
