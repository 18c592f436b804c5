#pragma once

// Local media: a track is a recipe for a GStreamer source bin (raw audio or video
// on a "src" ghost pad) that a sender puts into its peer connection's pipeline.

#include "webrtc/gst_handles.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::webrtc {

class MediaStreamTrack {
 public:
  // Makes a new, floating-reference-free source bin each time it is called.
  using SourceFactory = std::function<GstRef<GstElement>()>;

  MediaStreamTrack(std::string kind, std::string label, SourceFactory factory);
  ~MediaStreamTrack();
  MediaStreamTrack(const MediaStreamTrack&) = delete;
  MediaStreamTrack& operator=(const MediaStreamTrack&) = delete;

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
  GstRef<GstElement> makeSource() const { return _factory(); }
  // The source reports its end (called on the Qt thread).
  void markEnded();
  // The sender that currently plays this track; told when the track stops.
  void setStopListener(std::function<void()> listener) { _stopListener = std::move(listener); }
  void setEnabledListener(std::function<void(bool)> listener) { _enabledListener = std::move(listener); }
  // Extra resources that live as long as the track (window watchers...).
  void keepAlive(std::shared_ptr<void> resource) { _resources.push_back(std::move(resource)); }

 private:
  std::string _id;
  std::string _kind;
  std::string _label;
  SourceFactory _factory;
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
