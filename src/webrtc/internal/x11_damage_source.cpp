#include "webrtc/internal/x11_damage_source.h"

#include "webrtc/engine.h"
#include "webrtc/internal/bgrx_to_i420.h"
#include "webrtc/internal/capture_pacer.h"

#include <QDebug>

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace lumora::webrtc::internal {

namespace {

std::int64_t nowUs() { return g_get_monotonic_time(); }

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
};

Area intersect(const Area& a, const Area& b) {
  const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  return {x, y, std::min(a.right(), b.right()) - x, std::min(a.bottom(), b.bottom()) - y};
}

// Grown to even corners, so every 2 × 2 chroma block is converted whole.
Area evenOutward(const Area& a) {
  const int x = a.x & ~1, y = a.y & ~1;
  return {x, y, ((a.right() + 1) & ~1) - x, ((a.bottom() + 1) & ~1) - y};
}

struct XDisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};

// A display connection able to capture, or nothing.
struct Probe {
  std::unique_ptr<Display, XDisplayCloser> display;
  Visual* visual = nullptr;
  int damageEvents = 0, fixesEvents = 0;
};

Probe probe(const DamageCaptureConfig& c) {
  Probe p;
  ensureXlibThreads();
  p.display.reset(XOpenDisplay(c.displayName.empty() ? nullptr : c.displayName.c_str()));
  Display* d = p.display.get();
  if (!d) return {};
  int damageErrors = 0, fixesErrors = 0;
  if (!XShmQueryExtension(d) || !XDamageQueryExtension(d, &p.damageEvents, &damageErrors) ||
      !XFixesQueryExtension(d, &p.fixesEvents, &fixesErrors))
    return {};
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  if (DefaultDepth(d, screen) != 24 || visual->c_class != TrueColor || visual->red_mask != 0xff0000 ||
      visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
    return {};
  const Area screenArea{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
  const Area wanted{c.x, c.y, c.width, c.height};
  if (wanted.empty() || (c.width | c.height | c.x | c.y) & 1) return {};
  const Area inside = intersect(screenArea, wanted);
  if (inside.x != wanted.x || inside.y != wanted.y || inside.width != wanted.width || inside.height != wanted.height)
    return {};
  p.visual = visual;
  return p;
}

// The part of the root window's pixels read through a shared memory segment.
class SharedImage {
 public:
  SharedImage(Display* d, Visual* visual, int width, int height) : _display(d), _visual(visual) {
    const size_t bytes = size_t(width) * size_t(height) * 4;
    _info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (_info.shmid < 0) return;
    _info.shmaddr = static_cast<char*>(shmat(_info.shmid, nullptr, 0));
    // Removed now, gone once both ends detach, even if this process dies.
    shmctl(_info.shmid, IPC_RMID, nullptr);
    if (_info.shmaddr == reinterpret_cast<char*>(-1)) {
      _info.shmaddr = nullptr;
      return;
    }
    _info.readOnly = False;
    XSync(d, False);
    const unsigned long errors = absorbedXErrors();
    _attached = XShmAttach(d, &_info) && (XSync(d, False), absorbedXErrors() == errors);
  }
  ~SharedImage() {
    if (_attached) {
      XShmDetach(_display, &_info);
      XSync(_display, False);
    }
    if (_info.shmaddr) shmdt(_info.shmaddr);
  }
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  bool ok() const { return _attached; }

  // Reads area `a` of the root window; its rows, 4 bytes a pixel and none between,
  // start at data().
  bool read(Window root, const Area& a) {
    XImage* image = XShmCreateImage(_display, _visual, 24, ZPixmap, _info.shmaddr, &_info, unsigned(a.width),
                                    unsigned(a.height));
    if (!image) return false;
    const bool ok = image->bits_per_pixel == 32 && image->bytes_per_line == a.width * 4 &&
                    XShmGetImage(_display, root, image, a.x, a.y, AllPlanes);
    XDestroyImage(image);  // the header only: the pixels stay in the segment
    return ok;
  }
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(_info.shmaddr); }

 private:
  Display* _display;
  Visual* _visual;
  XShmSegmentInfo _info{};
  bool _attached = false;
};

// The pointer as premultiplied luma and chroma contributions, drawn over a picture.
struct PointerImage {
  unsigned long serial = 0;
  int width = 0, height = 0, hotX = 0, hotY = 0;
  std::vector<std::uint8_t> r, g, b, a;  // premultiplied
};

// Y, U, V of a premultiplied colour without their offsets (16, 128, 128), as the
// converter computes them.
int lumaOf(int r, int g, int b) { return (kYr * r + kYg * g + kYb * b + 128) >> 8; }
int uOf(int r, int g, int b) { return (kUr * r + kUg * g + kUb * b + 128) >> 8; }
int vOf(int r, int g, int b) { return (kVr * r + kVg * g + kVb * b + 128) >> 8; }

std::uint8_t clampByte(int v) { return std::uint8_t(std::clamp(v, 0, 255)); }

void drawPointer(const PointerImage& p, int left, int top, const I420Planes& out, int width, int height) {
  const Area drawn = intersect({left, top, p.width, p.height}, {0, 0, width, height});
  if (drawn.empty()) return;
  for (int y = drawn.y; y < drawn.bottom(); ++y) {
    for (int x = drawn.x; x < drawn.right(); ++x) {
      const size_t i = size_t(y - top) * size_t(p.width) + size_t(x - left);
      const int alpha = p.a[i];
      if (alpha == 0) continue;
      std::uint8_t& luma = out.y[size_t(y) * size_t(out.yStride) + size_t(x)];
      luma = clampByte(16 + lumaOf(p.r[i], p.g[i], p.b[i]) + ((255 - alpha) * (luma - 16) + 127) / 255);
    }
  }
  const Area blocks = evenOutward(drawn);
  for (int cy = blocks.y; cy < blocks.bottom(); cy += 2) {
    for (int cx = blocks.x; cx < blocks.right(); cx += 2) {
      int r = 0, g = 0, b = 0, a = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int px = cx + dx - left, py = cy + dy - top;
          if (px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
          const size_t i = size_t(py) * size_t(p.width) + size_t(px);
          r += p.r[i], g += p.g[i], b += p.b[i], a += p.a[i];
        }
      if (a == 0) continue;
      r = (r + 2) / 4, g = (g + 2) / 4, b = (b + 2) / 4, a = (a + 2) / 4;
      std::uint8_t& u = out.u[size_t(cy / 2) * size_t(out.uStride) + size_t(cx / 2)];
      std::uint8_t& v = out.v[size_t(cy / 2) * size_t(out.vStride) + size_t(cx / 2)];
      u = clampByte(128 + uOf(r, g, b) + ((255 - a) * (u - 128)) / 255);
      v = clampByte(128 + vOf(r, g, b) + ((255 - a) * (v - 128)) / 255);
    }
  }
}

// One running capture: its own display connection, the picture as last read, and the
// damage and pointer bookkeeping. Used from the source's streaming thread only, apart
// from wake().
class Capture {
 public:
  Capture(Probe probe, const DamageCaptureConfig& config)
      : _display(std::move(probe.display)),
        _visual(probe.visual),
        _damageEvents(probe.damageEvents),
        _fixesEvents(probe.fixesEvents),
        _config(config),
        _area{config.x, config.y, config.width, config.height},
        _pacer(timing(config)) {}

  ~Capture() {
    Display* d = _display.get();
    if (_damage) XDamageDestroy(d, _damage);
    if (_repair) XFixesDestroyRegion(d, _repair);
    _image.reset();
    for (int fd : _wake)
      if (fd >= 0) close(fd);
  }

  bool start(GstVideoInfo* info) {
    Display* d = _display.get();
    _root = DefaultRootWindow(d);
    _info = *info;
    _picture.assign(GST_VIDEO_INFO_SIZE(&_info), 0);
    if (pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    _image = std::make_unique<SharedImage>(d, _visual, _area.width, _area.height);
    if (!_image->ok()) return false;
    _damage = XDamageCreate(d, _root, XDamageReportDeltaRectangles);
    _repair = XFixesCreateRegion(d, nullptr, 0);
    if (_config.showPointer) XFixesSelectCursorInput(d, _root, XFixesDisplayCursorNotifyMask);
    XSync(d, False);
    // The first picture is read whole.
    XDamageSubtract(d, _damage, None, None);
    if (!readArea(_area)) return false;
    _lastFullRead = nowUs();
    _pacer.changed(_lastFullRead);
    return true;
  }

  void wake() {
    const char byte = 1;
    [[maybe_unused]] auto n = write(_wake[1], &byte, 1);
  }
  void drainWake() {
    char bytes[64];
    while (read(_wake[0], bytes, sizeof bytes) > 0) {
    }
  }

  enum class Next { picture, stopped, failed };

  // Blocks until the next picture is due and writes it into `out`; `stop` ends the wait.
  Next next(GstBuffer* out, const std::atomic<bool>& stop) {
    Display* d = _display.get();
    while (!stop.load()) {
      drainEvents();
      const std::int64_t now = nowUs();
      auto decision = _pacer.decide(now);
      if (!decision.capture && _config.showPointer && now >= _nextPointerCheck) {
        _nextPointerCheck = now + _pacer.timing().frameInterval;
        if (pointerMoved()) {
          _pacer.changed(now);
          decision = _pacer.decide(now);
        }
      }
      if (decision.capture) {
        if (!readDamage()) return Next::failed;
        _pacer.captured(nowUs());
        writePicture(out);
        return Next::picture;
      }
      std::int64_t wait = decision.wait;
      if (_config.showPointer) wait = std::min(wait, std::max<std::int64_t>(0, _nextPointerCheck - now));
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {_wake[0], POLLIN, 0}};
      if (XEventsQueued(d, QueuedAfterFlush) > 0) continue;
      const timespec timeout{time_t(wait / 1000000), long(wait % 1000000) * 1000};
      ppoll(fds, 2, &timeout, nullptr);
      // Stop on the wake-up itself: the base class may clear the flag again (unlock_stop)
      // before this thread runs.
      if (fds[1].revents) {
        drainWake();
        return Next::stopped;
      }
    }
    return Next::stopped;
  }

 private:
  static CapturePacer::Timing timing(const DamageCaptureConfig& c) {
    CapturePacer::Timing t;
    if (c.fpsNumerator > 0 && c.fpsDenominator > 0)
      t.frameInterval = std::max<std::int64_t>(1000, std::int64_t(1000000) * c.fpsDenominator / c.fpsNumerator);
    return t;
  }

  void drainEvents() {
    Display* d = _display.get();
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == _damageEvents + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        const Area changed{damage.area.x, damage.area.y, damage.area.width, damage.area.height};
        if (!intersect(changed, _area).empty()) _pacer.changed(nowUs());
      } else if (event.type == _fixesEvents + XFixesCursorNotify) {
        _pointerShapeChanged = true;
        if (_config.showPointer) _pacer.changed(nowUs());
      }
    }
  }

  bool pointerMoved() {
    Window rootReturn = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(_display.get(), _root, &rootReturn, &child, &x, &y, &wx, &wy, &mask)) return false;
    const bool moved = x != _pointerX || y != _pointerY;
    _pointerX = x, _pointerY = y;
    return moved;
  }

  // Reads what changed since the last picture into _picture.
  bool readDamage() {
    Display* d = _display.get();
    XDamageSubtract(d, _damage, None, _repair);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, _repair, &count);
    std::vector<Area> areas;
    Area bounds;
    long long covered = 0;
    for (int i = 0; i < count; ++i) {
      const Area a = intersect({rects[i].x, rects[i].y, rects[i].width, rects[i].height}, _area);
      if (a.empty()) continue;
      const Area even = evenOutward(a);
      areas.push_back(even);
      covered += 1LL * even.width * even.height;
      if (bounds.empty()) {
        bounds = even;
      } else {
        const int x = std::min(bounds.x, even.x), y = std::min(bounds.y, even.y);
        bounds = {x, y, std::max(bounds.right(), even.right()) - x, std::max(bounds.bottom(), even.bottom()) - y};
      }
    }
    if (rects) XFree(rects);
    // Many small pieces cost a round trip each: one read of their bounds is cheaper.
    if (areas.size() > 16 || covered * 10 > 1LL * bounds.width * bounds.height * 7) areas = {bounds};
    // Now and then the whole area, whatever was reported: where a driver shows a
    // picture without telling DAMAGE (a page flip), the screen is at most this late.
    const std::int64_t now = nowUs();
    if (now - _lastFullRead >= _config.fullReadInterval) {
      areas = {_area};
      _lastFullRead = now;
    }
    for (const Area& a : areas)
      if (!a.empty() && !readArea(a)) return false;
    if (_config.showPointer) {
      if (_pointerShapeChanged || _pointer.width == 0) fetchPointerShape();
      pointerMoved();
    }
    return true;
  }

  bool readArea(const Area& a) {
    if (!_image->read(_root, a)) {
      qWarning().noquote() << "Screen capture: cannot read" << a.width << "x" << a.height << "at" << a.x << a.y
                           << "of the screen; was it resized?";
      return false;
    }
    bgrxToI420(_image->data(), a.width * 4, planes(_picture.data()), a.x - _area.x, a.y - _area.y, a.width,
               a.height);
    return true;
  }

  void fetchPointerShape() {
    _pointerShapeChanged = false;
    XFixesCursorImage* cursor = XFixesGetCursorImage(_display.get());
    if (!cursor) return;
    PointerImage p;
    p.serial = cursor->cursor_serial;
    p.width = cursor->width, p.height = cursor->height, p.hotX = cursor->xhot, p.hotY = cursor->yhot;
    const size_t n = size_t(p.width) * size_t(p.height);
    p.r.resize(n), p.g.resize(n), p.b.resize(n), p.a.resize(n);
    for (size_t i = 0; i < n; ++i) {
      // 32-bit ARGB, premultiplied, in an unsigned long each.
      const auto argb = static_cast<std::uint32_t>(cursor->pixels[i]);
      p.a[i] = std::uint8_t(argb >> 24), p.r[i] = std::uint8_t(argb >> 16), p.g[i] = std::uint8_t(argb >> 8),
      p.b[i] = std::uint8_t(argb);
    }
    XFree(cursor);
    _pointer = std::move(p);
  }

  I420Planes planes(std::uint8_t* base) const {
    return {base + GST_VIDEO_INFO_PLANE_OFFSET(&_info, 0),
            base + GST_VIDEO_INFO_PLANE_OFFSET(&_info, 1),
            base + GST_VIDEO_INFO_PLANE_OFFSET(&_info, 2),
            GST_VIDEO_INFO_PLANE_STRIDE(&_info, 0),
            GST_VIDEO_INFO_PLANE_STRIDE(&_info, 1),
            GST_VIDEO_INFO_PLANE_STRIDE(&_info, 2)};
  }

  void writePicture(GstBuffer* out) {
    GstMapInfo map;
    if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) return;
    std::memcpy(map.data, _picture.data(), std::min<size_t>(map.size, _picture.size()));
    if (_config.showPointer && _pointer.width > 0 && map.size >= _picture.size())
      drawPointer(_pointer, _pointerX - _pointer.hotX - _area.x, _pointerY - _pointer.hotY - _area.y,
                  planes(map.data), _area.width, _area.height);
    gst_buffer_unmap(out, &map);
  }

  std::unique_ptr<Display, XDisplayCloser> _display;
  Visual* _visual;
  int _damageEvents, _fixesEvents;
  DamageCaptureConfig _config;
  Area _area;
  CapturePacer _pacer;
  Window _root = 0;
  GstVideoInfo _info{};
  std::vector<std::uint8_t> _picture;
  std::unique_ptr<SharedImage> _image;
  Damage _damage = 0;
  XserverRegion _repair = 0;
  int _wake[2] = {-1, -1};
  PointerImage _pointer;
  bool _pointerShapeChanged = true;
  int _pointerX = -1, _pointerY = -1;
  std::int64_t _nextPointerCheck = 0;
  std::int64_t _lastFullRead = 0;
};

}  // namespace

}  // namespace lumora::webrtc::internal

namespace {

using lumora::webrtc::internal::Capture;
using lumora::webrtc::internal::DamageCaptureConfig;

struct LumoraDamageSrc {
  GstPushSrc parent;
  DamageCaptureConfig* config;
  Capture* capture;
  GstBufferPool* pool;
  GstVideoInfo info;
  std::atomic<bool>* stopping;
};
struct LumoraDamageSrcClass {
  GstPushSrcClass parent_class;
};

G_DEFINE_TYPE(LumoraDamageSrc, lumora_damage_src, GST_TYPE_PUSH_SRC)

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw, format=(string)I420"));

LumoraDamageSrc* self(gpointer p) { return reinterpret_cast<LumoraDamageSrc*>(p); }

GstCaps* fixedCaps(const DamageCaptureConfig& c) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, c.width, "height",
                             G_TYPE_INT, c.height, "framerate", GST_TYPE_FRACTION, c.fpsNumerator, c.fpsDenominator,
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "interlace-mode", G_TYPE_STRING,
                             "progressive", "colorimetry", G_TYPE_STRING, "bt709", nullptr);
}

GstCaps* getCaps(GstBaseSrc* src, GstCaps* filter) {
  GstCaps* caps = fixedCaps(*self(src)->config);
  if (!filter) return caps;
  GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
  gst_caps_unref(caps);
  return both;
}

gboolean setCaps(GstBaseSrc* src, GstCaps* caps) { return gst_video_info_from_caps(&self(src)->info, caps); }

gboolean start(GstBaseSrc* src) {
  using namespace lumora::webrtc::internal;
  auto* s = self(src);
  Probe p = probe(*s->config);
  if (!p.display) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Cannot capture this X display"), (nullptr));
    return FALSE;
  }
  GstCaps* caps = fixedCaps(*s->config);
  gst_video_info_from_caps(&s->info, caps);
  auto capture = std::make_unique<Capture>(std::move(p), *s->config);
  if (!capture->start(&s->info)) {
    gst_caps_unref(caps);
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Cannot read the screen through shared memory"), (nullptr));
    return FALSE;
  }
  s->pool = gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(s->pool);
  gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&s->info)), 2, 0);
  gst_buffer_pool_set_config(s->pool, config);
  gst_buffer_pool_set_active(s->pool, TRUE);
  gst_caps_unref(caps);
  s->stopping->store(false);
  s->capture = capture.release();
  return TRUE;
}

gboolean stop(GstBaseSrc* src) {
  auto* s = self(src);
  delete s->capture;
  s->capture = nullptr;
  if (s->pool) {
    gst_buffer_pool_set_active(s->pool, FALSE);
    gst_object_unref(s->pool);
    s->pool = nullptr;
  }
  return TRUE;
}

gboolean unlock(GstBaseSrc* src) {
  auto* s = self(src);
  s->stopping->store(true);
  if (s->capture) s->capture->wake();
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* src) {
  self(src)->stopping->store(false);
  return TRUE;
}

GstFlowReturn create(GstPushSrc* src, GstBuffer** out) {
  auto* s = self(src);
  if (!s->capture || !s->pool) return GST_FLOW_FLUSHING;
  GstBuffer* buffer = nullptr;
  if (gst_buffer_pool_acquire_buffer(s->pool, &buffer, nullptr) != GST_FLOW_OK) return GST_FLOW_FLUSHING;
  switch (s->capture->next(buffer, *s->stopping)) {
    case Capture::Next::picture:
      *out = buffer;
      return GST_FLOW_OK;
    case Capture::Next::stopped:
      gst_buffer_unref(buffer);
      // This thread goes back to GLib's pool, where an idle one waits up to 15 s for
      // other work; it would carry the capture's name all that time, as if the capture
      // still ran. A restarted capture names its thread again.
      prctl(PR_SET_NAME, reinterpret_cast<unsigned long>("pool-idle"), 0, 0, 0);
      return GST_FLOW_FLUSHING;
    case Capture::Next::failed:
      break;
  }
  gst_buffer_unref(buffer);
  GST_ELEMENT_ERROR(src, RESOURCE, READ, ("Cannot read the screen any more"), (nullptr));
  return GST_FLOW_ERROR;
}

void finalize(GObject* object) {
  auto* s = self(object);
  delete s->capture;
  if (s->pool) gst_object_unref(s->pool);
  delete s->config;
  delete s->stopping;
  G_OBJECT_CLASS(lumora_damage_src_parent_class)->finalize(object);
}

void lumora_damage_src_class_init(LumoraDamageSrcClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(element, "Lumora X11 damage capture", "Source/Video",
                                        "Captures the changed parts of an X11 screen", "Lumora");
  auto* base = GST_BASE_SRC_CLASS(klass);
  base->get_caps = getCaps;
  base->set_caps = setCaps;
  base->start = start;
  base->stop = stop;
  base->unlock = unlock;
  base->unlock_stop = unlockStop;
  GST_PUSH_SRC_CLASS(klass)->create = create;
}

void lumora_damage_src_init(LumoraDamageSrc* s) {
  s->config = new DamageCaptureConfig;
  s->capture = nullptr;
  s->pool = nullptr;
  gst_video_info_init(&s->info);
  s->stopping = new std::atomic<bool>(false);
  gst_base_src_set_live(GST_BASE_SRC(s), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(s), GST_FORMAT_TIME);
  gst_base_src_set_do_timestamp(GST_BASE_SRC(s), TRUE);
}

}  // namespace

namespace lumora::webrtc::internal {

GstElement* makeDamageCaptureSource(const DamageCaptureConfig& config) {
  if (!probe(config).display) return nullptr;
  auto* element = GST_ELEMENT(g_object_new(lumora_damage_src_get_type(), nullptr));
  *self(element)->config = config;
  return element;
}

}  // namespace lumora::webrtc::internal
