#pragma once

// How many threads each media stage gets. GStreamer's elements default to one per CPU
// (or more): on a 16-core PC the encoder alone started 30 threads, each slice of a
// picture coded apart (coarser at the same bitrate), and every stage paid to wake and
// join threads it had no work for. A screen share at 1080p30 needs about two encoder
// threads and two converter threads; the counts below never exceed what the process
// may run on (its CPU affinity, read when a stage is built).

namespace lumora::webrtc::internal {

// CPUs this process may run on (its affinity mask), at least 1.
unsigned usableCpus();

// x264's threads (one slice each: zerolatency codes with sliced threads).
unsigned encoderThreads();
// videoconvert's n-threads for the capture's colour conversion.
unsigned converterThreads();
// The H.264 / VP8 / VP9 decoders of the receive path.
unsigned decoderThreads();

}  // namespace lumora::webrtc::internal
