#pragma once

// The system sound that goes with a captured screen: the monitor of the default output
// of PulseAudio (or PipeWire's PulseAudio server), whichever desktop captures the picture.

#include "webrtc/media_stream.h"
#include "webrtc/types.h"

#include <memory>
#include <string>

namespace lumora::webrtc::internal {

inline constexpr const char* defaultSystemAudioSource = "pulsesrc device=@DEFAULT_MONITOR@";

// A track playing `sourceDescription` as 48 kHz stereo.
std::shared_ptr<MediaStreamTrack> systemAudioTrack(const std::string& sourceDescription);

// Completes `done` with `stream` once the sound source has been opened once, or, when
// there is no sound server to take it from, disposes of the stream and fails with a
// clear text; a later pipeline error would say nothing to the user. Opening may wait
// for the sound server, so it is tried off the Qt thread; `done` runs on the Qt thread.
void completeWhenAudioOpens(const std::string& sourceDescription, std::shared_ptr<MediaStream> stream,
                            Callback<std::shared_ptr<MediaStream>> done);

}  // namespace lumora::webrtc::internal
