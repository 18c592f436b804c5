#pragma once

// The GStreamer side of congestion control: where the send path's packets,
// RTCP and keyframe requests meet the SendControl. Each function installs probes
// or signal handlers that hold the controller weakly and run on GStreamer's
// streaming and RTCP threads; none of them touches Qt.

#include "webrtc/internal/gst_handles.h"
#include "webrtc/internal/send_control.h"

#include <atomic>
#include <memory>

namespace lumora::webrtc::internal {

// Hooks webrtcbin's RTP session: every RTP packet where it leaves rtpbin (send
// history, retransmission budget), the receiver's feedback and reports, our
// sender reports (round trip); caps every retransmission sender's memory.
void attachSendControl(GstElement* pipeline, GstElement* webrtc, std::weak_ptr<SendControl> control);

// Makes the payloader write the transport-wide sequence number extension.
void addTransportCcExtension(GstElement* payloader);
// Asks the receiver, on every packet once `id` is set, to show each picture as soon as
// it is decoded: a shared screen is drawn by a person waiting for it (the pointer, a
// touch sent back), and no smoothing is worth a frame of delay for it.
void installPlayoutDelay(GstElement* payloader, std::shared_ptr<std::atomic<int>> id);

// The pacer: packets leave `queue` at the controller's pace, one by one (the
// payloader's buffer lists are split before it), and stale ones are dropped.
void installPacer(GstElement* payloader, GstElement* queue, std::weak_ptr<SendControl> control);

// Keyframe requests reaching the encoder pass the controller's gate.
void installKeyframeGate(GstElement* encoder, std::weak_ptr<SendControl> control);

// The controller's effects on one encoder chain; `rate` (videorate) and
// `scaleCaps` (capsfilter after videoscale) may be null.
SendControl::Effects sendEffects(GstElement* encoder, GstElement* rate, GstElement* scaleCaps);

int64_t monotonicUs();

}  // namespace lumora::webrtc::internal
