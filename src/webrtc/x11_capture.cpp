#include "webrtc/x11_capture.h"

#include "webrtc/internal/system_audio.h"

#include "webrtc/engine.h"
#include "webrtc/types.h"
#include "webrtc/internal/gst_handles.h"
#include "webrtc/internal/thread_counts.h"
#include "webrtc/internal/x11_damage_source.h"
#include "webrtc/internal/media_source.h"
#include "webrtc/internal/qt_thread.h"

// Qt first: Xlib defines macros (Status, Bool) that break Qt's headers.
#include <QBuffer>
#include <QDebug>
#include <QImage>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace lumora::webrtc {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
// XDestroyImage frees the pixel data along with the structure, so nothing may still point into
// image->data once the owner lets go.
struct XImageDeleter {
  void operator()(XImage* i) const {
    if (i) XDestroyImage(i);
  }
};
struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* m) const {
    if (m) XRRFreeMonitors(m);
  }
};

// For a monitor the origin is its place on the root window; for a window it is 0,0, relative to
// the window itself. Zero width and height mark a window that exists but has nothing to show.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Runs an Xlib call whose failure is expected (the window may be gone) and tells
// whether it raised an X error.
template <typename F>
bool withoutXError(Display* d, F&& call) {
  // Xlib sends requests in batches and errors come back later. This first sync brings in errors of
  // earlier requests, so they are counted before the snapshot and not blamed on the call.
  XSync(d, False);
  const unsigned long before = absorbedXErrors();
  call();
  // Without this second sync an error raised by the call could arrive after the comparison, and
  // the call would pass for a success.
  XSync(d, False);
  return absorbedXErrors() == before;
}

// Grabs the area, shrinks it into 320x180 with its aspect kept and encodes it as PNG: 1920x1080
// becomes 320x180, 1280x1024 becomes 225x180. The result is empty when the grab fails, for example
// because the window went away after it was listed.
QByteArray pngThumbnail(Display* d, Drawable drawable, const Rect& r) {
  std::unique_ptr<XImage, XImageDeleter> image;
  withoutXError(d, [&] {
    image.reset(XGetImage(d, drawable, r.x, r.y, unsigned(r.width), unsigned(r.height), AllPlanes, ZPixmap));
  });
  // Format_RGB32 below reads four bytes per pixel, so an image with any other pixel size gives no
  // thumbnail.
  if (!image || image->bits_per_pixel != 32) return {};
  // This QImage only borrows the pixels of the XImage, which therefore has to live until the
  // scaling is done; it does, being declared first.
  QImage frame(reinterpret_cast<const uchar*>(image->data), image->width, image->height, image->bytes_per_line,
               QImage::Format_RGB32);
  QImage small = frame.scaled(320, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  small.save(&buffer, "PNG");
  return png;
}

// Takes the UTF-8 title first and falls back to the older WM_NAME that XFetchName reads. An empty
// result means the window has no title, and listSources leaves such windows out.
std::string windowName(Display* d, Window w) {
  Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units, so 1024 reads at most 4096 bytes of title.
  if (XGetWindowProperty(d, w, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    // Xlib can hand out a buffer even for a property with no content, so the buffer is owned
    // before the count is looked at.
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (count > 0) return std::string(reinterpret_cast<char*>(data), count);
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::unique_ptr<char, XFreeDeleter> owned(name);
    return name;
  }
  return {};
}

std::vector<Window> clientWindows(Display* d) {
  Window root = DefaultRootWindow(d);
  std::vector<Window> out;
  // A window manager lists the application windows; without one (bare X servers)
  // the top-level children of the root are those windows.
  Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", True);
  // The atom was looked up with only-if-exists set, so None means that no client has ever named it
  // on this server, and the property can't be there.
  if (clientList != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
      // Xlib returns 32-bit property items as an array of unsigned long, 8 bytes each on 64-bit
      // systems. That is also the type of Window, so the buffer can be read as windows directly.
      auto* windows = reinterpret_cast<Window*>(data);
      out.assign(windows, windows + count);
      // An empty list counts as no list: the search goes on with the children of the root.
      if (!out.empty()) return out;
    }
  }
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &rootReturn, &parent, &children, &n) && children) {
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    out.assign(children, children + n);
  }
  return out;
}

// The position in this list is the screen id used by listSources and makeStream, so both have to
// take the list from here. An id can mean another monitor after the layout changed.
std::vector<Rect> monitors(Display* d) {
  std::vector<Rect> out;
  int n = 0;
  int eventBase = 0, errorBase = 0;
  if (XRRQueryExtension(d, &eventBase, &errorBase)) {
    std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> list(XRRGetMonitors(d, DefaultRootWindow(d), True, &n));
    for (int i = 0; i < n && list; ++i)
      out.push_back({list.get()[i].x, list.get()[i].y, list.get()[i].width, list.get()[i].height});
  }
  // Without the extension, or with no active monitor, the whole default screen stands in as one
  // monitor. The list is thus never empty, and id 0 exists.
  if (out.empty()) out.push_back({0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))});
  return out;
}

GstRef<GstElement> makeOrThrow(const char* factory) {
  auto e = makeElement(factory);
  if (!e) throw WebRtcError(std::string("GStreamer element missing: ") + factory);
  return e;
}

// A bin of the given elements linked in order, exposing the last one's src pad.
GstRef<GstElement> sourceBin(const char* name, std::vector<GstRef<GstElement>> chain) {
  // The chain must hold at least one element, since the src pad is taken from the last one. The
  // ghost pad makes that inner pad linkable from outside the bin.
  GstRef<GstElement> bin = makeElement("bin", name);
  GstElement* previous = nullptr;
  for (auto& e : chain) {
    gst_bin_add(GST_BIN(bin.get()), e.get());
    if (previous) gst_element_link(previous, e.get());
    previous = e.get();
  }
  GstRef<GstPad> src(gst_element_get_static_pad(previous, "src"));
  gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", src.get()));
  return bin;
}

GstRef<GstElement> capsFilter(const std::string& caps) {
  auto f = makeOrThrow("capsfilter");
  CapsPtr c(gst_caps_from_string(caps.c_str()));
  g_object_set(f.get(), "caps", c.get(), nullptr);
  return f;
}

// The capture that follows the screen's changes; LUMORA_X11_CAPTURE=ximagesrc keeps the
// timer-driven one, for measuring.
bool wantDamageCapture() {
  const char* wanted = std::getenv("LUMORA_X11_CAPTURE");
  return !wanted || std::strcmp(wanted, "ximagesrc") != 0;
}

// Caps want the rate as a fraction: 12.5 becomes "25/2" and 30 becomes "30/1". Zero or a negative
// rate is replaced by 30.
std::string fraction(double rate) {
  gint n = 30, d = 1;
  gst_util_double_to_fraction(rate > 0 ? rate : 30, &n, &d);
  return std::to_string(n) + "/" + std::to_string(d);
}

}  // namespace

// Reads browser-style constraints; whatever is absent keeps the default of its field. An audio
// object counts as a request for audio even when it is empty, a boolean only when it is true.
DisplayMediaConstraints DisplayMediaConstraints::fromJson(const nlohmann::json& constraints) {
  DisplayMediaConstraints c;
  if (constraints.contains("audio")) {
    const auto& a = constraints["audio"];
    c.audio = a.is_object() || (a.is_boolean() && a.get<bool>());
  }
  // A plain "video": true is accepted too: contains() is false for anything but an object, so all
  // the lookups below are skipped.
  const auto video = constraints.value("video", nlohmann::json::object());
  if (video.contains("deviceId")) {
    const auto& id = video["deviceId"];
    if (id.is_object() && id.contains("exact"))
      c.deviceId = id["exact"].get<std::string>();
    else if (id.is_string())
      c.deviceId = id.get<std::string>();
  }
  if (video.contains("mandatory") && video["mandatory"].contains("frameRate"))
    c.frameRate = video["mandatory"]["frameRate"].get<double>();
  // Read after the mandatory block, so a plain number here wins when both are given. A frameRate
  // that is an object is ignored.
  if (video.contains("frameRate") && video["frameRate"].is_number()) c.frameRate = video["frameRate"].get<double>();
  if (video.contains("width")) c.width = video["width"].get<int>();
  if (video.contains("height")) c.height = video["height"].get<int>();
  return c;
}

// Held by shared_ptr because a WindowWatch holds it as well: the display connection stays open for
// the watch even when the backend is destroyed first.
struct X11CaptureBackend::Impl {
  Options options;
  DisplayPtr display;

  // Opens the connection on first use and throws when that fails. Nothing is stored then, so the
  // next call tries again.
  Display* dpy() {
    if (!display) {
      display.reset(XOpenDisplay(options.displayName.empty() ? nullptr : options.displayName.c_str()));
      if (!display) throw WebRtcError("Cannot open the X display for capture");
    }
    return display.get();
  }

  // Has three outcomes. No value means that the window is gone; an empty Rect means it exists but
  // is unmapped, a popup outside window management, or input-only; otherwise the Rect holds its
  // size. WindowWatch relies on the difference, as a minimised window must not end its track.
  std::optional<Rect> windowRect(Window w) {
    XWindowAttributes attributes{};
    bool ok = false;
    withoutXError(dpy(), [&] { ok = XGetWindowAttributes(dpy(), w, &attributes) != 0; });
    if (!ok) return std::nullopt;
    if (attributes.map_state != IsViewable || attributes.override_redirect || attributes.c_class != InputOutput)
      return Rect{};
    return Rect{0, 0, attributes.width, attributes.height};
  }
};

X11CaptureBackend::X11CaptureBackend() : X11CaptureBackend(Options{}) {}

X11CaptureBackend::X11CaptureBackend(Options options) : _impl(std::make_shared<Impl>()) {
  ensureXlibThreads();
  _impl->options = std::move(options);
}

X11CaptureBackend::~X11CaptureBackend() = default;

// Gives screens first, then windows. Ids are decimal text: the list position for a screen, so
// "Screen 2" has id "1", and the X window id for a window.
std::vector<CaptureSource> X11CaptureBackend::listSources(const std::vector<CaptureSourceKind>& kinds) {
  std::vector<CaptureSource> out;
  Display* d = _impl->dpy();
  const bool screens = std::find(kinds.begin(), kinds.end(), CaptureSourceKind::Screen) != kinds.end();
  const bool windows = std::find(kinds.begin(), kinds.end(), CaptureSourceKind::Window) != kinds.end();
  if (screens) {
    const auto list = monitors(d);
    for (size_t i = 0; i < list.size(); ++i) {
      out.push_back({std::to_string(i), list.size() == 1 ? "Entire screen" : "Screen " + std::to_string(i + 1),
                     CaptureSourceKind::Screen, pngThumbnail(d, DefaultRootWindow(d), list[i])});
    }
  }
  if (windows) {
    for (Window w : clientWindows(d)) {
      const auto rect = _impl->windowRect(w);
      // Drops windows that vanished since the list was read, those with nothing visible, and
      // one-pixel helper windows.
      if (!rect || rect->width <= 1 || rect->height <= 1) continue;
      std::string name = windowName(d, w);
      if (name.empty()) continue;
      out.push_back({std::to_string(w), std::move(name), CaptureSourceKind::Window, pngThumbnail(d, w, *rect)});
    }
  }
  return out;
}

namespace {

// Watches a captured window from the Qt thread and ends its track when the window
// is destroyed (ximagesrc itself keeps sending the last picture).
class WindowWatch {
 public:
  // Has to be created on the Qt thread, whose event loop drives the timer. The connection needs no
  // context object: the timer is a member, so the callback that captured this goes with it.
  WindowWatch(std::shared_ptr<X11CaptureBackend::Impl> impl, Window window, std::weak_ptr<MediaStreamTrack> track,
              int periodMs)
      : _impl(std::move(impl)), _window(window), _track(std::move(track)) {
    _timer.setInterval(periodMs);
    QObject::connect(&_timer, &QTimer::timeout, [this] { check(); });
    _timer.start();
  }

 private:
  void check();
  std::shared_ptr<X11CaptureBackend::Impl> _impl;
  Window _window;
  // Weak, because the track owns this watch through keepAlive; a strong pointer would make the two
  // hold each other forever.
  std::weak_ptr<MediaStreamTrack> _track;
  QTimer _timer;
};

}  // namespace

void WindowWatch::check() {
  // An empty Rect is still a value, so a minimised or hidden window goes on being watched.
  if (_impl->windowRect(_window)) return;
  _timer.stop();
  // The locked pointer keeps the track alive while markEnded runs. If the track is already gone,
  // stopping the timer was all there was to do.
  if (auto track = _track.lock()) {
    qInfo().noquote() << "Captured window" << _window << "is gone; ending its track";
    track->markEnded();  // may destroy this watch: nothing after this line
  }
}

void X11CaptureBackend::getDisplayMedia(const DisplayMediaConstraints& c, Callback<std::shared_ptr<MediaStream>> done) {
  ensureEngineInitialized();
  using internal::completeLater;
  using StreamResult = Result<std::shared_ptr<MediaStream>>;
  std::shared_ptr<MediaStream> stream;
  try {
    stream = makeStream(c);
  } catch (const std::exception& e) {
    return completeLater(std::move(done), StreamResult::failure(e.what()));
  }
  if (!c.audio) return completeLater(std::move(done), StreamResult::success(std::move(stream)));
  internal::completeWhenAudioOpens(_impl->options.audioSourceDescription, std::move(stream), std::move(done));
}
std::shared_ptr<MediaStream> X11CaptureBackend::makeStream(const DisplayMediaConstraints& c) {
  Display* d = _impl->dpy();
  const std::string displayName = _impl->options.displayName;
  std::optional<Rect> region;
  std::optional<Rect> windowSize;
  Window window = 0;

  const auto screens = monitors(d);
  bool isScreenId =
      !c.deviceId.empty() && std::all_of(c.deviceId.begin(), c.deviceId.end(), ::isdigit) && c.deviceId.size() < 4;
  if (isScreenId) {
    const size_t index = std::stoul(c.deviceId);
    if (index >= screens.size()) throw WebRtcError("No screen with id " + c.deviceId);
    region = screens[index];
  } else {
    char* end = nullptr;
    const unsigned long xid = std::strtoul(c.deviceId.c_str(), &end, 10);
    if (c.deviceId.empty() || *end != '\0' || xid == 0)
      throw WebRtcError("Unknown capture source id '" + c.deviceId + "'");
    windowSize = _impl->windowRect(Window(xid));
    if (!windowSize) throw WebRtcError("No window with id " + c.deviceId);
    window = Window(xid);
  }

  // The size of the source when the capture starts: a window resized later is scaled
  // into it.
  const Rect source = region ? *region : *windowSize;
  const CaptureSize size = fitCaptureSize(source.width, source.height, c.width, c.height);
  const int width = size.width;
  const int height = size.height;
  const std::string rate = fraction(c.frameRate);

  std::vector<std::shared_ptr<MediaStreamTrack>> tracks;

  if (c.audio) tracks.push_back(internal::systemAudioTrack(_impl->options.audioSourceDescription));

  const bool damageDriven = region && region->width == width && region->height == height && wantDamageCapture();
  const double frameRate = c.frameRate > 0 ? c.frameRate : 30;
  auto videoFactory = [displayName, region, window, width, height, rate, damageDriven, frameRate] {
    if (damageDriven) {
      internal::DamageCaptureConfig config;
      config.displayName = displayName;
      config.x = region->x, config.y = region->y, config.width = width, config.height = height;
      gst_util_double_to_fraction(frameRate, &config.fpsNumerator, &config.fpsDenominator);
      if (GstElement* damage = internal::makeDamageCaptureSource(config)) {
        gst_object_ref_sink(damage);
        std::vector<GstRef<GstElement>> chain;
        chain.push_back(GstRef<GstElement>(damage));
        return sourceBin(nullptr, std::move(chain));
      }
      qInfo() << "Screen capture: this X display cannot report changes through shared memory; using ximagesrc";
    }
    auto src = makeOrThrow("ximagesrc");
    g_object_set(src.get(), "use-damage", FALSE, "show-pointer", TRUE, nullptr);
    if (!displayName.empty()) g_object_set(src.get(), "display-name", displayName.c_str(), nullptr);
    if (region) {
      g_object_set(src.get(), "startx", guint(region->x), "starty", guint(region->y), "endx",
                   guint(region->x + region->width - 1), "endy", guint(region->y + region->height - 1), nullptr);
    } else {
      g_object_set(src.get(), "xid", guint64(window), nullptr);
    }
    std::vector<GstRef<GstElement>> chain;
    chain.push_back(std::move(src));
    chain.push_back(capsFilter("video/x-raw,framerate=" + rate));
    // No videorate: ximagesrc already captures at the asked rate, and videorate holds
    // every picture until the next one arrives (one frame of added latency).
    chain.push_back(makeOrThrow("videoscale"));
    auto convert = makeOrThrow("videoconvert");
    // Converting a whole 1080p picture to I420 on one core costs ~10 ms of latency per frame.
    g_object_set(convert.get(), "n-threads", internal::converterThreads(), nullptr);
    chain.push_back(std::move(convert));
    chain.push_back(capsFilter("video/x-raw,format=I420,pixel-aspect-ratio=1/1,width=" + std::to_string(width) +
                               ",height=" + std::to_string(height) + ",framerate=" + rate));
    return sourceBin(nullptr, std::move(chain));
  };
  auto video = std::make_shared<MediaStreamTrack>("video", region ? "screen:" + c.deviceId : "window:" + c.deviceId,
                                                  std::make_shared<internal::MediaSource>(videoFactory));
  if (window) video->keepAlive(std::make_shared<WindowWatch>(_impl, window, video, _impl->options.windowPollMs));
  tracks.push_back(video);
  return std::make_shared<MediaStream>(std::move(tracks));
}

// Fits the source into the limits with its aspect kept and never enlarges it. Both sides come out
// even and at least 2, since I420 stores colour at half the width and height. 1366x768 within
// 1280x720 gives 1280x720: the width decides, and 719.6 rounds to 720.
CaptureSize fitCaptureSize(int sourceWidth, int sourceHeight, int maxWidth, int maxHeight) {
  const auto even = [](long long v) { return int(std::max(2LL, v & ~1LL)); };
  // num / den rounded to the nearest even number.
  const auto nearestEven = [](long long num, long long den) { return int(std::max(2LL, (num + den) / (2 * den) * 2)); };
  if (sourceWidth <= 0 || sourceHeight <= 0) return {even(maxWidth), even(maxHeight)};
  if (sourceWidth <= maxWidth && sourceHeight <= maxHeight) return {even(sourceWidth), even(sourceHeight)};
  // The side that reaches its limit first decides; the other follows the aspect.
  if (1LL * sourceWidth * maxHeight >= 1LL * sourceHeight * maxWidth)
    return {even(maxWidth), nearestEven(1LL * sourceHeight * maxWidth, sourceWidth)};
  // Here the height decides: 1080x1920 within 1280x720 gives (777600 + 1920) / 3840 * 2 = 406 by
  // 720. Exactly 405 lies between two even numbers and goes up.
  return {nearestEven(1LL * sourceWidth * maxHeight, sourceHeight), even(maxHeight)};
}

DesktopCapturer::DesktopCapturer(std::shared_ptr<DisplayCaptureBackend> backend) : _backend(std::move(backend)) {}

// Replaces what is remembered of the asked kinds and leaves the other kinds alone. No callback
// fires; the new list is the base that the next updateSources compares with.
std::vector<CaptureSource> DesktopCapturer::getSources(const std::vector<CaptureSourceKind>& kinds) {
  auto list = _backend->listSources(kinds);
  _known.erase(std::remove_if(_known.begin(), _known.end(),
                              [&](const CaptureSource& s) {
                                return std::find(kinds.begin(), kinds.end(), s.kind) != kinds.end();
                              }),
               _known.end());
  _known.insert(_known.end(), list.begin(), list.end());
  return list;
}

void DesktopCapturer::updateSources(const std::vector<CaptureSourceKind>& kinds) {
  const auto fresh = _backend->listSources(kinds);
  auto inKinds = [&](const CaptureSource& s) { return std::find(kinds.begin(), kinds.end(), s.kind) != kinds.end(); };
  auto findIn = [](const std::vector<CaptureSource>& list, const std::string& id) {
    return std::find_if(list.begin(), list.end(), [&](const CaptureSource& s) { return s.id == id; });
  };
  std::vector<CaptureSource> removed;
  for (const auto& old : _known)
    if (inKinds(old) && findIn(fresh, old.id) == fresh.end()) removed.push_back(old);
  std::vector<CaptureSource> next;
  for (const auto& old : _known)
    if (!inKinds(old)) next.push_back(old);
  next.insert(next.end(), fresh.begin(), fresh.end());
  // The new list is in place before the first callback, so a callback that asks this object again
  // meets the current state. The loops below run over local lists and aren't disturbed by that.
  const auto previous = std::move(_known);
  _known = std::move(next);

  for (const auto& s : removed)
    if (onRemoved) onRemoved(s);
  // Removals have been reported by now. A new source gets only onAdded, while a known one can get
  // both a name and a thumbnail change, each with the fresh record.
  for (const auto& s : fresh) {
    auto old = findIn(previous, s.id);
    if (old == previous.end()) {
      if (onAdded) onAdded(s);
      continue;
    }
    if (old->name != s.name && onNameChanged) onNameChanged(s);
    // Compares the encoded PNG bytes, so a source with moving content is reported at nearly every
    // update.
    if (old->thumbnail != s.thumbnail && onThumbnailChanged) onThumbnailChanged(s);
  }
}

}  // namespace lumora::webrtc
