// What arrives from the remote side: decoded tracks, and the answer settings that
// make a libwebrtc sender estimate bandwidth.

#include "webrtc/internal/glib_glue.h"
#include "webrtc/internal/thread_counts.h"
#include "webrtc/internal/peer_connection_impl.h"
#include "webrtc/internal/picture_allocator.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <array>
#include <optional>

namespace lumora::webrtc {

using namespace internal;

void RemoteTrack::Impl::deliver(VideoFrame frame) {
  pictured.store(true, std::memory_order_relaxed);
  std::lock_guard lock(mutex);
  pending = std::move(frame);
  if (posted) return;
  posted = true;
  postToQt([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    VideoFrame latest;
    {
      std::lock_guard lock(self->mutex);
      latest = std::exchange(self->pending, VideoFrame());
      self->posted = false;
    }
    if (self->owner && !self->connectionClosed && !latest.isNull())
      if (auto fn = self->owner->onFrame) fn(latest);
  });
}

RemoteTrack::RemoteTrack(std::shared_ptr<Impl> impl) : _impl(std::move(impl)) { _impl->owner = this; }
RemoteTrack::~RemoteTrack() { _impl->owner = nullptr; }
const std::string& RemoteTrack::kind() const { return _impl->kind; }
const std::string& RemoteTrack::id() const { return _impl->id; }
const std::string& RemoteTrack::streamId() const { return _impl->streamId; }

namespace internal {

namespace {

struct MappedFrame {
  SamplePtr sample;
  GstVideoFrame frame;
  ~MappedFrame() { gst_video_frame_unmap(&frame); }
};

std::optional<VideoFrame::Format> frameFormat(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_I420: return VideoFrame::Format::i420;
    case GST_VIDEO_FORMAT_NV12: return VideoFrame::Format::nv12;
    case GST_VIDEO_FORMAT_BGRx: return VideoFrame::Format::rgb32;
    default: return std::nullopt;
  }
}

// The decoded picture over the mapped buffer itself, in the decoder's own format:
// the Qt thread converts only what it shows, at the size it shows it.
GstFlowReturn onSample(GstAppSink* appsink, gpointer data) {
  SamplePtr sample(gst_app_sink_pull_sample(appsink));
  auto track = static_cast<std::weak_ptr<RemoteTrack::Impl>*>(data)->lock();
  if (!sample || !track) return GST_FLOW_OK;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return GST_FLOW_OK;
  const auto format = frameFormat(GST_VIDEO_INFO_FORMAT(&info));
  if (!format) return GST_FLOW_OK;
  auto mapped = std::make_unique<MappedFrame>();
  if (!gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample.get()), GST_MAP_READ))
    return GST_FLOW_OK;
  mapped->sample = std::move(sample);
  const GstVideoFrame& f = mapped->frame;
  std::array<VideoFrame::Plane, 3> planes{};
  for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&f) && i < planes.size(); ++i)
    planes[i] = {static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, i)),
                 GST_VIDEO_FRAME_PLANE_STRIDE(&f, i)};
  VideoFrame::Matrix matrix = VideoFrame::Matrix::bt601;
  if (info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709) matrix = VideoFrame::Matrix::bt709;
  if (info.colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT2020) matrix = VideoFrame::Matrix::bt2020;
  const bool fullRange = info.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  const QSize size(GST_VIDEO_FRAME_WIDTH(&f), GST_VIDEO_FRAME_HEIGHT(&f));
  std::shared_ptr<const MappedFrame> owner(mapped.release());
  track->deliver(VideoFrame(*format, size, planes, owner, matrix, fullRange));
  return GST_FLOW_OK;
}

// What lets the decoder hand over the very memory it decoded into: GstVideoMeta (a
// decoder whose pictures have padded rows copies each one into a tightly packed buffer
// otherwise; we read the rows through the meta), a pool offered from downstream
// (without one, avdec_* decodes into its own memory and copies every picture out),
// and memory whose copies share the picture (the decoder base class copies each
// picture it outputs while the decoder still holds it as a reference).
GstPadProbeReturn offerDecoderMemory(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
  if (!gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  if (gst_query_get_n_allocation_params(query) == 0) {
    GstRef<GstAllocator> allocator(newPictureAllocator());
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    gst_query_add_allocation_param(query, allocator.get(), &params);
  }
  GstCaps* caps = nullptr;
  gboolean needPool = FALSE;
  gst_query_parse_allocation(query, &caps, &needPool);
  GstVideoInfo videoInfo;
  if (gst_query_get_n_allocation_pools(query) == 0 && caps && gst_video_info_from_caps(&videoInfo, caps)) {
    GstRef<GstBufferPool> pool(gst_video_buffer_pool_new());
    // No upper limit: shown pictures are held on the Qt thread for as long as they show.
    gst_query_add_allocation_pool(query, pool.get(), static_cast<guint>(GST_VIDEO_INFO_SIZE(&videoInfo)), 0, 0);
  }
  return GST_PAD_PROBE_OK;
}

// Runs on a streaming thread when decodebin has found the stream's decoder.
void linkDecoded(GstElement* pipeline, GstPad* decoded, const std::weak_ptr<RemoteTrack::Impl>& track) {
  CapsPtr caps(gst_pad_query_caps(decoded, nullptr));
  const gchar* name =
      caps && !gst_caps_is_empty(caps.get()) ? gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)) : "";
  std::vector<GstRef<GstElement>> chain;
  if (g_str_has_prefix(name, "video/")) {
    // The formats the view converts itself pass through videoconvert untouched; only
    // others (e.g. 10-bit or 4:4:4) are converted here.
    chain.push_back(makeElement("videoconvert"));
    auto filter = makeElement("capsfilter");
    CapsPtr taken(gst_caps_from_string("video/x-raw,format={I420,NV12,BGRx}"));
    g_object_set(filter.get(), "caps", taken.get(), nullptr);
    chain.push_back(std::move(filter));
    auto sink = makeElement("appsink");
    GstRef<GstPad> appsinkPad(gst_element_get_static_pad(sink.get(), "sink"));
    gst_pad_add_probe(appsinkPad.get(), GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, offerDecoderMemory, nullptr, nullptr);
    g_object_set(sink.get(), "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, new std::weak_ptr<RemoteTrack::Impl>(track),
                               [](gpointer data) { delete static_cast<std::weak_ptr<RemoteTrack::Impl>*>(data); });
    chain.push_back(std::move(sink));
  } else {
    auto sink = makeElement("fakesink");
    g_object_set(sink.get(), "sync", FALSE, "async", FALSE, nullptr);
    chain.push_back(std::move(sink));
  }
  GstElement* previous = nullptr;
  for (auto& e : chain) {
    gst_bin_add(GST_BIN(pipeline), e.get());
    if (previous) gst_element_link(previous, e.get());
    previous = e.get();
  }
  GstRef<GstPad> sinkPad(gst_element_get_static_pad(chain.front().get(), "sink"));
  gst_pad_link(decoded, sinkPad.get());
  for (auto& e : chain) gst_element_sync_state_with_parent(e.get());
}

struct DecodeHook {
  GstElement* pipeline;  // outlives the decoder, which sits inside it
  std::weak_ptr<RemoteTrack::Impl> track;
};

// A video that starts without a keyframe cannot be decoded until the sender makes
// another one, and senders make one on request only (libwebrtc every few thousand
// pictures). An SFU that forwards a publisher's keyframe while the DTLS handshake
// towards us is still finishing loses it (ion-sfu writes it into a transport that is
// not ready, and from then on forwards only what depends on it). So, as libwebrtc's
// receivers do, media that has flowed for a moment without giving a picture makes us
// ask for a keyframe (an RTCP PLI, made by the RTP session from this upstream event),
// again and again until the first picture is decoded. ion-sfu passes on at most one
// PLI per half second per publisher; a request inside that window is lost.
constexpr gint64 keyframeWaitUs = 200 * 1000;
constexpr gint64 keyframeRequestIntervalUs = 600 * 1000;

struct KeyframeRequests {
  std::weak_ptr<RemoteTrack::Impl> track;
  gint64 firstMediaUs = 0;
  gint64 lastRequestUs = 0;
};

GstPadProbeReturn requestKeyframeUntilPictured(GstPad* pad, GstPadProbeInfo*, gpointer data) {
  auto* requests = static_cast<KeyframeRequests*>(data);
  auto track = requests->track.lock();
  if (!track || track->pictured.load(std::memory_order_relaxed)) return GST_PAD_PROBE_REMOVE;
  const gint64 now = g_get_monotonic_time();
  if (requests->firstMediaUs == 0) requests->firstMediaUs = now;
  if (now - requests->firstMediaUs < keyframeWaitUs) return GST_PAD_PROBE_OK;
  if (requests->lastRequestUs != 0 && now - requests->lastRequestUs < keyframeRequestIntervalUs)
    return GST_PAD_PROBE_OK;
  requests->lastRequestUs = now;
  gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
  return GST_PAD_PROBE_OK;
}

// Keyframe requests leave as PLI, never as FIR. The RTP session makes a FIR of a
// request for "all headers" (depayloaders ask so while they lack SPS/PPS) whenever the
// answer lists "ccm fir", and a pending FIR holds back every PLI. ion-sfu forwards a
// FIR to the publisher without rewriting the SSRC inside it, so the publisher ignores
// it and the join waits for a keyframe that never comes. libwebrtc's receivers send
// PLI only.
GstPadProbeReturn keyframeRequestsAsPli(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
  GstClockTime runningTime = GST_CLOCK_TIME_NONE;
  gboolean allHeaders = FALSE;
  guint count = 0;
  if (!gst_video_event_parse_upstream_force_key_unit(event, &runningTime, &allHeaders, &count) || !allHeaders)
    return GST_PAD_PROBE_OK;
  GST_PAD_PROBE_INFO_DATA(info) = gst_video_event_new_upstream_force_key_unit(runningTime, FALSE, count);
  gst_event_unref(event);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void linkReceivedPad(GstElement* pipeline, GstPad* pad, std::weak_ptr<PeerConnection::Impl> pc) {
  CapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  std::string kind = "video";
  if (caps && !gst_caps_is_empty(caps.get())) {
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "media");
    if (media) kind = media;
  }
  GCharPtr padName(gst_pad_get_name(pad));
  auto track = std::make_shared<RemoteTrack::Impl>(kind, padName.get(), "stream-" + std::string(padName.get()));
  auto queue = makeElement("queue");
  auto decode = makeElement("decodebin");
  // The decoders would start a thread per CPU; libav decodes a live stream by slices
  // only (frames in parallel would add a picture of delay each), and the display's
  // encoder codes a picture in a few slices at most.
  g_signal_connect(decode.get(), "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                     GstElementFactory* factory = gst_element_get_factory(element);
                     const gchar* name = factory ? GST_OBJECT_NAME(factory) : "";
                     if (g_str_has_prefix(name, "avdec_"))
                       g_object_set(element, "max-threads", gint(decoderThreads()), nullptr);
                     else if (g_str_equal(name, "vp8dec") || g_str_equal(name, "vp9dec"))
                       g_object_set(element, "threads", guint(decoderThreads()), nullptr);
                   }),
                   nullptr);
  gst_bin_add_many(GST_BIN(pipeline), queue.get(), decode.get(), nullptr);
  gst_element_link(queue.get(), decode.get());
  g_signal_connect_data(
      decode.get(), "pad-added", G_CALLBACK(+[](GstElement*, GstPad* decoded, gpointer data) {
        auto* hook = static_cast<DecodeHook*>(data);
        linkDecoded(hook->pipeline, decoded, hook->track);
      }),
      new DecodeHook{pipeline, track}, [](gpointer data, GClosure*) { delete static_cast<DecodeHook*>(data); },
      GConnectFlags(0));
  if (kind == "video") {
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      requestKeyframeUntilPictured, new KeyframeRequests{track},
                      [](gpointer data) { delete static_cast<KeyframeRequests*>(data); });
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, keyframeRequestsAsPli, nullptr, nullptr);
  }
  GstRef<GstPad> queueSink(gst_element_get_static_pad(queue.get(), "sink"));
  gst_pad_link(pad, queueSink.get());
  gst_element_sync_state_with_parent(decode.get());
  gst_element_sync_state_with_parent(queue.get());

  // The track's only strong reference travels to the Qt thread, where the public
  // object is made; streaming threads keep weak ones.
  postToQt([pc = std::move(pc), track = std::move(track)] {
    auto self = pc.lock();
    if (!self || self->closed) return;
    auto remote = std::make_shared<RemoteTrack>(track);
    self->remoteTracks.push_back(remote);
    self->notify(&PeerConnection::onTrack, remote);
  });
}

// A libwebrtc sender estimates bandwidth only from transport-wide congestion
// control feedback; without that header extension in our answer it never leaves
// its start rate (~0.3 Mb/s, 320x180). webrtcbin answers with what the
// transceiver's preferences allow, so the preferences get the offer's own codecs
// plus its transport-wide-cc extension.
void prepareReceivingTransceiver(GstWebRTCRTPTransceiver* transceiver, RemoteOffer& remoteOffer) {
  std::string offer;
  {
    std::lock_guard lock(remoteOffer.mutex);
    offer = remoteOffer.sdp;
  }
  if (offer.empty()) return;
  guint mline = G_MAXUINT;
  g_object_get(transceiver, "mlineindex", &mline, nullptr);
  GstSDPMessage* raw = nullptr;
  if (mline == G_MAXUINT || gst_sdp_message_new_from_text(offer.c_str(), &raw) != GST_SDP_OK) return;
  SdpMessagePtr sdp(raw);
  if (mline >= gst_sdp_message_medias_len(sdp.get())) return;
  const GstSDPMedia* media = gst_sdp_message_get_media(sdp.get(), mline);
  if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0) return;
  int extmapId = -1;
  std::string extmapUri;
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
    if (g_strcmp0(a->key, "extmap") != 0 || !a->value) continue;
    const std::string value = a->value;
    if (value.find("transport-wide-cc-extensions-01") == std::string::npos) continue;
    extmapId = std::atoi(value.c_str());
    extmapUri = value.substr(value.find(' ') + 1);
  }
  if (extmapId <= 0) return;
  CapsPtr caps(gst_caps_new_empty());
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const int pt = std::atoi(gst_sdp_media_get_format(media, i));
    CapsPtr one(gst_sdp_media_get_caps_from_media(media, pt));
    if (!one || gst_caps_is_empty(one.get())) continue;
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(one.get(), 0));
    gst_structure_set_name(s, "application/x-rtp");
    gst_structure_set(s, "media", G_TYPE_STRING, "video", ("extmap-" + std::to_string(extmapId)).c_str(), G_TYPE_STRING,
                      extmapUri.c_str(), "rtcp-fb-transport-cc", G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_caps_append_structure(caps.get(), s);
  }
  if (!gst_caps_is_empty(caps.get())) g_object_set(transceiver, "codec-preferences", caps.get(), nullptr);
}

void tuneRtcp(GstElement* pipeline) {
  // Each feedback packet is an RTCP packet of its own, encrypted (a new cipher context
  // each, with libsrtp's NSS back end) and sent on the RTCP thread; after every picture
  // that was more than half of that thread's work. A libwebrtc sender estimates as well
  // from feedback every 100 ms, its own receivers' default.
  // Regular reports every second, as libwebrtc sends them for video, not every five:
  // feedback that may not go early (a keyframe request shortly after a NACK did) waits
  // for the next regular report.
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                     GstElementFactory* factory = gst_element_get_factory(element);
                     if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "rtpsession") != 0) return;
                     g_object_set(element, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
                     GObject* raw = nullptr;
                     g_object_get(element, "internal-session", &raw, nullptr);
                     GObjectRef<GObject> session(raw);
                     if (session && g_object_class_find_property(G_OBJECT_GET_CLASS(session.get()),
                                                                 "twcc-feedback-interval"))
                       g_object_set(session.get(), "twcc-feedback-interval", GstClockTime(100 * GST_MSECOND),
                                    nullptr);
                   }),
                   nullptr);
}

void countReceivedDatagrams(GstElement* pipeline, std::shared_ptr<std::atomic<std::uint64_t>> counter) {
  // Every datagram of the peer's passes a nicesrc (ICE's own checks stay inside
  // libnice): RTP, the RTCP of a sender that has nothing to send, DTLS and SCTP.
  using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
  g_signal_connect_data(
      pipeline, "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer data) {
        GstElementFactory* factory = gst_element_get_factory(element);
        if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0) return;
        GstRef<GstPad> src(gst_element_get_static_pad(element, "src"));
        if (!src) return;
        gst_pad_add_probe(
            src.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            +[](GstPad*, GstPadProbeInfo* info, gpointer user) {
              const auto n = GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST
                                 ? gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                                 : 1u;
              static_cast<Counter*>(user)->get()->fetch_add(n, std::memory_order_relaxed);
              return GST_PAD_PROBE_OK;
            },
            new Counter(*static_cast<Counter*>(data)), [](gpointer user) { delete static_cast<Counter*>(user); });
      }),
      new Counter(std::move(counter)), [](gpointer data, GClosure*) { delete static_cast<Counter*>(data); },
      GConnectFlags(0));
}

}  // namespace internal
}  // namespace lumora::webrtc
