#include "webrtc/media_stream.h"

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
  QTimer::singleShot(0, [doomed = std::move(resources)] {});
}
}  // namespace

MediaStreamTrack::MediaStreamTrack(std::string kind, std::string label, SourceFactory factory)
    : _id(newId()), _kind(std::move(kind)), _label(std::move(label)), _factory(std::move(factory)) {}

MediaStreamTrack::~MediaStreamTrack() = default;

void MediaStreamTrack::setEnabled(bool enabled) {
  if (_enabled == enabled) return;
  _enabled = enabled;
  if (_enabledListener) _enabledListener(enabled);
}

void MediaStreamTrack::stop() {
  if (_ended) return;
  _ended = true;
  releaseLater(std::move(_resources));
  _resources.clear();
  if (auto listener = std::move(_stopListener)) listener();
}

void MediaStreamTrack::markEnded() {
  if (_ended) return;
  _ended = true;
  releaseLater(std::move(_resources));
  _resources.clear();
  if (auto listener = std::move(_stopListener)) listener();
  if (onEnded) onEnded();
}

MediaStream::MediaStream(std::vector<std::shared_ptr<MediaStreamTrack>> tracks) : _id(newId()), _tracks(std::move(tracks)) {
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
