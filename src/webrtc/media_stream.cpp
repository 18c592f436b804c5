/*
 * Keeps local capture tracks and groups them into streams, without running any capture itself. A
 * track made from a launch description holds a source with a function that builds the GStreamer
 * bin. Both ways to finish a track, stop() from the owner and markEnded() from the source, meet in
 * end(), and the shared ended flag lets only the first of them act. Listeners are called directly,
 * on the caller's thread.
 */
#include "webrtc/media_stream.h"

#include "webrtc/engine.h"
#include "webrtc/internal/media_source.h"
#include "webrtc/types.h"

#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace lumora::webrtc {

namespace {
std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// The resources may be what is reporting the end right now (a window watcher in
// its timer's signal): let them go once the current event is done.
void releaseLater(std::vector<std::shared_ptr<void>> resources) {
  if (resources.empty()) return;
  // The timer's function object owns the resources, so they are destroyed with it, after control
  // is back in the event loop.
  QTimer::singleShot(0, [doomed = std::move(resources)] {});
}
}  // namespace

namespace internal {
GstRef<GstElement> binFromDescription(const std::string& description) {
  GError* raw = nullptr;
  // The launch syntax takes caps only between two elements ("a ! video/x-raw" alone
  // is "no element video"): a pass-through element ends every description.
  const std::string full = description + " ! identity";
  // TRUE turns unlinked pads into ghost pads, without which the bin could not be linked from
  // outside.
  GstElement* bin = gst_parse_bin_from_description(full.c_str(), TRUE, &raw);
  ErrorPtr error(raw);
  if (!bin)
    throw WebRtcError("Cannot make the source '" + description + "': " + (error ? error->message : "unknown element"));
  // A new bin has a floating reference; sinking it makes this wrapper a real owner.
  return GstRef<GstElement>(GST_ELEMENT(gst_object_ref_sink(bin)));
}
}  // namespace internal

MediaStreamTrack::MediaStreamTrack(std::string kind, std::string label,
                                   std::shared_ptr<const internal::MediaSource> source)
    : _id(newId()), _kind(std::move(kind)), _label(std::move(label)), _source(std::move(source)) {}

MediaStreamTrack::~MediaStreamTrack() = default;

std::shared_ptr<MediaStreamTrack> MediaStreamTrack::fromDescription(std::string kind, std::string label,
                                                                    std::string description) {
  ensureEngineInitialized();
  auto source =
      std::make_shared<internal::MediaSource>([description] { return internal::binFromDescription(description); });
  return std::make_shared<MediaStreamTrack>(std::move(kind), std::move(label), std::move(source));
}

void MediaStreamTrack::setEnabled(bool enabled) {
  if (_enabled == enabled) return;
  _enabled = enabled;
  // Calls a copy, so the listener may replace or clear itself while it runs.
  if (auto listener = _enabledListener) listener(enabled);
}

void MediaStreamTrack::end() {
  // Set before any callback, so a listener that calls stop() again returns at once.
  _ended = true;
  releaseLater(std::move(_resources));
  _resources.clear();
  if (auto listener = std::move(_stopListener)) listener();
}

void MediaStreamTrack::stop() {
  if (_ended) return;
  end();
}

void MediaStreamTrack::markEnded() {
  if (_ended) return;
  end();
  if (auto ended = onEnded) ended();
}

MediaStream::MediaStream(std::vector<std::shared_ptr<MediaStreamTrack>> tracks)
    : _id(newId()), _tracks(std::move(tracks)) {
  // Stable, so tracks of one kind keep their order: video A, audio B, video C, audio D become B,
  // D, A, C.
  std::stable_sort(_tracks.begin(), _tracks.end(),
                   [](const auto& a, const auto& b) { return a->kind() == "audio" && b->kind() != "audio"; });
}

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::getVideoTracks() const {
  std::vector<std::shared_ptr<MediaStreamTrack>> out;
  for (const auto& t : _tracks)
    if (t->kind() == "video") out.push_back(t);
  return out;
}

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::getAudioTracks() const {
  std::vector<std::shared_ptr<MediaStreamTrack>> out;
  for (const auto& t : _tracks)
    if (t->kind() == "audio") out.push_back(t);
  return out;
}

void MediaStream::dispose() {
  for (const auto& t : _tracks) t->stop();
}

}  // namespace lumora::webrtc
