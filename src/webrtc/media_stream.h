#pragma once

// Local media: a track is a recipe for a capture source that a sender plays into
// its peer connection; the recipe itself stays inside the adaptor.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::webrtc {

namespace internal {
class MediaSource;
}

class MediaStreamTrack {
 public:
  MediaStreamTrack(std::string kind, std::string label, std::shared_ptr<const internal::MediaSource> source);
  ~MediaStreamTrack();
  MediaStreamTrack(const MediaStreamTrack&) = delete;
  MediaStreamTrack& operator=(const MediaStreamTrack&) = delete;

  // A live track from a GStreamer launch description of a raw source, e.g.
  // "videotestsrc is-live=true ! video/x-raw,width=320,height=180" (tools and tests).
  static std::shared_ptr<MediaStreamTrack> fromDescription(std::string kind, std::string label,
                                                           std::string description);

  const std::string& id() const { return _id; }
  const std::string& kind() const { return _kind; }  // "audio" or "video"
  const std::string& label() const { return _label; }
  bool enabled() const { return _enabled; }
  // A disabled track keeps its place but its buffers are dropped before encoding.
  void setEnabled(bool enabled);
  bool ended() const { return _ended; }

  // Ends the track by the owner's will: the capture stops, no onEnded.
  void stop();

  // Raised once when the source itself ends (window closed, device gone).
  std::function<void()> onEnded;

  // Adaptor internals -----------------------------------------------------------
  const std::shared_ptr<const internal::MediaSource>& source() const { return _source; }
  // The source reports its end (called on the Qt thread).
  void markEnded();
  // The sender that currently plays this track; told when the track stops.
  void setStopListener(std::function<void()> listener) { _stopListener = std::move(listener); }
  void setEnabledListener(std::function<void(bool)> listener) { _enabledListener = std::move(listener); }
  // Extra resources that live as long as the track (window watchers...).
  void keepAlive(std::shared_ptr<void> resource) { _resources.push_back(std::move(resource)); }

 private:
  void end();

  std::string _id;
  std::string _kind;
  std::string _label;
  std::shared_ptr<const internal::MediaSource> _source;
  bool _enabled = true;
  bool _ended = false;
  std::function<void()> _stopListener;
  std::function<void(bool)> _enabledListener;
  std::vector<std::shared_ptr<void>> _resources;
};

class MediaStream {
 public:
  explicit MediaStream(std::vector<std::shared_ptr<MediaStreamTrack>> tracks);
  const std::string& id() const { return _id; }
  // Audio tracks come before video tracks.
  const std::vector<std::shared_ptr<MediaStreamTrack>>& getTracks() const { return _tracks; }
  std::vector<std::shared_ptr<MediaStreamTrack>> getVideoTracks() const;
  std::vector<std::shared_ptr<MediaStreamTrack>> getAudioTracks() const;
  // Releases the capture: stops every track.
  void dispose();

 private:
  std::string _id;
  std::vector<std::shared_ptr<MediaStreamTrack>> _tracks;
};

}  // namespace lumora::webrtc
