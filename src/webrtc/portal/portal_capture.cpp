#include "webrtc/portal/portal_capture.h"

#include "webrtc/engine.h"
#include "webrtc/internal/gst_handles.h"
#include "webrtc/internal/thread_counts.h"
#include "webrtc/internal/media_source.h"
#include "webrtc/internal/qt_thread.h"
#include "webrtc/internal/system_audio.h"
#include "webrtc/media_stream.h"
#include "webrtc/portal/screencast_portal.h"
#include "webrtc/portal/window_area.h"

#include <QBuffer>
#include <QImage>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <glib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <map>

namespace lumora::webrtc {

namespace {

constexpr int kThumbnailWidth = 320;

// A tile's picture of a source of width x height: kThumbnailWidth wide, its aspect kept.
std::string thumbnailCaps(int width, int height, int) {
  const int tileHeight = std::max(2, kThumbnailWidth * height / std::max(1, width)) & ~1;
  return "video/x-raw,format=RGBx,pixel-aspect-ratio=1/1,width=" + std::to_string(kThumbnailWidth) +
         ",height=" + std::to_string(tileHeight);
}

// One source the portal granted: its session, its PipeWire remote and the tracks that
// play from it. It lives while the picker holds it or a track plays from it; the last
// owner to let go closes the session (the desktop's "sharing" indicator goes out).
struct Grant {
  std::shared_ptr<ScreenCastPortal> portal;
  int fd = -1;  // pipewiresrc duplicates it for each source bin
  ScreenCastPortal::Stream stream;
  CaptureSourceKind kind = CaptureSourceKind::Screen;
  std::vector<std::weak_ptr<MediaStreamTrack>> tracks;
  GstElement* thumbnailPipeline = nullptr;
  GstElement* thumbnailSink = nullptr;
  QByteArray thumbnail;

  ~Grant() {
    stopThumbnails();
    portal.reset();  // closes the session
    if (fd >= 0) ::close(fd);
  }

  std::string pipeWireSource() const {
    // A still screen sends nothing: PipeWire repeats the last picture every 100 ms so
    // the display's decoder never takes the stream for dead.
    return "pipewiresrc fd=" + std::to_string(fd) + " path=" + std::to_string(stream.nodeId) +
           " keepalive-time=100 do-timestamp=true";
  }

  void startThumbnails(int intervalMs) {
    ensureEngineInitialized();  // the picker may be the first to play anything
    const bool window = kind == CaptureSourceKind::Window;
    const std::string description =
        pipeWireSource() + " name=source ! " + (window ? "videocrop name=crop ! " : "") +
        "videoconvert ! videoscale ! capsfilter name=size caps=\"" +
        thumbnailCaps(stream.size.isEmpty() ? 16 : stream.size.width(), stream.size.isEmpty() ? 9 : stream.size.height(), 0) +
        "\" ! appsink name=sink max-buffers=1 drop=true sync=false";
    GError* error = nullptr;
    thumbnailPipeline = gst_parse_launch(description.c_str(), &error);
    if (error) g_error_free(error);
    if (!thumbnailPipeline) return;
    if (window) followWindowArea(thumbnailPipeline, "source", "crop", "size", {16384, 16384}, thumbnailCaps, 0);
    thumbnailSink = gst_bin_get_by_name(GST_BIN(thumbnailPipeline), "sink");
    // Only one picture a second is worth converting for a tile.
    if (GstElement* source = gst_bin_get_by_name(GST_BIN(thumbnailPipeline), "source")) {
      GstPad* pad = gst_element_get_static_pad(source, "src");
      auto* last = new std::atomic<gint64>(0);
      gst_pad_add_probe(
          pad, GST_PAD_PROBE_TYPE_BUFFER,
          [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto* pair = static_cast<std::pair<std::atomic<gint64>*, gint64>*>(data);
            const gint64 now = g_get_monotonic_time();
            if (now - pair->first->load() < pair->second) return GST_PAD_PROBE_DROP;
            pair->first->store(now);
            return GST_PAD_PROBE_OK;
          },
          new std::pair<std::atomic<gint64>*, gint64>(last, gint64(intervalMs) * 1000),
          [](gpointer data) {
            auto* pair = static_cast<std::pair<std::atomic<gint64>*, gint64>*>(data);
            delete pair->first;
            delete pair;
          });
      gst_object_unref(pad);
      gst_object_unref(source);
    }
    gst_element_set_state(thumbnailPipeline, GST_STATE_PLAYING);
  }

  // The newest picture as a PNG (the last one when none came since).
  QByteArray latestThumbnail() {
    if (!thumbnailSink) return thumbnail;
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(thumbnailSink), 0);
    if (!sample) return thumbnail;
    GstVideoInfo info;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const QImage image(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                         GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGBX8888);
      QByteArray png;
      QBuffer out(&png);
      out.open(QIODevice::WriteOnly);
      image.save(&out, "PNG");
      gst_buffer_unmap(buffer, &map);
      thumbnail = png;
    }
    gst_sample_unref(sample);
    return thumbnail;
  }

  void stopThumbnails() {
    if (!thumbnailPipeline) return;
    gst_element_set_state(thumbnailPipeline, GST_STATE_NULL);
    if (thumbnailSink) gst_object_unref(thumbnailSink);
    gst_object_unref(thumbnailPipeline);
    thumbnailPipeline = nullptr;
    thumbnailSink = nullptr;
  }
};

CaptureSourceKind kindOf(ScreenCastPortal::SourceType type) {
  return type == ScreenCastPortal::SourceType::window ? CaptureSourceKind::Window : CaptureSourceKind::Screen;
}

ScreenCastPortal::SourceType typeOf(CaptureSourceKind kind) {
  return kind == CaptureSourceKind::Window ? ScreenCastPortal::SourceType::window
                                           : ScreenCastPortal::SourceType::monitor;
}

}  // namespace

struct PortalCaptureBackend::Impl {
  Options options;
  std::map<CaptureSourceKind, QString> tokens;
  // Chosen in the picker and not yet shared or released.
  std::map<std::string, std::shared_ptr<Grant>> held;
  // Every grant still alive, by source id (quality changes play the same one again).
  std::map<std::string, std::weak_ptr<Grant>> grants;
  // Choices under way, by the id their source will get.
  std::map<std::string, std::shared_ptr<ScreenCastPortal>> asking;
  int nextId = 1;
  std::function<void(CaptureSourceKind, const QString&)>* onToken = nullptr;

  void keepToken(CaptureSourceKind kind, const QString& token) {
    if (token.isEmpty()) return;
    tokens[kind] = token;
    if (onToken && *onToken) (*onToken)(kind, token);
  }

  // Opens a session for `kind`; the grant, once there, under `id`.
  void ask(const std::string& id, CaptureSourceKind kind, Callback<std::shared_ptr<Grant>> done) {
    auto portal = std::make_shared<ScreenCastPortal>();
    asking[id] = portal;
    ScreenCastPortal* raw = portal.get();
    std::weak_ptr<Impl> weak = selfWeak;
    portal->start(typeOf(kind), tokens[kind], [weak, id, kind, raw, done = std::move(done)](
                                                   Result<ScreenCastPortal::Cast> r) mutable {
      auto self = weak.lock();
      std::shared_ptr<ScreenCastPortal> keep;
      if (self) {
        auto at = self->asking.find(id);
        if (at != self->asking.end() && at->second.get() == raw) {
          keep = std::move(at->second);
          self->asking.erase(at);
        }
      }
      if (!r.ok()) return done(Result<std::shared_ptr<Grant>>::failure(r.error));
      if (!self || !keep) {
        ::close(r.value->pipeWireFd);
        return done(Result<std::shared_ptr<Grant>>::failure(closedErrorText));
      }
      auto grant = std::make_shared<Grant>();
      grant->fd = r.value->pipeWireFd;
      grant->stream = r.value->streams.front();
      grant->kind = kindOf(grant->stream.type);
      grant->portal = std::move(keep);  // the session is the grant's from now on
      self->keepToken(kind, r.value->restoreToken);
      self->grants[id] = grant;
      std::weak_ptr<Grant> weakGrant = grant;
      grant->portal->onClosed = [weakGrant] {
        // The desktop's own "Stop sharing": every track playing it ends.
        auto g = weakGrant.lock();
        if (!g) return;
        g->stopThumbnails();
        auto tracks = g->tracks;
        for (const auto& t : tracks)
          if (auto track = t.lock()) track->markEnded();
      };
      done(Result<std::shared_ptr<Grant>>::success(std::move(grant)));
    });
  }

  std::weak_ptr<Impl> selfWeak;
};

PortalCaptureBackend::PortalCaptureBackend() : PortalCaptureBackend(Options{}) {}

PortalCaptureBackend::PortalCaptureBackend(Options options) : _impl(std::make_shared<Impl>()) {
  _impl->options = std::move(options);
  if (_impl->options.audioSourceDescription.empty())
    _impl->options.audioSourceDescription = internal::defaultSystemAudioSource;
  _impl->selfWeak = _impl;
  _impl->onToken = &onRestoreToken;
}

PortalCaptureBackend::~PortalCaptureBackend() {
  _impl->onToken = nullptr;
  // Choices still being asked for end as "closed" (the portal objects complete them).
  auto asking = std::move(_impl->asking);
  asking.clear();
  _impl->held.clear();
}

std::shared_ptr<PortalCaptureBackend> PortalCaptureBackend::shared() {
  static std::shared_ptr<PortalCaptureBackend> backend = std::make_shared<PortalCaptureBackend>();
  return backend;
}

bool PortalCaptureBackend::available() { return ScreenCastPortal::available(); }

void PortalCaptureBackend::setRestoreToken(CaptureSourceKind kind, const QString& token) { _impl->tokens[kind] = token; }

QString PortalCaptureBackend::restoreToken(CaptureSourceKind kind) const {
  auto at = _impl->tokens.find(kind);
  return at == _impl->tokens.end() ? QString() : at->second;
}

std::vector<CaptureSource> PortalCaptureBackend::listSources(const std::vector<CaptureSourceKind>& kinds) {
  std::vector<CaptureSource> out;
  for (auto& [id, grant] : _impl->held) {
    if (std::find(kinds.begin(), kinds.end(), grant->kind) == kinds.end()) continue;
    out.push_back({id, grant->kind == CaptureSourceKind::Screen ? "Screen" : "Window", grant->kind,
                   grant->latestThumbnail()});
  }
  return out;
}

std::string PortalCaptureBackend::choose(CaptureSourceKind kind, Callback<CaptureSource> done) {
  const std::string id = std::string(kind == CaptureSourceKind::Screen ? monitorSourceId : windowSourceId) + ":" +
                         std::to_string(_impl->nextId++);
  std::weak_ptr<Impl> weak = _impl;
  _impl->ask(id, kind, [weak, id, done = std::move(done)](Result<std::shared_ptr<Grant>> r) mutable {
    if (!r.ok()) return done(Result<CaptureSource>::failure(r.error));
    auto self = weak.lock();
    if (!self) return done(Result<CaptureSource>::failure(closedErrorText));
    auto grant = *r.value;
    grant->startThumbnails(self->options.thumbnailIntervalMs);
    self->held[id] = grant;
    done(Result<CaptureSource>::success(
        CaptureSource{id, grant->kind == CaptureSourceKind::Screen ? "Screen" : "Window", grant->kind, {}}));
  });
  return id;
}

void PortalCaptureBackend::release(const std::string& sourceId) {
  // Dropping a portal that still asks completes its choice as "closed".
  auto asking = _impl->asking.find(sourceId);
  if (asking != _impl->asking.end()) {
    auto portal = std::move(asking->second);
    _impl->asking.erase(asking);
  }
  _impl->held.erase(sourceId);
}

bool PortalCaptureBackend::choosing() const { return !_impl->asking.empty(); }

CaptureSize PortalCaptureBackend::sourceSize(const std::string& sourceId) const {
  auto at = _impl->grants.find(sourceId);
  if (at == _impl->grants.end()) return {};
  auto grant = at->second.lock();
  if (!grant) return {};
  return {grant->stream.size.width(), grant->stream.size.height()};
}

namespace {

// pipewiresrc gives its pictures no duration, and on the stream's variable rate (0/1)
// GStreamer 1.22's videorate aborts the process on such a picture (assertion
// GST_BUFFER_DURATION_IS_VALID): the send path has one, passing everything through
// until the link asks for fewer pictures. Each picture gets the shortest duration: a
// longer one made videorate drop the pictures that came sooner than it said.
void giveDurations(GstElement* bin) {
  GstPad* pad = gst_element_get_static_pad(bin, "src");
  if (!pad) return;
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (GST_BUFFER_DURATION_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_DURATION(buffer) = GST_MSECOND;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        return GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
  gst_object_unref(pad);
}

// The caps the send path takes pictures in.
std::string sendCaps(int width, int height, int frameRate) {
  // x264 checks its level against the most pictures a second the caps allow: at the
  // compositor's 60 a 1080p stream is beyond level 4.0 (what the display is offered)
  // and the encoder refuses it. The compositor then sends no more than asked.
  return "video/x-raw,format=I420,pixel-aspect-ratio=1/1,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",max-framerate=" + std::to_string(frameRate) + "/1";
}

std::shared_ptr<MediaStreamTrack> videoTrack(const std::shared_ptr<Grant>& grant, const DisplayMediaConstraints& c) {
  const CaptureSize size = grant->stream.size.isEmpty()
                               ? CaptureSize{c.width & ~1, c.height & ~1}
                               : fitCaptureSize(grant->stream.size.width(), grant->stream.size.height(), c.width,
                                                c.height);
  const int frameRate = int(std::max(1L, std::lround(c.frameRate)));
  const bool window = grant->kind == CaptureSourceKind::Window;
  const std::string description =
      // No videorate: on the stream's variable rate (0/1) GStreamer 1.22's videorate
      // aborts; the compositor sends only what changed, at most its refresh rate.
      grant->pipeWireSource() + " name=source ! " + (window ? "videocrop name=crop ! " : "") +
      "videoscale ! videoconvert n-threads=" + std::to_string(internal::converterThreads()) +
      " ! capsfilter name=size caps=\"" + sendCaps(size.width, size.height, frameRate) + "\"";
  const PictureArea limit{c.width, c.height};
  auto video = std::make_shared<MediaStreamTrack>(
      "video", grant->kind == CaptureSourceKind::Screen ? "screen:portal" : "window:portal",
      std::make_shared<internal::MediaSource>([description, window, limit, frameRate] {
        auto bin = internal::binFromDescription(description);
        giveDurations(bin.get());
        if (window) followWindowArea(bin.get(), "source", "crop", "size", limit, sendCaps, frameRate);
        return bin;
      }));
  video->keepAlive(grant);
  std::erase_if(grant->tracks, [](const std::weak_ptr<MediaStreamTrack>& t) { return t.expired(); });
  grant->tracks.push_back(video);
  return video;
}

}  // namespace

void PortalCaptureBackend::getDisplayMedia(const DisplayMediaConstraints& c, Callback<std::shared_ptr<MediaStream>> done) {
  ensureEngineInitialized();
  using StreamResult = Result<std::shared_ptr<MediaStream>>;
  const std::string audioSource = _impl->options.audioSourceDescription;
  auto makeStream = [c, audioSource](const std::shared_ptr<Grant>& grant, Callback<std::shared_ptr<MediaStream>> done) {
    std::vector<std::shared_ptr<MediaStreamTrack>> tracks;
    if (c.audio) tracks.push_back(internal::systemAudioTrack(audioSource));
    tracks.push_back(videoTrack(grant, c));
    auto stream = std::make_shared<MediaStream>(std::move(tracks));
    if (!c.audio) return internal::completeLater(std::move(done), StreamResult::success(std::move(stream)));
    internal::completeWhenAudioOpens(audioSource, std::move(stream), std::move(done));
  };

  // A source chosen in the picker, or one already playing (a quality change).
  if (auto at = _impl->grants.find(c.deviceId); at != _impl->grants.end()) {
    if (auto grant = at->second.lock()) {
      // Shared now: the tracks keep it, and its tile no longer needs pictures.
      grant->stopThumbnails();
      _impl->held.erase(c.deviceId);
      return makeStream(grant, std::move(done));
    }
    _impl->grants.erase(at);
    return internal::completeLater(std::move(done), StreamResult::failure("The shared source has ended"));
  }

  CaptureSourceKind kind;
  if (c.deviceId == monitorSourceId)
    kind = CaptureSourceKind::Screen;
  else if (c.deviceId == windowSourceId)
    kind = CaptureSourceKind::Window;
  else
    return internal::completeLater(std::move(done),
                                   StreamResult::failure("Unknown capture source id '" + c.deviceId + "'"));
  const std::string id = c.deviceId + ":" + std::to_string(_impl->nextId++);
  _impl->ask(id, kind, [makeStream, done = std::move(done)](Result<std::shared_ptr<Grant>> r) mutable {
    if (!r.ok()) return done(StreamResult::failure(r.error));
    makeStream(*r.value, std::move(done));
  });
}

}  // namespace lumora::webrtc
