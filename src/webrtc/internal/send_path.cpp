#include "webrtc/internal/send_path.h"

#include "webrtc/internal/glib_glue.h"

#include <gst/rtp/gstrtphdrext.h>
#include <gst/video/video.h>

#include <algorithm>
#include <mutex>

namespace lumora::webrtc::internal {

namespace {

using WeakControl = std::weak_ptr<SendControl>;

// Runs fn while the buffer is mapped, so the span must not be kept after fn returns. If mapping
// fails fn is not run, and the caller's own default stands.
template <typename Fn>
void withBytes(GstBuffer* buffer, Fn fn) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  fn(std::span<const uint8_t>(map.data, map.size));
  gst_buffer_unmap(buffer, &map);
}

// One per send_rtp_src pad, freed together with its probe. The flag keeps the signal handlers from
// being connected again with each packet.
struct SessionHook {
  WeakControl control;
  std::once_flag connected;
};

void connectSession(GstPad* pad, SessionHook& hook) {
  GstRef<GstElement> rtpbin(gst_pad_get_parent_element(pad));
  if (!rtpbin) return;
  GCharPtr name(gst_pad_get_name(pad));
  guint id = 0;
  // The pad's number is the session's number: send_rtp_src_3 asks rtpbin for session 3.
  if (sscanf(name.get(), "send_rtp_src_%u", &id) != 1) return;
  GObject* raw = nullptr;
  g_signal_emit_by_name(rtpbin.get(), "get-internal-session", id, &raw);
  GObjectRef<GObject> session(raw);
  // Returning here still completes the caller's call_once, so this pad does not try again.
  if (!session) return;
  connectHook(
      session.get(), "on-feedback-rtcp", hook.control,
      +[](GObject*, guint type, guint fbtype, guint, guint, GstBuffer* fci, gpointer data) {
        auto control = static_cast<Hook<WeakControl>*>(data)->data.lock();
        // Some feedback, such as a picture loss indication, carries no FCI; it is not reported
        // here.
        if (!control || !fci) return;
        withBytes(fci, [&](std::span<const uint8_t> bytes) {
          control->onFeedback(monotonicUs(), int(type), int(fbtype), bytes);
        });
      });
  connectHook(
      session.get(), "on-receiving-rtcp", hook.control, +[](GObject*, GstBuffer* buffer, gpointer data) {
        auto control = static_cast<Hook<WeakControl>*>(data)->data.lock();
        if (!control || !buffer) return;
        withBytes(buffer, [&](std::span<const uint8_t> bytes) { control->onRtcpReceived(monotonicUs(), bytes); });
      });
  connectHook(
      session.get(), "on-sending-rtcp", hook.control, +[](GObject*, GstBuffer* buffer, gboolean, gpointer data) {
        auto control = static_cast<Hook<WeakControl>*>(data)->data.lock();
        if (control && buffer)
          withBytes(buffer, [&](std::span<const uint8_t> bytes) { control->onRtcpSending(monotonicUs(), bytes); });
        // The result tells the session whether this packet must be spared from suppression. The
        // handler only reads it, so the choice stays with the session.
        return gboolean(FALSE);
      });
}

// One RTP packet leaving rtpbin; false: drop it.
bool leaving(SendControl& control, GstBuffer* buffer) {
  // Stays true when the buffer can't be mapped: the packet then goes out without the controller
  // seeing it.
  bool pass = true;
  withBytes(buffer, [&](std::span<const uint8_t> bytes) { pass = control.onPacketLeaving(monotonicUs(), bytes); });
  return pass;
}

GstPadProbeReturn onLeaving(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& hook = *static_cast<SessionHook*>(data);
  auto control = hook.control.lock();
  if (!control) return GST_PAD_PROBE_OK;
  // The session exists once packets flow through its pad; rtpbin's lock is not
  // held here, unlike in its pad-added handler.
  std::call_once(hook.connected, [&] { connectSession(pad, hook); });
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
    return leaving(*control, GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    // Making the list writable consumes the probe's reference and may return a copy, so the result
    // has to be stored back into info before the probe returns.
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    // The index moves on only past a packet that stays, because a removal slides the next one into
    // its place. With A, B, C and B refused, i is 0, 1, 1 and the loop ends at length 2.
    for (guint i = 0; i < gst_buffer_list_length(list);) {
      if (leaving(*control, gst_buffer_list_get(list, i)))
        ++i;
      else
        gst_buffer_list_remove(list, i, 1);
    }
    if (gst_buffer_list_length(list) == 0) return GST_PAD_PROBE_DROP;
  }
  return GST_PAD_PROBE_OK;
}

// Belongs to the probe on the queue's source pad. The queue supplies the clock and base time
// against which timestamps are aged.
struct PacerHook {
  WeakControl control;
  GstElement* queue;  // the pad's parent: lives as long as the probe
};

// Holds the queue's streaming thread until the packet may go. pace() answers with nothing to drop
// it, 0 to send it now, or the microseconds to wait, after which it is asked again with a higher
// age.
GstPadProbeReturn onPace(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto& hook = *static_cast<PacerHook*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  auto control = hook.control.lock();
  if (!control || !buffer) return GST_PAD_PROBE_OK;
  // Age is the time since the base time, less the timestamp: clock 105 s, base 100 s and PTS 4.97
  // s give 30000. It stays 0 without a PTS or a clock, or when the timestamp lies ahead.
  int64_t ageUs = 0;
  if (GST_BUFFER_PTS_IS_VALID(buffer)) {
    GstRef<GstClock> clock(gst_element_get_clock(hook.queue));
    if (clock) {
      const GstClockTime now = gst_clock_get_time(clock.get());
      const GstClockTime base = gst_element_get_base_time(hook.queue);
      // Clock times are unsigned, so both differences are checked before they are taken; otherwise
      // a negative one would wrap to a huge age.
      if (now >= base && now - base >= GST_BUFFER_PTS(buffer))
        ageUs = int64_t((now - base - GST_BUFFER_PTS(buffer)) / GST_USECOND);
    }
  }
  // One mapping serves the whole wait. The loop is left only by break, so the unmap after it is
  // reached on each path.
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  const std::span<const uint8_t> packet(map.data, map.size);
  GstPadProbeReturn verdict = GST_PAD_PROBE_OK;
  for (;;) {
    const auto wait = control->pace(monotonicUs(), packet, ageUs);
    if (!wait) verdict = GST_PAD_PROBE_DROP;
    if (!wait || *wait == 0) break;
    // Short naps: a flush (teardown, source change) must not wait for the budget.
    if (GST_PAD_IS_FLUSHING(pad)) {
      verdict = GST_PAD_PROBE_DROP;
      break;
    }
    g_usleep(gulong(std::min<int64_t>(*wait, 20'000)));
    // The nap's nominal length is added, so a packet also grows stale while it waits here.
    ageUs += std::min<int64_t>(*wait, 20'000);
  }
  gst_buffer_unmap(buffer, &map);
  return verdict;
}

// The payloader hands over a whole picture as one list; the pacer spaces packets.
GstPadProbeReturn splitLists(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
  if (!list) return GST_PAD_PROBE_OK;
  const guint n = gst_buffer_list_length(list);
  for (guint i = 0; i < n; ++i) {
    // The push takes over a reference, hence the extra one; the list keeps its own. This probe
    // listens for lists only, so the single buffers don't trigger it again.
    if (gst_pad_push(pad, gst_buffer_ref(gst_buffer_list_get(list, i))) != GST_FLOW_OK) break;
  }
  // The list must not go on as well, or its packets would be sent twice.
  return GST_PAD_PROBE_DROP;
}

GstPadProbeReturn onKeyframeRequest(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
  auto control = static_cast<WeakControl*>(data)->lock();
  if (!control) return GST_PAD_PROBE_OK;
  return control->allowKeyframeRequest(monotonicUs()) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// Only observes and never drops. A buffer without the delta flag is reported as a keyframe.
GstPadProbeReturn onEncoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  auto control = static_cast<WeakControl*>(data)->lock();
  if (control && buffer)
    control->onEncodedFrame(monotonicUs(), int(gst_buffer_get_size(buffer)),
                            !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
  return GST_PAD_PROBE_OK;
}

// A probe whose data is its own reference to the controller.
void addProbe(GstPad* pad, GstPadProbeType type, GstPadProbeCallback callback, WeakControl control) {
  gst_pad_add_probe(pad, type, callback, new WeakControl(std::move(control)),
                    [](gpointer p) { delete static_cast<WeakControl*>(p); });
}

}  // namespace

int64_t monotonicUs() { return g_get_monotonic_time(); }

void attachSendControl(GstElement* pipeline, GstElement* webrtc, WeakControl control) {
  // webrtcbin makes one retransmission sender per stream when it negotiates NACK;
  // its memory is what bounds how old a repaired packet can be.
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                     GstElementFactory* factory = gst_element_get_factory(element);
                     // The time limit is in milliseconds, so packets are kept for one second; a
                     // packet limit of 0 removes the bound by count.
                     if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtprtxsend") == 0)
                       g_object_set(element, "max-size-time", 1000u, "max-size-packets", 0u, nullptr);
                   }),
                   nullptr);
  GstElement* rtpbin = childMadeBy(webrtc, "rtpbin");
  if (!rtpbin) return;
  connectHook(
      rtpbin, "pad-added", std::move(control), +[](GstElement*, GstPad* pad, gpointer data) {
        GCharPtr name(gst_pad_get_name(pad));
        if (!g_str_has_prefix(name.get(), "send_rtp_src_")) return;
        // Each pad gets its own copy of the weak pointer and a fresh flag, since the signal's data
        // is used again for later pads.
        auto* hook = new SessionHook{static_cast<Hook<WeakControl>*>(data)->data, {}};
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onLeaving,
                          hook, [](gpointer p) { delete static_cast<SessionHook*>(p); });
      });
}

void addTransportCcExtension(GstElement* payloader) {
  GstRTPHeaderExtension* ext = gst_rtp_header_extension_create_from_uri(transportCcUri);
  if (!ext) return;
  // The receiver recognises the extension by this id, so it has to match the one negotiated in the
  // SDP.
  gst_rtp_header_extension_set_id(ext, transportCcExtensionId);
  g_signal_emit_by_name(payloader, "add-extension", ext);
  gst_object_unref(ext);
}

namespace {

using PlayoutDelayId = std::shared_ptr<std::atomic<int>>;

void writePlayoutDelay(GstBuffer* buffer, int extension) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) {
    // 12 bits of earliest and 12 of latest playout time, in 10 ms: both none.
    static const guint8 none[3] = {0, 0, 0};
    gst_rtp_buffer_add_extension_onebyte_header(&rtp, guint8(extension), none, sizeof none);
    gst_rtp_buffer_unmap(&rtp);
  }
}

GstPadProbeReturn addPlayoutDelay(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const int extension = static_cast<PlayoutDelayId*>(data)->get()->load(std::memory_order_relaxed);
  if (extension <= 0 || extension > 14) return GST_PAD_PROBE_OK;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    writePlayoutDelay(buffer, extension);
  } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      writePlayoutDelay(gst_buffer_list_get_writable(list, i), extension);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

void installPlayoutDelay(GstElement* payloader, std::shared_ptr<std::atomic<int>> id) {
  GstRef<GstPad> paySrc(gst_element_get_static_pad(payloader, "src"));
  gst_pad_add_probe(paySrc.get(),
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    addPlayoutDelay, new PlayoutDelayId(std::move(id)),
                    [](gpointer p) { delete static_cast<PlayoutDelayId*>(p); });
}

// Both probes are needed: onPace is installed for single buffers only, so a list reaching the
// queue's output would bypass it.
void installPacer(GstElement* payloader, GstElement* queue, WeakControl control) {
  GstRef<GstPad> paySrc(gst_element_get_static_pad(payloader, "src"));
  gst_pad_add_probe(paySrc.get(), GST_PAD_PROBE_TYPE_BUFFER_LIST, splitLists, nullptr, nullptr);
  GstRef<GstPad> queueSrc(gst_element_get_static_pad(queue, "src"));
  gst_pad_add_probe(queueSrc.get(), GST_PAD_PROBE_TYPE_BUFFER, onPace, new PacerHook{std::move(control), queue},
                    [](gpointer p) { delete static_cast<PacerHook*>(p); });
}

void installKeyframeGate(GstElement* encoder, WeakControl control) {
  GstRef<GstPad> src(gst_element_get_static_pad(encoder, "src"));
  // This call copies the pointer and the next one moves it away, so their order matters.
  addProbe(src.get(), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onKeyframeRequest, control);
  addProbe(src.get(), GST_PAD_PROBE_TYPE_BUFFER, onEncoded, std::move(control));
}

// The closures own references to the elements, which therefore live as long as the effects. The
// encoder must not be null.
SendControl::Effects sendEffects(GstElement* encoder, GstElement* rate, GstElement* scaleCaps) {
  using Shared = std::shared_ptr<GstElement>;
  auto share = [](GstElement* e) -> Shared {
    if (!e) return nullptr;
    gst_object_ref(e);
    return Shared(e, [](GstElement* p) { gst_object_unref(p); });
  };
  Shared enc = share(encoder), rateElement = share(rate), caps = share(scaleCaps);
  SendControl::Effects effects;
  effects.setEncoderBitrate = [enc](int bps) {
    const std::string factory = GST_OBJECT_NAME(gst_element_get_factory(enc.get()));
    // x264enc takes kilobits, the VP8 and VP9 encoders bits: 2500000 becomes 2500 for the first.
    // Other encoders keep their bitrate.
    if (factory == "x264enc")
      g_object_set(enc.get(), "bitrate", guint(std::max(bps / 1000, 1)), nullptr);
    else if (factory == "vp8enc" || factory == "vp9enc")
      g_object_set(enc.get(), "target-bitrate", gint(bps), nullptr);
  };
  // Zero or less lifts a limit. A maxHeight of 720 gives the range 16 to 720; a positive one must
  // be above 16, since a range needs its low end below its high end.
  effects.adapt = [rateElement, caps](const Adaptation& a) {
    if (rateElement)
      g_object_set(rateElement.get(), "max-rate", a.maxFrameRate > 0 ? a.maxFrameRate : G_MAXINT, nullptr);
    if (caps) {
      // A range, so that a capture smaller than the limit passes as it is.
      CapsPtr c(a.maxHeight > 0
                    ? gst_caps_new_simple("video/x-raw", "height", GST_TYPE_INT_RANGE, 16, a.maxHeight, nullptr)
                    : gst_caps_new_empty_simple("video/x-raw"));
      g_object_set(caps.get(), "caps", c.get(), nullptr);
    }
  };
  effects.requestKeyframe = [enc] {
    GstRef<GstPad> src(gst_element_get_static_pad(enc.get(), "src"));
    // The event enters at the pad that installKeyframeGate probes, so with the gate installed this
    // request also passes allowKeyframeRequest, on the calling thread.
    gst_pad_send_event(src.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  };
  return effects;
}

}  // namespace lumora::webrtc::internal
