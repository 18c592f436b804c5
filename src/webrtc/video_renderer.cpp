#include "webrtc/video_renderer.h"

namespace lumora::webrtc {

VideoRenderer::~VideoRenderer() { setSrcObject(nullptr); }

void VideoRenderer::setSrcObject(std::shared_ptr<RemoteTrack> track) {
  if (_track) _track->onFrame = nullptr;
  _track = std::move(track);
  _frame = VideoFrame();
  if (!_track) return;
  _track->onFrame = [this](const VideoFrame& frame) {
    const QSize previous = _frame.size();
    _frame = frame;
    ++_framesShown;
    if (onFrame) onFrame(_frame);
    if (_frame.size() != previous && onResize) onResize(_frame.size());
  };
}

}  // namespace lumora::webrtc
