#pragma once

// Shows a remote video track: keeps the latest decoded picture (as the decoder left
// it, unconverted) and reports new pictures and size changes, all on the Qt thread.

#include "webrtc/peer_connection.h"
#include "webrtc/video_frame.h"

#include <QSize>

#include <cstdint>

#include <functional>
#include <memory>

namespace lumora::webrtc {

class VideoRenderer {
 public:
  VideoRenderer() = default;
  ~VideoRenderer();
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;

  // The track whose pictures are shown; nullptr detaches (the picture is cleared).
  void setSrcObject(std::shared_ptr<RemoteTrack> track);
  std::shared_ptr<RemoteTrack> srcObject() const { return _track; }

  // True once a picture has arrived since the source was set.
  bool hasFrame() const { return !_frame.isNull(); }
  const VideoFrame& frame() const { return _frame; }
  QSize videoSize() const { return _frame.size(); }
  // Pictures shown since this renderer was made, across sources.
  std::uint64_t framesShown() const { return _framesShown; }

  std::function<void(const VideoFrame&)> onFrame;
  // The picture's size changed (also for the first picture).
  std::function<void(QSize)> onResize;

 private:
  std::shared_ptr<RemoteTrack> _track;
  VideoFrame _frame;
  std::uint64_t _framesShown = 0;
};

}  // namespace lumora::webrtc
