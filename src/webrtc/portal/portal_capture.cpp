#include "webrtc/portal/portal_capture.h"

#include "webrtc/internal/media_source.h"
#include "webrtc/internal/qt_thread.h"
#include "webrtc/media_stream.h"
#include "webrtc/portal/screencast_portal.h"

#include <glib.h>

#include <unistd.h>

#include <algorithm>
#include <map>

namespace lumora::webrtc {

namespace {

// The PipeWire remote lives as long as the track that plays from it: each source bin
// made from it gets the descriptor, which pipewiresrc duplicates for itself.
struct Remote {
  int fd;
  explicit Remote(int fd) : fd(fd) {}
  ~Remote() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct PortalCaptureBackend::Impl {
  std::map<CaptureSourceKind, QString> tokens;
};

PortalCaptureBackend::PortalCaptureBackend() : _impl(std::make_shared<Impl>()) {}
PortalCaptureBackend::~PortalCaptureBackend() = default;

void PortalCaptureBackend::setRestoreToken(CaptureSourceKind kind, const QString& token) { _impl->tokens[kind] = token; }

std::vector<CaptureSource> PortalCaptureBackend::listSources(const std::vector<CaptureSourceKind>& kinds) {
  std::vector<CaptureSource> out;
  for (const auto kind : kinds)
    out.push_back(kind == CaptureSourceKind::Screen ? CaptureSource{monitorSourceId, "Screen", kind, {}}
                                                    : CaptureSource{windowSourceId, "Window", kind, {}});
  return out;
}

void PortalCaptureBackend::getDisplayMedia(const DisplayMediaConstraints& c, Callback<std::shared_ptr<MediaStream>> done) {
  using StreamResult = Result<std::shared_ptr<MediaStream>>;
  CaptureSourceKind kind;
  if (c.deviceId == monitorSourceId)
    kind = CaptureSourceKind::Screen;
  else if (c.deviceId == windowSourceId)
    kind = CaptureSourceKind::Window;
  else
    return internal::completeLater(std::move(done),
                                   StreamResult::failure("Unknown capture source id '" + c.deviceId + "'"));
  auto portal = std::make_shared<ScreenCastPortal>();
  const auto type = kind == CaptureSourceKind::Screen ? ScreenCastPortal::SourceType::monitor
                                                      : ScreenCastPortal::SourceType::window;
  std::weak_ptr<Impl> weakImpl = _impl;
  auto report = onRestoreToken;
  portal->start(type, _impl->tokens[kind], [portal, c, kind, weakImpl, report, done = std::move(done)](
                                               Result<ScreenCastPortal::Cast> r) mutable {
    if (!r.ok()) return done(StreamResult::failure(r.error));
    const ScreenCastPortal::Cast& cast = *r.value;
    auto remote = std::make_shared<Remote>(cast.pipeWireFd);
    if (auto impl = weakImpl.lock(); impl && !cast.restoreToken.isEmpty()) impl->tokens[kind] = cast.restoreToken;
    if (report && !cast.restoreToken.isEmpty()) report(kind, cast.restoreToken);
    const auto& stream = cast.streams.front();
    const CaptureSize size = fitCaptureSize(stream.size.width(), stream.size.height(), c.width, c.height);
    const std::string description =
        // A still screen sends nothing: PipeWire repeats the last picture every 100 ms
        // so the display's decoder never takes the stream for dead.
        "pipewiresrc fd=" + std::to_string(remote->fd) + " path=" + std::to_string(stream.nodeId) +
        // No videorate: on the stream's variable rate (0/1) GStreamer 1.22's videorate
        // aborts; the compositor sends only what changed, at most its refresh rate.
        " keepalive-time=100 do-timestamp=true ! videoscale ! videoconvert n-threads=" + std::to_string(std::clamp(g_get_num_processors(), 1u, 4u)) +
        " ! video/x-raw,format=I420,pixel-aspect-ratio=1/1,width=" + std::to_string(size.width) +
        ",height=" + std::to_string(size.height);
    auto video = std::make_shared<MediaStreamTrack>(
        "video", kind == CaptureSourceKind::Screen ? "screen:portal" : "window:portal",
        std::make_shared<internal::MediaSource>(
            [description, remote] { return internal::binFromDescription(description); }));
    video->keepAlive(remote);
    video->keepAlive(portal);
    // The desktop's own "Stop sharing" ends the session, and so the track.
    std::weak_ptr<MediaStreamTrack> weakTrack = video;
    portal->onClosed = [weakTrack] {
      if (auto track = weakTrack.lock()) track->markEnded();
    };
    done(StreamResult::success(std::make_shared<MediaStream>(std::vector<std::shared_ptr<MediaStreamTrack>>{video})));
  });
}

}  // namespace lumora::webrtc
