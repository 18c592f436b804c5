#include "webrtc/internal/system_audio.h"

#include "webrtc/internal/media_source.h"
#include "webrtc/internal/qt_thread.h"

#include <gst/gst.h>

#include <thread>

namespace lumora::webrtc::internal {

std::shared_ptr<MediaStreamTrack> systemAudioTrack(const std::string& sourceDescription) {
  const std::string description =
      sourceDescription + " ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2";
  return std::make_shared<MediaStreamTrack>(
      "audio", "System audio",
      std::make_shared<MediaSource>([description] { return binFromDescription(description); }));
}

void completeWhenAudioOpens(const std::string& sourceDescription, std::shared_ptr<MediaStream> stream,
                            Callback<std::shared_ptr<MediaStream>> done) {
  using StreamResult = Result<std::shared_ptr<MediaStream>>;
  std::thread([description = sourceDescription, stream = std::move(stream), done = std::move(done)]() mutable {
    std::string error;
    try {
      auto probe = binFromDescription(description);
      const auto result = gst_element_set_state(probe.get(), GST_STATE_READY);
      gst_element_set_state(probe.get(), GST_STATE_NULL);
      if (result == GST_STATE_CHANGE_FAILURE)
        error = "System audio capture is unavailable: no PulseAudio/PipeWire sound server with a default output";
    } catch (const std::exception& e) {
      error = std::string("System audio capture is unavailable: ") + e.what();
    }
    postToQt([stream = std::move(stream), done = std::move(done), error]() mutable {
      if (error.empty()) return done(StreamResult::success(std::move(stream)));
      stream->dispose();
      done(StreamResult::failure(error));
    });
  }).detach();
}

}  // namespace lumora::webrtc::internal
