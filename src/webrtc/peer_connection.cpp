#include "webrtc/peer_connection.h"

#include "webrtc/engine.h"
#include "webrtc/internal/codecs.h"
#include "webrtc/internal/glib_glue.h"
#include "webrtc/internal/peer_connection_impl.h"
#include "webrtc/internal/send_path.h"
#include "webrtc/internal/stats.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <set>

namespace lumora::webrtc {

using namespace internal;

const char* toString(PeerConnectionState s) {
  switch (s) {
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
  }
  // Reached only by a value outside the enum. With no default label, a compiler can warn when a
  // new state has no case here.
  return "?";
}

const char* toString(IceConnectionState s) {
  switch (s) {
    case IceConnectionState::New: return "new";
    case IceConnectionState::Checking: return "checking";
    case IceConnectionState::Connected: return "connected";
    case IceConnectionState::Completed: return "completed";
    case IceConnectionState::Failed: return "failed";
    case IceConnectionState::Disconnected: return "disconnected";
    case IceConnectionState::Closed: return "closed";
  }
  return "?";
}

const char* toString(IceGatheringState s) {
  switch (s) {
    case IceGatheringState::New: return "new";
    case IceGatheringState::Gathering: return "gathering";
    case IceGatheringState::Complete: return "complete";
  }
  return "?";
}

const char* toString(DtlsTransportState s) {
  switch (s) {
    case DtlsTransportState::New: return "new";
    case DtlsTransportState::Connecting: return "connecting";
    case DtlsTransportState::Connected: return "connected";
    case DtlsTransportState::Closed: return "closed";
    case DtlsTransportState::Failed: return "failed";
  }
  return "?";
}

const char* toString(DataChannelState s) {
  switch (s) {
    case DataChannelState::Connecting: return "connecting";
    case DataChannelState::Open: return "open";
    case DataChannelState::Closing: return "closing";
    case DataChannelState::Closed: return "closed";
  }
  return "?";
}

namespace {

using WeakPc = std::weak_ptr<PeerConnection::Impl>;

// Runs fn(impl) on the Qt thread if the connection is still open there.
template <typename Fn>
void postTo(const WeakPc& weak, Fn fn) {
  // The queued call holds the connection weakly, so it never prolongs its life. The closed flag is
  // tested on arrival and not when posting: events already queued when close() runs are dropped
  // too.
  postToQt([weak, fn = std::move(fn)]() mutable {
    auto self = weak.lock();
    if (self && !self->closed) fn(*self);
  });
}

// One hook for the four state properties: read on webrtcbin's thread, applied on
// the Qt thread by Apply (a captureless lambda type).
template <typename GstEnum, typename Apply>
gulong connectStateHook(GstElement* webrtc, const char* property, WeakPc weak, Apply) {
  // Only the pointer to the property name is stored, so callers must pass a string that outlives
  // the hook, such as a literal.
  struct Data {
    WeakPc pc;
    const char* property;
  };
  const std::string signal = std::string("notify::") + property;
  return connectHook(
      webrtc, signal.c_str(), Data{std::move(weak), property}, +[](GstElement* e, GParamSpec*, gpointer data) {
        const auto& d = static_cast<Hook<Data>*>(data)->data;
        // Read on the signalling thread and passed by value: the Qt thread gets the state as it
        // was seen here, however late the call runs.
        const auto state = fromGst(enumProperty<GstEnum>(e, d.property));
        // A C callback cannot capture the function, so it travels as a type and is made anew here.
        // That works only for a lambda without captures.
        postTo(d.pc, [state](PeerConnection::Impl& self) { Apply{}(self, state); });
      });
}

// The payload types of a negotiated video section: media, and retransmissions ("rtx").
std::set<int> payloadTypesOf(const GstSDPMedia* media, bool retransmission) {
  std::set<int> types;
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const int pt = std::atoi(gst_sdp_media_get_format(media, i));
    CapsPtr caps(gst_sdp_media_get_caps_from_media(media, pt));
    if (!caps || gst_caps_is_empty(caps.get())) continue;
    const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "encoding-name");
    if (!name) continue;
    const bool rtx = g_ascii_strcasecmp(name, "RTX") == 0;
    const bool repair = rtx || g_ascii_strcasecmp(name, "RED") == 0 || g_ascii_strcasecmp(name, "ULPFEC") == 0;
    if (retransmission ? rtx : !repair) types.insert(pt);
  }
  return types;
}
// The id of a header extension in a media section ("a=extmap:<id>[/<direction>] <uri>"),
// 0 when it has none.
int extensionId(const GstSDPMedia* media, const char* uri) {
  for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
    const GstSDPAttribute* a = gst_sdp_media_get_attribute(media, i);
    if (g_strcmp0(a->key, "extmap") != 0 || !a->value) continue;
    const std::string value = a->value;
    const size_t space = value.find(' ');
    if (space == std::string::npos) continue;
    std::string rest = value.substr(space + 1);
    rest = rest.substr(0, rest.find(' '));
    if (rest == uri) return std::atoi(value.c_str());
  }
  return 0;
}

std::set<int> videoPayloadTypes(const GstSDPMedia* media) { return payloadTypesOf(media, false); }
std::set<int> retransmissionPayloadTypes(const GstSDPMedia* media) { return payloadTypesOf(media, true); }

}  // namespace

// ---- PeerConnection::Impl --------------------------------------------------------

void PeerConnection::Impl::start(const nlohmann::json& configuration) {
  // Must run on an Impl already held by a shared_ptr, since connectSignals() calls
  // weak_from_this(); the Impl's own constructor would be too early. The hooks are connected
  // before the pipeline is set to PLAYING, so no early signal is missed.
  ensureEngineInitialized();
  pipeline = makeElement("pipeline");
  webrtc = makeElement("webrtcbin");
  if (!pipeline || !webrtc) throw WebRtcError("GStreamer's webrtcbin is not installed");
  // Puts all media and data on one transport, so ICE and DTLS run once for the connection.
  gst_util_set_object_arg(G_OBJECT(webrtc.get()), "bundle-policy", "max-bundle");
  // The jitter buffer's length in milliseconds. The suffix matters: the argument list is variadic,
  // so the type has to match the unsigned property by itself.
  g_object_set(webrtc.get(), "latency", 50u, nullptr);
  gst_bin_add(GST_BIN(pipeline.get()), webrtc.get());
  // Pipeline changes that may wait for streaming threads go to this worker, so that the Qt thread
  // does not block on them.
  worker = PipelineWorker::create("lumora-pc-ctl");
  SendControl::Settings settings;
  // The option is in kbit/s, the limits in bit/s. A low maximum also pulls the other two down:
  // with 300 the maximum is 300000, and a start rate above that becomes 300000, while a lower one
  // stays as it is.
  settings.limits.maxBps = options.videoBitrateKbps * 1000;
  settings.limits.startBps = std::min(settings.limits.startBps, settings.limits.maxBps);
  settings.limits.minBps = std::min(settings.limits.minBps, settings.limits.maxBps);
  sendControl = std::make_shared<SendControl>(settings, SendControl::Effects{});
  if (const char* tracePath = getenv("LUMORA_SEND_TRACE")) {
    // Diagnostics of the congestion control: every estimator input, appended to a file.
    std::shared_ptr<FILE> file(fopen(tracePath, "a"), [](FILE* f) {
      // A shared_ptr made from a null pointer still runs its deleter, and fclose(nullptr) is
      // undefined: the test covers a file that could not be opened.
      if (f) fclose(f);
    });
    if (file)
      sendControl->setTrace([file](const std::string& line) {
        fprintf(file.get(), "%s\n", line.c_str());
        // Flushed line by line, so the trace is complete up to the last event even if the process
        // dies.
        fflush(file.get());
      });
  }
  attachSendControl(pipeline.get(), webrtc.get(), sendControl);
  tuneRtcp(pipeline.get());
  countReceivedDatagrams(pipeline.get(), datagramsReceived);
  configureIce(configuration);
  connectSignals();
  // Only webrtcbin is inside yet: starting it waits for no streaming thread.
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw WebRtcError("Cannot start the peer connection's pipeline");
}

void PeerConnection::Impl::connectSignals() {
  GstElement* w = webrtc.get();
  // The hooks live inside webrtcbin, which the Impl owns. A strong pointer in them would close a
  // cycle and neither would be freed.
  WeakPc weak = weak_from_this();

  // Every handler id on webrtcbin is collected, so that close() can disconnect them all.
  handlers.push_back(connectHook(
      w, "on-negotiation-needed", weak, +[](GstElement*, gpointer data) {
        postTo(static_cast<Hook<WeakPc>*>(data)->data, [](Impl& self) { self.onNegotiationNeeded(); });
      }));
  handlers.push_back(connectHook(
      w, "on-ice-candidate", weak, +[](GstElement*, guint mline, gchar* candidate, gpointer data) {
        // The candidate text belongs to the signal and is copied before posting. The mid is looked
        // up later, on the Qt thread, where the descriptions are written.
        postTo(static_cast<Hook<WeakPc>*>(data)->data, [mline,
                                                        text = std::string(candidate ? candidate : "")](Impl& self) {
          if (!text.empty())
            self.notify(&PeerConnection::onIceCandidate, IceCandidate{text, self.midForMLine(int(mline)), int(mline)});
        });
      }));
  handlers.push_back(connectStateHook<GstWebRTCPeerConnectionState>(
      w, "connection-state", weak, [](Impl& self, PeerConnectionState s) {
        // When two changes follow quickly, both hooks may read the newer value; the second report
        // is then dropped.
        if (self.connectionState == s) return;
        self.connectionState = s;
        self.notify(&PeerConnection::onConnectionState, s);
      }));
  handlers.push_back(connectStateHook<GstWebRTCICEConnectionState>(
      w, "ice-connection-state", weak,
      [](Impl& self, IceConnectionState s) { self.notify(&PeerConnection::onIceConnectionState, s); }));
  handlers.push_back(connectStateHook<GstWebRTCICEGatheringState>(
      w, "ice-gathering-state", weak,
      [](Impl& self, IceGatheringState s) { self.notify(&PeerConnection::onIceGatheringState, s); }));
  handlers.push_back(
      connectStateHook<GstWebRTCSignalingState>(w, "signaling-state", weak, [](Impl& self, SignalingState s) {
        // Stored before the owner is told, so signalingState() called from the handler already
        // gives the new value.
        self.signalingState = s;
        self.notify(&PeerConnection::onSignalingState, s);
      }));
  handlers.push_back(connectHook(
      w, "on-data-channel", weak, +[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
        // Wrapped right here, while the signal's channel argument is still valid, and not in the
        // posted call.
        postTo(static_cast<Hook<WeakPc>*>(data)->data, [dc = DataChannel::Impl::wrap(channel)](Impl& self) {
          auto channel = std::make_shared<DataChannel>(dc);
          // The connection's own reference keeps the channel alive until close(), even if the
          // owner's handler does not store it.
          self.dataChannels.push_back(channel);
          self.notify(&PeerConnection::onDataChannel, channel);
        });
      }));
  // Not posted: the transceiver has to be prepared before webrtcbin goes on with the remote offer.
  // The hook therefore shares only the RemoteOffer, which has its own mutex, and stays clear of
  // the Impl.
  handlers.push_back(connectHook(
      w, "on-new-transceiver", remoteOffer, +[](GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer data) {
        prepareReceivingTransceiver(transceiver, *static_cast<Hook<std::shared_ptr<RemoteOffer>>*>(data)->data);
      }));
  struct PadData {
    GstElement* pipeline;  // outlives webrtcbin's pads
    WeakPc pc;
  };
  handlers.push_back(connectHook(
      w, "pad-added", PadData{pipeline.get(), weak}, +[](GstElement*, GstPad* pad, gpointer data) {
        // Sink pads appear here too, when addTrack() requests them. Only source pads bring
        // received media.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        const auto& d = static_cast<Hook<PadData>*>(data)->data;
        // Called inside the signal and not posted, because data pushed into a pad that is still
        // unlinked fails with "not linked".
        linkReceivedPad(d.pipeline, pad, d.pc);
      }));

  GstRef<GstBus> bus(gst_element_get_bus(pipeline.get()));
  // A sync handler runs on the thread that posts the message, so no GLib main loop is needed to
  // serve the bus. Messages other than errors, warnings and end of stream go no further.
  gst_bus_set_sync_handler(
      bus.get(),
      [](GstBus*, GstMessage* message, gpointer data) {
        const auto type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING || type == GST_MESSAGE_EOS) {
          // An extra reference for the trip to the Qt thread; the one released below is the
          // handler's own.
          std::shared_ptr<GstMessage> owned(gst_message_ref(message), gst_message_unref);
          postTo(static_cast<Hook<WeakPc>*>(data)->data, [owned](Impl& self) { self.onBusMessage(owned.get()); });
        }
        // Dropping hands the message back to us: it holds a reference to its source.
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      new Hook<WeakPc>{weak}, Hook<WeakPc>::destroyPlain);
}

void PeerConnection::Impl::onWorker(std::function<void(Impl&)> fn) {
  // The strong reference keeps the connection's state alive until the task has run, even if the
  // PeerConnection is destroyed meanwhile.
  worker->post([self = shared_from_this(), fn = std::move(fn)]() mutable {
    fn(*self);
    // The connection's objects belong to the Qt thread: let the last reference go there.
    postToQt([self = std::move(self)] {});
  });
}

void PeerConnection::Impl::onNegotiationNeeded() {
  // Never reset here, so from the first request on createOffer() no longer waits.
  negotiationSeen = true;
  // Moved out before the loop: a callback may add to the member list, which would invalidate an
  // iteration over it. The waiting offers run before the owner hears of the negotiation.
  auto waiting = std::move(waitingForNegotiation);
  waitingForNegotiation.clear();
  for (auto& fn : waiting) fn();
  notify(&PeerConnection::onNegotiationNeeded);
}

void PeerConnection::Impl::onBusMessage(GstMessage* message) {
  GstObject* src = GST_MESSAGE_SRC(message);
  // An end of stream matters only when it comes from a capture bin; any other falls through both
  // branches without effect.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    // A capture that fails or ends ends its track.
    for (const auto& sender : senders()) {
      bool fromSource = false;
      {
        // The worker attaches and detaches sources, so the bin is read under the sender's lock.
        // The lock is gone again before markEnded() below, whose listeners may lead back into the
        // sender.
        std::lock_guard lock(sender->impl()->mutex);
        const auto& bin = sender->impl()->sourceBin;
        // The message usually names an element deep inside the bin and not the bin itself, hence
        // the search through its ancestors.
        fromSource = bin && src && gst_object_has_as_ancestor(src, GST_OBJECT(bin.get()));
      }
      if (!fromSource) continue;
      qWarning().noquote() << "Capture source ended:" << GST_OBJECT_NAME(src);
      // The sender may have lost its track by now. An error followed by an end of stream raises
      // onEnded once, as markEnded() ignores an ended track.
      if (auto track = sender->track()) track->markEnded();
      return;
    }
  }
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* raw = nullptr;
    gchar* debug = nullptr;
    const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (isError)
      gst_message_parse_error(message, &raw, &debug);
    else
      gst_message_parse_warning(message, &raw, &debug);
    // Parsing hands over newly allocated objects. The wrappers free both, including the debug
    // text, which is not printed.
    ErrorPtr error(raw);
    GCharPtr debugText(debug);
    qWarning().noquote() << "GStreamer" << (isError ? "error" : "warning") << "from"
                         << (src ? GST_OBJECT_NAME(src) : "?") << ":" << (error ? error->message : "");
  }
}

std::string PeerConnection::Impl::midForMLine(int index) const {
  // The candidates reported are our own, so the local description is preferred; the remote one
  // serves until that is set. If section 1 has "a=mid:video", the result for 1 is "video"; without
  // a mid, an SDP or such a section it is "1".
  const auto& description = localDescription ? localDescription : remoteDescription;
  if (description) {
    GstSDPMessage* raw = nullptr;
    if (gst_sdp_message_new_from_text(description->sdp.c_str(), &raw) == GST_SDP_OK) {
      SdpMessagePtr sdp(raw);
      if (index >= 0 && guint(index) < gst_sdp_message_medias_len(sdp.get())) {
        const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp.get(), guint(index)), "mid");
        // The string belongs to the parsed message and is copied into the result before that is
        // freed.
        if (mid) return mid;
      }
    }
  }
  return std::to_string(index);
}

std::vector<std::shared_ptr<RtpSender>> PeerConnection::Impl::senders() const {
  std::vector<std::shared_ptr<RtpSender>> out;
  // Transceivers made by addRecvTransceiver() have no sender and are skipped.
  for (const auto& t : transceivers)
    if (t->impl()->sender) out.push_back(t->impl()->sender);
  return out;
}

void PeerConnection::Impl::createDescription(bool offer, Callback<SessionDescription> done) {
  // Tested here as well as in the callers: the timer in createOffer() can come up to a second
  // later, after close().
  if (closed) return completeLater(std::move(done), Result<SessionDescription>::failure(closedErrorText));
  // One word does two jobs: it names the field of the reply and becomes the type of the resulting
  // description.
  const char* field = offer ? "offer" : "answer";
  GstPromise* promise = makePromise<SessionDescription>(
      [field](const GstStructure* reply) {
        if (auto error = errorText(reply); !error.empty()) return Result<SessionDescription>::failure(error);
        GstWebRTCSessionDescription* raw = nullptr;
        if (!reply || !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr) || !raw)
          return Result<SessionDescription>::failure(std::string("The engine made no ") + field);
        // The reply keeps its own description; the one fetched is a copy that this wrapper must
        // free.
        SessionDescriptionPtr desc(raw);
        return Result<SessionDescription>::success({takeString(gst_sdp_message_as_text(desc->sdp)), field});
      },
      std::move(done));
  // The signal only starts the work, with no options given. The description comes through the
  // promise.
  g_signal_emit_by_name(webrtc.get(), offer ? "create-offer" : "create-answer", nullptr, promise);
  // webrtcbin holds its own reference until it has answered, so ours can go now.
  gst_promise_unref(promise);
}

void PeerConnection::Impl::setDescription(bool local, const SessionDescription& description, Callback<Done> done) {
  if (closed) return completeLater(std::move(done), VoidResult::failure(closedErrorText));
  // Registered before the arguments are checked, so close() can answer this caller too. From here
  // on every path must end in `finish`.
  auto finish = pending.add(std::move(done));
  GstWebRTCSDPType type;
  if (description.type == "offer")
    type = GST_WEBRTC_SDP_TYPE_OFFER;
  else if (description.type == "answer")
    type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (description.type == "pranswer")
    type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  else if (description.type == "rollback")
    type = GST_WEBRTC_SDP_TYPE_ROLLBACK;
  else
    return completeLater(finish, VoidResult::failure("Unknown session description type '" + description.type + "'"));
  GstSDPMessage* raw = nullptr;
  // The parser accepts any text; a description must at least start like one.
  if (description.sdp.rfind("v=0", 0) != 0 ||
      gst_sdp_message_new_from_text(description.sdp.c_str(), &raw) != GST_SDP_OK || !raw)
    return completeLater(finish, VoidResult::failure("Unreadable SDP"));
  // The new description takes over the parsed message, so `raw` needs no release of its own.
  SessionDescriptionPtr desc(gst_webrtc_session_description_new(type, raw));
  if (!local && type == GST_WEBRTC_SDP_TYPE_OFFER) {
    // Stored before the signal is emitted, since the "on-new-transceiver" hook may need the offer
    // while webrtcbin applies it. That hook runs on another thread, hence the lock.
    std::lock_guard lock(remoteOffer->mutex);
    remoteOffer->sdp = description.sdp;
  }
  GstPromise* promise = makePromise<Done>(
      [](const GstStructure* reply) {
        if (auto error = errorText(reply); !error.empty()) return VoidResult::failure(error);
        return VoidResult::success({});
      },
      Callback<Done>([weak = weak_from_this(), local, stored = description, finish](VoidResult r) {
        // Kept only after the engine has accepted it, so a refused description does not replace
        // the previous one.
        if (auto self = weak.lock(); self && !self->closed && r.ok()) {
          (local ? self->localDescription : self->remoteDescription) = stored;
          // An offer only lists the choices; the answer, from either side, settles the codec.
          if (stored.type == "answer") self->applyNegotiatedCodecs();
          // Applying a description can create new transports, so each success looks for them
          // again.
          self->watchDtlsTransports();
        }
        // Called last, so the caller already sees the stored description, and called even if the
        // connection is gone.
        finish(std::move(r));
      }));
  g_signal_emit_by_name(webrtc.get(), local ? "set-local-description" : "set-remote-description", desc.get(), promise);
  gst_promise_unref(promise);
}

void PeerConnection::Impl::watchDtlsTransports() {
  std::vector<GstRef<GstWebRTCDTLSTransport>> found;
  // Reading an object property returns a new reference, which the list takes over. A null owner or
  // transport adds nothing.
  auto take = [&found](GObject* owner) {
    GstWebRTCDTLSTransport* raw = nullptr;
    if (owner) g_object_get(owner, "transport", &raw, nullptr);
    if (raw) found.emplace_back(raw);
  };
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc.get(), "get-transceivers", &transceivers);
  if (transceivers) {
    for (guint i = 0; i < transceivers->len; ++i) {
      GObject* sender = nullptr;
      g_object_get(g_array_index(transceivers, GstWebRTCRTPTransceiver*, i), "sender", &sender, nullptr);
      GObjectRef<GObject> owned(sender);
      take(sender);
    }
    g_array_unref(transceivers);
  }
  GObject* sctp = nullptr;
  // Null as long as no data channel has been negotiated; take() accepts that.
  g_object_get(webrtc.get(), "sctp-transport", &sctp, nullptr);
  GObjectRef<GObject> sctpOwned(sctp);
  take(sctp);

  for (auto& transport : found) {
    // With bundling, several senders share one transport, so `found` can hold it more than once.
    // Each is added to dtlsTransports before the next is tested, so it still gets a single hook.
    const bool known = std::any_of(dtlsTransports.begin(), dtlsTransports.end(),
                                   [&](const WatchedTransport& w) { return w.transport.get() == transport.get(); });
    if (known) continue;
    auto apply = [](Impl& self, DtlsTransportState s) {
      if (self.dtlsState == s) return;
      self.dtlsState = s;
      self.notify(&PeerConnection::onDtlsState, s);
    };
    // Connected before the current state is read below. In the other order a change between the
    // two steps would be lost; a state seen by both is filtered out by the comparison.
    const gulong handler = connectHook(
        transport.get(), "notify::state", weak_from_this(), +[](GObject* t, GParamSpec*, gpointer data) {
          const auto state = fromGst(enumProperty<GstWebRTCDTLSTransportState>(t, "state"));
          postTo(static_cast<Hook<WeakPc>*>(data)->data, [state](Impl& self) {
            if (self.dtlsState == state) return;
            self.dtlsState = state;
            self.notify(&PeerConnection::onDtlsState, state);
          });
        });
    // A state it reached before we listened is reported now.
    apply(*this, fromGst(enumProperty<GstWebRTCDTLSTransportState>(transport.get(), "state")));
    // The stored reference keeps the transport alive until close() has disconnected this handler.
    dtlsTransports.push_back({std::move(transport), handler});
  }
}

void PeerConnection::Impl::applyNegotiatedCodecs() {
  const auto& answer = (localDescription && localDescription->type == "answer") ? localDescription : remoteDescription;
  if (!answer) return;
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new_from_text(answer->sdp.c_str(), &raw) != GST_SDP_OK) return;
  SdpMessagePtr sdp(raw);
  for (const auto& t : transceivers) {
    auto sender = t->impl()->sender;
    if (!sender) continue;
    const int index = t->impl()->mlineIndex();
    if (index < 0 || guint(index) >= gst_sdp_message_medias_len(sdp.get())) continue;
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp.get(), guint(index));
    if (gst_sdp_media_get_port(media) == 0 || gst_sdp_media_formats_len(media) == 0) continue;
    const int pt = std::atoi(gst_sdp_media_get_format(media, 0));
    sender->impl()->playoutDelayId->store(extensionId(media, internal::playoutDelayUri));
    CapsPtr caps(gst_sdp_media_get_caps_from_media(media, pt));
    if (!caps || gst_caps_is_empty(caps.get())) continue;
    const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "encoding-name");
    if (!name) continue;
    std::string codec = name;
    for (auto& ch : codec) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto* s = sender->impl().get();
    if (codec == s->codec && pt == s->payloadType) continue;
    s->codec = codec;
    s->payloadType = pt;
    const auto track = s->track;
    std::shared_ptr<const MediaSource> source = track && !track->ended() ? track->source() : nullptr;
    const bool enabled = track ? track->enabled() : true;
    const bool flush = connectionState != PeerConnectionState::Connected;
    if (s->control) s->control->setPayloadTypes(videoPayloadTypes(media), retransmissionPayloadTypes(media), codec);
    const int kbps = s->control ? std::max(s->control->targetBps() / 1000, 1) : s->bitrateKbps;
    onWorker([s, codec, pt, kbps, source, enabled, flush](Impl& self) {
      s->detachSource(self.pipeline.get(), flush);
      s->buildEncoder(self.pipeline.get(), codec, pt, kbps);
      s->attachSource(self.pipeline.get(), source, enabled);
    });
  }
}

void PeerConnection::Impl::close() {
  // Makes a second call harmless; the destructor calls this even after an explicit close().
  if (closed) return;
  // Taken before the state is overwritten below; the teardown needs to know whether media was
  // flowing.
  const bool flowing = connectionState == PeerConnectionState::Connected;
  closed = true;
  connectionState = PeerConnectionState::Closed;
  // From here on nothing reaches the owner; every waiting caller hears "closed".
  for (gulong h : handlers) g_signal_handler_disconnect(webrtc.get(), h);
  handlers.clear();
  for (const auto& w : dtlsTransports) g_signal_handler_disconnect(w.transport.get(), w.handler);
  dtlsTransports.clear();
  GstRef<GstBus> bus(gst_element_get_bus(pipeline.get()));
  // Removing the handler also makes the bus run the destroy function registered with it, which
  // releases the hook.
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  waitingForNegotiation.clear();
  // Comes after the flag is set: a callback that calls back into the connection gets the "closed"
  // answer and starts no new work.
  pending.closeAll(closedErrorText);
  // As in browsers: channels and tracks end without an event, and the connection
  // keeps none of them alive (their owners may still hold them).
  for (const auto& dc : dataChannels) dc->impl()->closeWithConnection();
  for (const auto& track : remoteTracks) track->impl()->connectionClosed = true;
  dataChannels.clear();
  remoteTracks.clear();
  // Shared pointers collected for the worker, which must still reach the senders' elements after
  // this function has returned.
  std::vector<std::shared_ptr<RtpSender::Impl>> senderImpls;
  for (const auto& s : senders()) {
    senderImpls.push_back(s->impl());
    if (auto track = s->impl()->track) {
      // A track may outlive the connection and be stopped or disabled later; it must not call into
      // a closed sender then.
      track->setStopListener({});
      track->setEnabledListener({});
    }
  }
  // Stopping the pipeline joins the streaming, ICE and DTLS threads: on the worker.
  onWorker([senderImpls, flush = !flowing](Impl& self) {
    for (const auto& s : senderImpls) s->detachSource(self.pipeline.get(), flush);
    // GStreamer requires elements to be in the NULL state before their last reference goes. So the
    // pipeline is stopped first, and only then are the references to senders' elements, webrtcbin
    // and pipeline dropped.
    gst_element_set_state(self.pipeline.get(), GST_STATE_NULL);
    for (const auto& s : senderImpls) s->releaseElements();
    self.webrtc.reset();
    self.pipeline.reset();
  });
  worker->finish();
}

// ---- PeerConnection ----------------------------------------------------------------

PeerConnection::PeerConnection(const nlohmann::json& configuration) : PeerConnection(configuration, Options{}) {}

PeerConnection::PeerConnection(const nlohmann::json& configuration, Options options)
    : _impl(std::make_shared<Impl>(options)) {
  _impl->start(configuration);
  // On the Qt thread, events raised during start() are still queued at this point, so they find
  // the owner set when they arrive.
  _impl->owner = this;
}

PeerConnection::~PeerConnection() {
  _impl->close();
  // A worker task may keep the Impl alive beyond this object, so the back pointer has to go.
  _impl->owner = nullptr;
}

RtpCapabilities PeerConnection::senderCapabilities(const std::string& kind) {
  ensureEngineInitialized();
  RtpCapabilities caps;
  for (const auto& e : codecTable()) {
    if (mediaOf(e.capability.mimeType) != kind) continue;
    // A codec counts as sendable only if its encoder element is installed on this machine.
    GstRef<GstElementFactory> factory(gst_element_factory_find(e.encoder));
    if (factory) caps.codecs.push_back(e.capability);
  }
  // Retransmission repeats packets already encoded, so it is listed without looking for an
  // encoder. 90000 is the RTP clock rate of video.
  if (kind == "video") caps.codecs.push_back({"video/rtx", 90000, std::nullopt, ""});
  return caps;
}

void PeerConnection::createOffer(Callback<SessionDescription> done) {
  if (_impl->closed) return completeLater(std::move(done), Result<SessionDescription>::failure(closedErrorText));
  auto finish = _impl->pending.add(std::move(done));
  // webrtcbin builds the media sections only after it has asked for negotiation;
  // an earlier offer can lack them. Wait for that request, at most a second.
  if (!_impl->negotiationSeen && !_impl->transceivers.empty()) {
    // Two copies of `run` exist, one in the waiting list and one in the timer. The shared flag
    // lets whichever comes first make the offer and turns the other into a no-op.
    auto fired = std::make_shared<bool>(false);
    // Held weakly, so the timer does not keep an abandoned connection alive for its second.
    auto run = [weak = std::weak_ptr<Impl>(_impl), finish, fired] {
      if (std::exchange(*fired, true)) return;
      if (auto self = weak.lock()) self->createDescription(true, finish);
    };
    _impl->waitingForNegotiation.push_back(run);
    QTimer::singleShot(1000, QCoreApplication::instance(), run);
    return;
  }
  // Taken directly once negotiation has been requested, and also without transceivers, as in a
  // connection with data channels only.
  _impl->createDescription(true, finish);
}

void PeerConnection::createAnswer(Callback<SessionDescription> done) {
  if (_impl->closed) return completeLater(std::move(done), Result<SessionDescription>::failure(closedErrorText));
  _impl->createDescription(false, _impl->pending.add(std::move(done)));
}

void PeerConnection::setLocalDescription(const SessionDescription& description, Callback<Done> done) {
  _impl->setDescription(true, description, std::move(done));
}

void PeerConnection::setRemoteDescription(const SessionDescription& description, Callback<Done> done) {
  _impl->setDescription(false, description, std::move(done));
}

std::optional<SessionDescription> PeerConnection::localDescription() const { return _impl->localDescription; }
std::optional<SessionDescription> PeerConnection::remoteDescription() const { return _impl->remoteDescription; }

void PeerConnection::addIceCandidate(const IceCandidate& candidate, Callback<Done> done) {
  if (_impl->closed) return completeLater(std::move(done), VoidResult::failure(closedErrorText));
  // The section is chosen by sdpMLineIndex alone, so callers must fill that in; a mid is not
  // consulted.
  g_signal_emit_by_name(_impl->webrtc.get(), "add-ice-candidate", guint(candidate.sdpMLineIndex),
                        candidate.candidate.c_str());
  // The signal returns no verdict: success means that the candidate was handed over, not that it
  // works.
  completeLater(_impl->pending.add(std::move(done)), VoidResult::success({}));
}

std::shared_ptr<RtpSender> PeerConnection::addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                    const std::vector<std::string>&) {
  if (_impl->closed) throw WebRtcError(closedErrorText);
  if (!track) throw WebRtcError("No track");
  GstElement* webrtc = _impl->webrtc.get();
  GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc), "sink_%u");
  // Requesting a sink pad is what makes webrtcbin provide a transceiver, which is then read from
  // the pad.
  GstRef<GstPad> pad(gst_element_request_pad(webrtc, templ, nullptr, nullptr));
  if (!pad) throw WebRtcError("The engine refused a new sender");
  GstWebRTCRTPTransceiver* raw = nullptr;
  g_object_get(pad.get(), "transceiver", &raw, nullptr);
  GObjectRef<GstWebRTCRTPTransceiver> native(raw);
  if (!native) throw WebRtcError("The engine made no transceiver");
  // A transceiver that comes with a pad would otherwise offer to receive as well.
  gst_util_set_object_arg(G_OBJECT(native.get()), "direction", "sendonly");
  // Negotiates NACK for video, so the receiver can ask for lost packets again.
  if (track->kind() == "video") g_object_set(native.get(), "do-nack", TRUE, nullptr);
  // Until someone sets preferences, offer everything this engine can send.
  std::vector<RtpCodecCapability> defaults;
  for (const auto& c : senderCapabilities(track->kind()).codecs)
    if (findCodec(c.mimeType)) defaults.push_back(c);
  CapsPtr caps = preferenceCaps(defaults);
  g_object_set(native.get(), "codec-preferences", caps.get(), nullptr);

  // One video per connection is steered; a second one would share its estimate.
  std::shared_ptr<SendControl> control;
  if (track->kind() == "video") {
    bool steered = false;
    for (const auto& s : _impl->senders()) steered = steered || s->impl()->control;
    // The first video sender takes the control. A later one gets null, and applyNegotiatedCodecs()
    // then builds its encoder with the fixed bitrate.
    if (!steered) control = _impl->sendControl;
  }
  auto sender = std::make_shared<RtpSender>(std::make_shared<RtpSender::Impl>(
      _impl, track->kind(), std::move(pad), _impl->options.videoBitrateKbps, std::move(control)));
  _impl->transceivers.push_back(std::make_shared<RtpTransceiver>(std::make_shared<RtpTransceiver::Impl>(
      RtpTransceiver::Impl{_impl, std::move(native), track->kind(), sender, {}})));
  sender->impl()->setTrack(std::move(track));
  return sender;
}

std::shared_ptr<RtpTransceiver> PeerConnection::addRecvTransceiver(const std::string& kind) {
  if (_impl->closed) throw WebRtcError(closedErrorText);
  std::vector<RtpCodecCapability> defaults;
  // Unlike senderCapabilities(), this does not look for encoders: receiving needs none, so the
  // whole table for the kind is offered.
  for (const auto& e : codecTable())
    if (mediaOf(e.capability.mimeType) == kind) defaults.push_back(e.capability);
  CapsPtr caps = preferenceCaps(defaults);
  GstWebRTCRTPTransceiver* raw = nullptr;
  g_signal_emit_by_name(_impl->webrtc.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                        caps.get(), &raw);
  GObjectRef<GstWebRTCRTPTransceiver> native(raw);
  if (!native) throw WebRtcError("The engine refused a new transceiver");
  // The null sender marks a receiving transceiver; senders() and applyNegotiatedCodecs() pass over
  // it.
  auto transceiver = std::make_shared<RtpTransceiver>(
      std::make_shared<RtpTransceiver::Impl>(RtpTransceiver::Impl{_impl, std::move(native), kind, nullptr, {}}));
  _impl->transceivers.push_back(transceiver);
  return transceiver;
}

std::vector<std::shared_ptr<RtpTransceiver>> PeerConnection::getTransceivers() const { return _impl->transceivers; }
std::vector<std::shared_ptr<RtpSender>> PeerConnection::getSenders() const { return _impl->senders(); }

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label, const DataChannelInit& init) {
  if (_impl->closed) throw WebRtcError(closedErrorText);
  GstState state = GST_STATE_NULL;
  // A timeout of 0 reads the state reached so far without waiting for a change in progress.
  gst_element_get_state(_impl->webrtc.get(), &state, nullptr, 0);
  if (state < GST_STATE_READY) throw WebRtcError("The engine is not ready for data channels");
  StructurePtr options(gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(init.ordered), "negotiated",
                                         G_TYPE_BOOLEAN, gboolean(init.negotiated), nullptr));
  // Negative means "not set" and the field is left out. Zero is a real value: no retransmissions
  // at all. The same holds for the lifetime and the id below.
  if (init.maxRetransmits >= 0)
    gst_structure_set(options.get(), "max-retransmits", G_TYPE_INT, init.maxRetransmits, nullptr);
  if (init.maxPacketLifeTime >= 0)
    gst_structure_set(options.get(), "max-packet-lifetime", G_TYPE_INT, init.maxPacketLifeTime, nullptr);
  if (!init.protocol.empty())
    gst_structure_set(options.get(), "protocol", G_TYPE_STRING, init.protocol.c_str(), nullptr);
  if (init.id >= 0) gst_structure_set(options.get(), "id", G_TYPE_INT, init.id, nullptr);
  GstWebRTCDataChannel* raw = nullptr;
  g_signal_emit_by_name(_impl->webrtc.get(), "create-data-channel", label.c_str(), options.get(), &raw);
  GObjectRef<GstWebRTCDataChannel> channel(raw);
  if (!channel) throw WebRtcError("The engine refused the data channel '" + label + "'");
  auto dc = std::make_shared<DataChannel>(DataChannel::Impl::wrap(channel.get()));
  // As with channels opened by the other side, the list keeps this one alive until close().
  _impl->dataChannels.push_back(dc);
  return dc;
}

std::uint64_t PeerConnection::datagramsReceived() const {
  // A single counter that orders no other data, so relaxed access is enough.
  return _impl->datagramsReceived->load(std::memory_order_relaxed);
}

void PeerConnection::getStats(Callback<std::vector<StatsReport>> done) {
  using Reports = std::vector<StatsReport>;
  if (_impl->closed) return completeLater(std::move(done), Result<Reports>::failure(closedErrorText));
  auto finish = _impl->pending.add(std::move(done));
  GstPromise* promise = makePromise<Reports>(
      [](const GstStructure* reply) { return Result<Reports>::success(reportsOf(reply)); },
      Callback<Reports>([weak = std::weak_ptr<Impl>(_impl), finish](Result<Reports> r) {
        auto self = weak.lock();
        if (self && r.ok()) {
          fixCandidateTypes(*r.value);
          // webrtcbin has no encoder figures: take them from our encoders.
          std::shared_ptr<RtpSender> video;
          for (const auto& s : self->senders())
            if (s->kind() == "video" && !video) video = s;
          for (auto& report : *r.value) {
            if (!video || report.type != "outbound-rtp" || report.values.value("kind", std::string()) != "video")
              continue;
            const auto [w, h] = video->encodedFrameSize();
            if (w > 0 && h > 0) {
              report.values["frameWidth"] = w;
              report.values["frameHeight"] = h;
            }
            report.values["framesEncoded"] = video->framesEncoded();
            report.values["framesCaptured"] = video->framesCaptured();
            report.values["encoderImplementation"] = video->negotiatedCodec();
            // The congestion control's view, named as in browsers where they have a name.
            if (const auto& control = video->impl()->control) {
              const auto f = control->figures(monotonicUs());
              report.values["targetBitrate"] = f.targetBps;
              report.values["availableOutgoingBitrate"] = f.estimateBps;
              report.values["sentBitrate"] = f.sentBps;
              report.values["retransmittedBitrate"] = f.retransmitBps;
              if (f.rttMs >= 0) report.values["roundTripTime"] = f.rttMs / 1000.0;
              report.values["fractionLost"] = f.lossFraction;
              report.values["retransmissionsDropped"] = f.retransmissionsDropped;
              report.values["staleFramesDropped"] = f.staleDropped;
              report.values["undecodablePacketsDropped"] = f.undecodableDropped;
              report.values["keyframeRequestsDropped"] = f.keyframeRequestsDropped;
              report.values["repairKeyframes"] = f.repairKeyframes;
              report.values["transportFeedbackReports"] = f.transportFeedbackReports;
              report.values["rembReports"] = f.rembReports;
              report.values["maxFrameRate"] = f.adaptation.maxFrameRate;
              report.values["maxFrameHeight"] = f.adaptation.maxHeight;
            }
          }
        }
        finish(std::move(r));
      }));
  g_signal_emit_by_name(_impl->webrtc.get(), "get-stats", nullptr, promise);
  gst_promise_unref(promise);
}

PeerConnectionState PeerConnection::connectionState() const { return _impl->connectionState; }
SignalingState PeerConnection::signalingState() const { return _impl->signalingState; }
void PeerConnection::close() { _impl->close(); }
bool PeerConnection::closed() const { return _impl->closed; }
const PeerConnection::Options& PeerConnection::options() const { return _impl->options; }

// A borrowed pointer, to be used only while the connection is open: after close() the worker drops
// webrtcbin.
GstElement* internal::webrtcbinOf(const PeerConnection& pc) { return pc.impl()->webrtc.get(); }

}  // namespace lumora::webrtc
