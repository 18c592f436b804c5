// Sending: the encoder chain of each sender and the capture source feeding it. The
// pipeline changes run on the connection's worker, in the order they were asked for.

#include "webrtc/internal/codecs.h"
#include "webrtc/internal/glib_glue.h"
#include "webrtc/internal/peer_connection_impl.h"
#include "webrtc/internal/send_path.h"
#include "webrtc/internal/thread_counts.h"

#include <QDebug>

#include <cstdlib>
#include <cstring>

namespace lumora::webrtc {

using namespace internal;

namespace {

// x264's speed preset; LUMORA_X264_PRESET picks another one, for measuring.
const char* x264Preset() {
  static const char* const known[] = {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium"};
  if (const char* wanted = std::getenv("LUMORA_X264_PRESET"))
    for (const char* name : known)
      if (std::strcmp(wanted, name) == 0) return name;
  return "veryfast";
}

// The elements of a chain the send path steers; null where the codec has none.
struct ChainParts {
  GstElement* encoder = nullptr;    // its output counts as an encoded frame
  GstElement* rate = nullptr;       // videorate: the frame rate under pressure
  GstElement* scaleCaps = nullptr;  // capsfilter after videoscale: the size under pressure
  GstElement* payloader = nullptr;
  GstElement* pacer = nullptr;
};

// The encoder elements for one codec, in link order.
std::vector<GstRef<GstElement>> encoderChain(const std::string& codec, int payloadType, int bitrateKbps,
                                             ChainParts& parts) {
  GstElement*& encoder = parts.encoder;
  std::vector<GstRef<GstElement>> chain;
  auto add = [&chain](const char* factory) -> GstElement* {
    auto e = makeElement(factory);
    if (!e) throw WebRtcError(std::string("GStreamer element missing: ") + factory);
    chain.push_back(std::move(e));
    return chain.back().get();
  };
  add("valve");
  GstElement* queue = add("queue");
  // A slow encoder drops pictures instead of adding delay.
  g_object_set(queue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
  gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
  const bool video = codec == "H264" || codec == "VP8" || codec == "VP9";
  if (video) {
    // Pass-through until the degradation preference asks for less.
    parts.rate = add("videorate");
    g_object_set(parts.rate, "drop-only", TRUE, nullptr);
    add("videoscale");
    parts.scaleCaps = add("capsfilter");
  }
  if (codec == "H264") {
    encoder = add("x264enc");
    // veryfast, not superfast: at the ~0.7 Mb/s a browser spends on a moving 1080p
    // screen the display decodes mean QP 23-24 with it at any core count, and 31-46
    // with superfast, whose rate control sometimes sat at QP 51 for a whole share;
    // it costs ~15 % more CPU. ultrafast is coarser still. zerolatency: no frame
    // reordering or look-ahead delay.
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", x264Preset());
    // Subpixel refinement 3 (veryfast's is 2): SATD rather than SAD decides each block.
    // At 0.4-0.5 Mb/s veryfast's rate control sank to QP 50-51 for a whole share and
    // stayed there (a coarse reference predicts the moving text badly, which keeps it
    // coarse); with 3 it settles at QP 37 at 0.4 Mb/s, for ~4 % more CPU. At 0.7 Mb/s
    // both give QP 23. LUMORA_X264_OPTIONS ("key=value:...") adds options, for measuring.
    std::string options = "subme=3";
    if (const char* more = std::getenv("LUMORA_X264_OPTIONS")) options = options + ":" + more;
    g_object_set(encoder, "option-string", options.c_str(), nullptr);
    // No periodic keyframe: on a screen each one is many times a normal picture
    // and froze the display on slow links; the display asks when it needs one.
    // A short VBV buffer keeps any one picture to a fraction of a second's bytes
    // (a keyframe after a cut to 1 Mb/s: ~10 KB at 150 ms, 15-26 KB at 300). x264's
    // rate control remembers a few buffer lengths, so it also follows a raised
    // bitrate sooner: at 300 ms it took 5 s to get back to full rate.
    g_object_set(encoder, "key-int-max", guint(1u << 30), "bitrate", guint(bitrateKbps), "vbv-buf-capacity", 150u,
                 nullptr);
    // x264's own count (1.5 per CPU) codes every slice apart: chosen for the work instead.
    g_object_set(encoder, "threads", encoderThreads(), nullptr);
    GstElement* profile = add("capsfilter");
    CapsPtr caps(gst_caps_from_string("video/x-h264,profile=constrained-baseline"));
    g_object_set(profile, "caps", caps.get(), nullptr);
    GstElement* pay = add("rtph264pay");
    g_object_set(pay, "config-interval", -1, "pt", guint(payloadType), "mtu", 1200u, nullptr);
    gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
    parts.payloader = pay;
  } else if (codec == "VP8" || codec == "VP9") {
    const bool vp8 = codec == "VP8";
    encoder = add(vp8 ? "vp8enc" : "vp9enc");
    g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "threads", gint(encoderThreads()), "target-bitrate",
                 gint(bitrateKbps * 1000), "lag-in-frames", 0, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "keyframe-mode", "disabled");
    gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
    if (vp8)
      gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "partitions");
    else
      g_object_set(encoder, "row-mt", TRUE, nullptr);
    GstElement* pay = add(vp8 ? "rtpvp8pay" : "rtpvp9pay");
    g_object_set(pay, "pt", guint(payloadType), "mtu", 1200u, nullptr);
    gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
    parts.payloader = pay;
  } else if (codec == "OPUS") {
    encoder = add("opusenc");
    GstElement* pay = add("rtpopuspay");
    g_object_set(pay, "pt", guint(payloadType), nullptr);
  } else if (codec == "PCMU") {
    add("audioconvert");
    add("audioresample");
    GstElement* caps = add("capsfilter");
    CapsPtr c(gst_caps_from_string("audio/x-raw,rate=8000,channels=1"));
    g_object_set(caps, "caps", c.get(), nullptr);
    encoder = add("mulawenc");
    GstElement* pay = add("rtppcmupay");
    g_object_set(pay, "pt", guint(payloadType), nullptr);
  } else {
    throw WebRtcError("No encoder for the negotiated codec " + codec);
  }
  if (parts.payloader) {
    addTransportCcExtension(parts.payloader);
    // Holds packets for the pacer; what waits too long is dropped by it, this
    // bound only catches a stalled network thread.
    parts.pacer = add("queue");
    g_object_set(parts.pacer, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", 2 * GST_SECOND, nullptr);
    gst_util_set_object_arg(G_OBJECT(parts.pacer), "leaky", "downstream");
  }
  return chain;
}

}  // namespace

// ---- worker side ---------------------------------------------------------------

void RtpSender::Impl::attachSource(GstElement* pipeline, std::shared_ptr<const MediaSource> source, bool enabled) {
  GstRef<GstElement> encodeInput;
  {
    std::lock_guard lock(mutex);
    if (!source || !encodeBin || sourceBin) return;
    encodeInput = gstRef(encodeBin.get());
  }
  GstRef<GstElement> bin;
  try {
    bin = source->make();
  } catch (const std::exception& e) {
    qWarning().noquote() << "Cannot start the capture:" << e.what();
    return;
  }
  if (!bin) return;
  gst_bin_add(GST_BIN(pipeline), bin.get());
  if (!gst_element_link(bin.get(), encodeInput.get())) qWarning() << "Cannot link the capture to its encoder";
  {
    std::lock_guard lock(mutex);
    if (valve) g_object_set(valve.get(), "drop", !enabled, nullptr);
    sourceBin = gstRef(bin.get());
  }
  gst_element_sync_state_with_parent(bin.get());
}

void RtpSender::Impl::detachSource(GstElement* pipeline, bool flush) {
  GstRef<GstElement> bin, encodeInput;
  {
    std::lock_guard lock(mutex);
    bin = std::move(sourceBin);
    if (encodeBin) encodeInput = gstRef(encodeBin.get());
  }
  if (!bin) return;
  // webrtcbin holds media back until DTLS is up, and forever when ICE fails: the
  // capture thread can then hang in a serialized query on our queue, and stopping
  // the capture would wait for it. A flush through the encoder frees both threads;
  // nothing flows on such a connection, so nothing is lost by it.
  GstRef<GstPad> encoderSink(encodeInput ? gst_element_get_static_pad(encodeInput.get(), "sink") : nullptr);
  flush = flush && encoderSink;
  if (flush) gst_pad_send_event(encoderSink.get(), gst_event_new_flush_start());
  gst_element_set_state(bin.get(), GST_STATE_NULL);
  if (encodeInput) gst_element_unlink(bin.get(), encodeInput.get());
  gst_bin_remove(GST_BIN(pipeline), bin.get());
  if (flush) gst_pad_send_event(encoderSink.get(), gst_event_new_flush_stop(FALSE));
}

void RtpSender::Impl::buildEncoder(GstElement* pipeline, const std::string& codecName, int pt, int kbps) {
  GstRef<GstElement> old;
  {
    std::lock_guard lock(mutex);
    old = std::move(encodeBin);
    encoder.reset();
    valve.reset();
  }
  if (old) {
    gst_element_set_state(old.get(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), old.get());
  }
  ChainParts parts;
  std::vector<GstRef<GstElement>> chain;
  try {
    chain = encoderChain(codecName, pt, kbps, parts);
  } catch (const std::exception& e) {
    qWarning().noquote() << e.what();
    return;
  }
  GstRef<GstElement> bin = makeElement("bin");
  GstElement* previous = nullptr;
  for (auto& e : chain) {
    gst_bin_add(GST_BIN(bin.get()), e.get());
    if (previous) gst_element_link(previous, e.get());
    previous = e.get();
  }
  GstRef<GstPad> first(gst_element_get_static_pad(chain.front().get(), "sink"));
  GstRef<GstPad> last(gst_element_get_static_pad(chain.back().get(), "src"));
  gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", first.get()));
  GstPad* src = gst_ghost_pad_new("src", last.get());
  gst_element_add_pad(bin.get(), src);

  GstElement* encoderElement = parts.encoder;
  if (parts.payloader && (codecName == "H264" || codecName == "VP8" || codecName == "VP9"))
    installPlayoutDelay(parts.payloader, playoutDelayId);
  if (control && parts.pacer) {
    installPacer(parts.payloader, parts.pacer, control);
    installKeyframeGate(encoderElement, control);
    control->setEffects(sendEffects(encoderElement, parts.rate, parts.scaleCaps));
  }
  const auto count = [](GstPad*, GstPadProbeInfo*, gpointer data) {
    ++*static_cast<std::atomic<unsigned long>*>(data);
    return GST_PAD_PROBE_OK;
  };
  GstRef<GstPad> encoderSrc(gst_element_get_static_pad(encoderElement, "src"));
  gst_pad_add_probe(encoderSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, count, &framesEncoded, nullptr);
  GstRef<GstPad> valveSrc(gst_element_get_static_pad(chain.front().get(), "src"));
  gst_pad_add_probe(valveSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, count, &framesCaptured, nullptr);

  gst_bin_add(GST_BIN(pipeline), bin.get());
  if (gst_pad_link(src, sinkPad.get()) != GST_PAD_LINK_OK) qWarning() << "Cannot link the encoder to webrtcbin";
  {
    std::lock_guard lock(mutex);
    encodeBin = gstRef(bin.get());
    encoder = gstRef(encoderElement);
    valve = gstRef(chain.front().get());
  }
  gst_element_sync_state_with_parent(bin.get());
}

void RtpSender::Impl::releaseElements() {
  if (control) control->setEffects({});
  std::lock_guard lock(mutex);
  sourceBin.reset();
  encodeBin.reset();
  encoder.reset();
  valve.reset();
}

// ---- Qt side -------------------------------------------------------------------

void RtpSender::Impl::setTrack(std::shared_ptr<MediaStreamTrack> next) {
  if (track) {
    track->setStopListener({});
    track->setEnabledListener({});
  }
  track = std::move(next);
  auto owner = pc.lock();
  if (!owner || owner->closed) return;
  const bool flush = owner->connectionState != PeerConnectionState::Connected;
  std::shared_ptr<const MediaSource> source = track && !track->ended() ? track->source() : nullptr;
  const bool enabled = track ? track->enabled() : true;
  // Both steps hold the sender through their lambdas: a sender dropped by its owner
  // still has its elements taken out of the pipeline in order.
  owner->onWorker([this, flush](PeerConnection::Impl& pcImpl) { detachSource(pcImpl.pipeline.get(), flush); });
  if (source)
    owner->onWorker([this, source, enabled](PeerConnection::Impl& pcImpl) {
      attachSource(pcImpl.pipeline.get(), source, enabled);
    });
  if (!track) return;
  std::weak_ptr<PeerConnection::Impl> weakPc = pc;
  track->setStopListener([this, weakPc] {
    auto owner = weakPc.lock();
    if (!owner || owner->closed) return;
    const bool flush = owner->connectionState != PeerConnectionState::Connected;
    owner->onWorker([this, flush](PeerConnection::Impl& pcImpl) { detachSource(pcImpl.pipeline.get(), flush); });
  });
  track->setEnabledListener([this](bool on) {
    std::lock_guard lock(mutex);
    if (valve) g_object_set(valve.get(), "drop", !on, nullptr);
  });
}

void RtpSender::Impl::applyParameters() {
  if (!control) return;
  // The estimate moves the encoder between the limits; maxBitrate lowers the ceiling.
  const auto& encodings = parameters.encodings;
  control->setMaxBitrate(!encodings.empty() && encodings[0].maxBitrate
                             ? std::min(*encodings[0].maxBitrate, maxBitrateBps)
                             : maxBitrateBps);
  control->setDegradationPreference(parameters.degradationPreference.value_or(DegradationPreference::Disabled));
}

RtpSender::RtpSender(std::shared_ptr<Impl> impl) : _impl(std::move(impl)) {}

RtpSender::~RtpSender() {
  if (_impl->track) {
    _impl->track->setStopListener({});
    _impl->track->setEnabledListener({});
  }
}

std::shared_ptr<MediaStreamTrack> RtpSender::track() const { return _impl->track; }
const std::string& RtpSender::kind() const { return _impl->kind; }
RtpParameters RtpSender::getParameters() const { return _impl->parameters; }
unsigned long RtpSender::framesEncoded() const { return _impl->framesEncoded.load(); }
unsigned long RtpSender::framesCaptured() const { return _impl->framesCaptured.load(); }
std::string RtpSender::negotiatedCodec() const { return _impl->codec; }

std::pair<int, int> RtpSender::encodedFrameSize() const {
  GstRef<GstPad> pad;
  {
    std::lock_guard lock(_impl->mutex);
    if (!_impl->encoder) return {0, 0};
    pad.reset(gst_element_get_static_pad(_impl->encoder.get(), "sink"));
  }
  CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
  if (!caps || gst_caps_is_empty(caps.get())) return {0, 0};
  const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
  int w = 0, h = 0;
  gst_structure_get_int(s, "width", &w);
  gst_structure_get_int(s, "height", &h);
  return {w, h};
}

void RtpSender::setParameters(const RtpParameters& parameters, Callback<Done> done) {
  auto owner = _impl->pc.lock();
  if (!owner || owner->closed) return completeLater(std::move(done), VoidResult::failure(closedErrorText));
  _impl->parameters = parameters;
  if (_impl->parameters.encodings.empty()) _impl->parameters.encodings.push_back({});
  _impl->applyParameters();
  completeLater(owner->pending.add(std::move(done)), VoidResult::success({}));
}

void RtpSender::replaceTrack(std::shared_ptr<MediaStreamTrack> track, Callback<Done> done) {
  auto owner = _impl->pc.lock();
  if (!owner || owner->closed) return completeLater(std::move(done), VoidResult::failure(closedErrorText));
  if (track && track->kind() != _impl->kind)
    return completeLater(std::move(done), VoidResult::failure("Track kind does not match the sender"));
  _impl->setTrack(std::move(track));
  // Completes once the worker has swapped the sources.
  owner->onWorker([finish = owner->pending.add(std::move(done))](PeerConnection::Impl&) {
    postToQt([finish] { finish(VoidResult::success({})); });
  });
}

// ---- RtpTransceiver -------------------------------------------------------------

int RtpTransceiver::Impl::mlineIndex() const {
  guint index = G_MAXUINT;
  g_object_get(native.get(), "mlineindex", &index, nullptr);
  return index == G_MAXUINT ? -1 : int(index);
}

RtpTransceiver::RtpTransceiver(std::shared_ptr<Impl> impl) : _impl(std::move(impl)) {}
RtpTransceiver::~RtpTransceiver() = default;
std::string RtpTransceiver::kind() const { return _impl->kind; }
std::shared_ptr<RtpSender> RtpTransceiver::sender() const { return _impl->sender; }
std::vector<RtpCodecCapability> RtpTransceiver::codecPreferences() const { return _impl->preferences; }

std::string RtpTransceiver::mid() const {
  gchar* mid = nullptr;
  g_object_get(_impl->native.get(), "mid", &mid, nullptr);
  return takeString(mid);
}

TransceiverDirection RtpTransceiver::direction() const {
  switch (enumProperty<GstWebRTCRTPTransceiverDirection>(_impl->native.get(), "direction")) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return TransceiverDirection::SendOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return TransceiverDirection::RecvOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE: return TransceiverDirection::Inactive;
    default: return TransceiverDirection::SendRecv;
  }
}

void RtpTransceiver::setCodecPreferences(const std::vector<RtpCodecCapability>& codecs, Callback<Done> done) {
  auto owner = _impl->pc.lock();
  if (!owner || owner->closed) return completeLater(std::move(done), VoidResult::failure(closedErrorText));
  auto finish = owner->pending.add(std::move(done));
  if (owner->options.refuseCodecPreferences)
    return completeLater(finish, VoidResult::failure("setCodecPreferences is not supported by this engine"));
  for (const auto& c : codecs) {
    if (mediaOf(c.mimeType) != _impl->kind || !findCodec(c.mimeType))
      return completeLater(finish,
                           VoidResult::failure("Codec " + c.mimeType + " is not among the sender capabilities"));
  }
  CapsPtr caps = preferenceCaps(codecs);
  g_object_set(_impl->native.get(), "codec-preferences", codecs.empty() ? nullptr : caps.get(), nullptr);
  _impl->preferences = codecs;
  completeLater(finish, VoidResult::success({}));
}

}  // namespace lumora::webrtc
