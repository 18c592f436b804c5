#pragma once

// What a MediaStreamTrack plays: a factory of GStreamer source bins (raw audio or
// video on a "src" ghost pad). Called on the pipeline worker, so it must not
// touch Qt objects.

#include "webrtc/internal/gst_handles.h"

#include <functional>
#include <string>

namespace lumora::webrtc::internal {

class MediaSource {
 public:
  using Factory = std::function<GstRef<GstElement>()>;
  explicit MediaSource(Factory factory) : _factory(std::move(factory)) {}
  // A new source bin each call; throws WebRtcError when it cannot be made.
  GstRef<GstElement> make() const { return _factory(); }

 private:
  Factory _factory;
};

// A bin from a launch description, its unlinked src pad ghosted as "src".
GstRef<GstElement> binFromDescription(const std::string& description);

}  // namespace lumora::webrtc::internal
