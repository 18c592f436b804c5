#include "webrtc/peer_connection.h"

#include "webrtc/engine.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace lumora::webrtc {

const char* toString(PeerConnectionState s) {
  switch (s) {
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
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

// ---- GLib signal plumbing -------------------------------------------------------

// User data of one connected GLib signal or promise: the owner's bridge plus the
// code that extracts the payload on the emitting thread.
template <typename Fn>
struct Hook {
  std::shared_ptr<ThreadBridge> bridge;
  Fn fn;
  static void destroy(gpointer data, GClosure*) { delete static_cast<Hook*>(data); }
  static void destroyPlain(gpointer data) { delete static_cast<Hook*>(data); }
};

template <typename Fn>
Hook<Fn>* makeHook(std::shared_ptr<ThreadBridge> bridge, Fn fn) {
  return new Hook<Fn>{std::move(bridge), std::move(fn)};
}

std::string errorText(const GstStructure* reply, const char* fallback) {
  if (!reply) return {};
  if (gst_structure_has_field_typed(reply, "error", G_TYPE_ERROR)) {
    GError* raw = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
    ErrorPtr error(raw);
    return error ? std::string(error->message) : std::string(fallback);
  }
  return {};
}

// A promise whose reply is turned into a value on webrtcbin's thread by `extract`
// and handed to `done` on the Qt thread.
template <typename T, typename Extract>
GstPromise* makePromise(std::shared_ptr<ThreadBridge> bridge, Extract extract, Callback<T> done) {
  auto fn = [extract = std::move(extract), done = std::move(done)](GstPromise* promise, ThreadBridge& b) mutable {
    Result<T> result;
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
      result = Result<T>::failure("The engine dropped the operation");
    } else {
      result = extract(gst_promise_get_reply(promise));
    }
    b.post([done, result = std::move(result)]() mutable {
      if (done) done(std::move(result));
    });
  };
  using H = Hook<decltype(fn)>;
  auto* hook = makeHook(std::move(bridge), std::move(fn));
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* h = static_cast<H*>(data);
        h->fn(promise, *h->bridge);
      },
      hook, H::destroyPlain);
}

template <typename Sig, typename Fn>
gulong connectHook(gpointer instance, const char* signal, std::shared_ptr<ThreadBridge> bridge, Sig callback, Fn fn) {
  using H = Hook<Fn>;
  return g_signal_connect_data(instance, signal, G_CALLBACK(callback), makeHook(std::move(bridge), std::move(fn)), H::destroy,
                               GConnectFlags(0));
}

template <typename T>
T enumProperty(gpointer object, const char* name) {
  gint value = 0;
  g_object_get(object, name, &value, nullptr);
  return static_cast<T>(value);
}

PeerConnectionState fromGst(GstWebRTCPeerConnectionState s) {
  switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::Closed;
  }
  return PeerConnectionState::New;
}

IceConnectionState fromGst(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
  }
  return IceConnectionState::New;
}

IceGatheringState fromGst(GstWebRTCICEGatheringState s) {
  switch (s) {
    case GST_WEBRTC_ICE_GATHERING_STATE_NEW: return IceGatheringState::New;
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return IceGatheringState::Gathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return IceGatheringState::Complete;
  }
  return IceGatheringState::New;
}

SignalingState fromGst(GstWebRTCSignalingState s) {
  switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemotePranswer;
  }
  return SignalingState::Stable;
}

DataChannelState fromGst(GstWebRTCDataChannelState s) {
  switch (s) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return DataChannelState::Connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return DataChannelState::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return DataChannelState::Closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return DataChannelState::Closed;
    default: return DataChannelState::Connecting;
  }
}

// ---- Codecs -----------------------------------------------------------------------

struct CodecEntry {
  RtpCodecCapability capability;
  const char* encodingName;
  int payloadType;
  const char* encoder;  // element that must exist for the codec to be offered
};

// x264 at 1080p writes level 4.0 constrained baseline (42c028); the preference
// caps must say exactly that, or the payloader's caps do not match them.
const std::vector<CodecEntry>& codecTable() {
  static const std::vector<CodecEntry> table = {
      {{"video/H264", 90000, std::nullopt, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42c028"}, "H264", 96,
       "x264enc"},
      {{"video/VP8", 90000, std::nullopt, ""}, "VP8", 97, "vp8enc"},
      {{"video/VP9", 90000, std::nullopt, "profile-id=0"}, "VP9", 98, "vp9enc"},
      {{"audio/opus", 48000, 2, "minptime=10;useinbandfec=1"}, "OPUS", 111, "opusenc"},
      {{"audio/PCMU", 8000, 1, ""}, "PCMU", 0, "mulawenc"},
  };
  return table;
}

const CodecEntry* findCodec(const std::string& mimeType) {
  for (const auto& e : codecTable()) {
    if (g_ascii_strcasecmp(e.capability.mimeType.c_str(), mimeType.c_str()) == 0) return &e;
  }
  return nullptr;
}

std::string mediaOf(const std::string& mimeType) { return mimeType.substr(0, mimeType.find('/')); }

// Preference caps: one structure per codec, payload types kept distinct.
CapsPtr preferenceCaps(const std::vector<RtpCodecCapability>& codecs) {
  CapsPtr caps(gst_caps_new_empty());
  std::vector<int> used;
  int nextDynamic = 100;
  for (const auto& c : codecs) {
    const CodecEntry* entry = findCodec(c.mimeType);
    if (!entry) continue;
    int pt = entry->payloadType;
    if (std::find(used.begin(), used.end(), pt) != used.end()) {
      while (std::find(used.begin(), used.end(), nextDynamic) != used.end()) ++nextDynamic;
      pt = nextDynamic++;
    }
    used.push_back(pt);
    const std::string media = mediaOf(c.mimeType);
    GstStructure* s = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, media.c_str(), "encoding-name", G_TYPE_STRING,
                                        entry->encodingName, "payload", G_TYPE_INT, pt, "clock-rate", G_TYPE_INT, c.clockRate, nullptr);
    if (c.channels) {
      const std::string channels = std::to_string(*c.channels);
      gst_structure_set(s, "encoding-params", G_TYPE_STRING, channels.c_str(), nullptr);
    }
    // fmtp parameters become caps fields, as webrtcbin writes them back into a=fmtp.
    std::string fmtp = c.sdpFmtpLine;
    size_t start = 0;
    while (start < fmtp.size()) {
      size_t end = fmtp.find(';', start);
      if (end == std::string::npos) end = fmtp.size();
      const std::string item = fmtp.substr(start, end - start);
      const size_t eq = item.find('=');
      if (eq != std::string::npos) gst_structure_set(s, item.substr(0, eq).c_str(), G_TYPE_STRING, item.substr(eq + 1).c_str(), nullptr);
      start = end + 1;
    }
    if (media == "video") {
      gst_structure_set(s, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack",
                        G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    gst_caps_append_structure(caps.get(), s);
  }
  return caps;
}

// ---- Stats ------------------------------------------------------------------------

const char* statsTypeName(int type) {
  static const char* names[] = {"",
                                "codec",
                                "inbound-rtp",
                                "outbound-rtp",
                                "remote-inbound-rtp",
                                "remote-outbound-rtp",
                                "csrc",
                                "peer-connection",
                                "data-channel",
                                "stream",
                                "transport",
                                "candidate-pair",
                                "local-candidate",
                                "remote-candidate",
                                "certificate"};
  if (type > 0 && type < int(sizeof(names) / sizeof(names[0]))) return names[type];
  return "unknown";
}

std::string camelCase(const char* name) {
  std::string out;
  bool upper = false;
  for (const char* p = name; *p; ++p) {
    if (*p == '-' || *p == '_') {
      upper = true;
      continue;
    }
    out += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
    upper = false;
  }
  return out;
}

nlohmann::json toJson(const GValue* v) {
  const GType t = G_VALUE_TYPE(v);
  if (t == G_TYPE_INT) return g_value_get_int(v);
  if (t == G_TYPE_UINT) return g_value_get_uint(v);
  if (t == G_TYPE_INT64) return g_value_get_int64(v);
  if (t == G_TYPE_UINT64) return g_value_get_uint64(v);
  if (t == G_TYPE_DOUBLE) return g_value_get_double(v);
  if (t == G_TYPE_FLOAT) return g_value_get_float(v);
  if (t == G_TYPE_BOOLEAN) return bool(g_value_get_boolean(v));
  if (t == G_TYPE_STRING) return g_value_get_string(v) ? std::string(g_value_get_string(v)) : std::string();
  if (G_TYPE_IS_ENUM(t)) {
    GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(t));
    GEnumValue* ev = g_enum_get_value(klass, g_value_get_enum(v));
    std::string nick = ev ? ev->value_nick : std::to_string(g_value_get_enum(v));
    g_type_class_unref(klass);
    return nick;
  }
  return nullptr;
}

StatsReport toReport(const GstStructure* s) {
  StatsReport r;
  r.values = nlohmann::json::object();
  const int n = gst_structure_n_fields(s);
  for (int i = 0; i < n; ++i) {
    const char* field = gst_structure_nth_field_name(s, i);
    const GValue* v = gst_structure_get_value(s, field);
    if (std::strcmp(field, "type") == 0) {
      const int type = G_VALUE_HOLDS_ENUM(v) ? g_value_get_enum(v) : 0;
      r.type = statsTypeName(type);
      r.values["type"] = r.type;
      continue;
    }
    nlohmann::json j = toJson(v);
    if (!j.is_null()) r.values[camelCase(field)] = std::move(j);
  }
  r.id = r.values.value("id", std::string());
  return r;
}

}  // namespace

std::string iceServerUri(const std::string& url, const IceServer& server) {
  // turn:host:port?transport=udp -> turn://user:pass@host:port?transport=udp
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  std::string userInfo;
  if (server.username || server.credential) {
    GCharPtr user(g_uri_escape_string(server.username.value_or("").c_str(), nullptr, FALSE));
    GCharPtr pass(g_uri_escape_string(server.credential.value_or("").c_str(), nullptr, FALSE));
    userInfo = std::string(user.get()) + ":" + pass.get() + "@";
  }
  return scheme + "://" + userInfo + rest;
}

// ---- DataChannel ----------------------------------------------------------------------

DataChannel::DataChannel(GstWebRTCDataChannel* channel) : _channel(GObjectRef<GstWebRTCDataChannel>(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)))) {
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  _label = takeString(label);
}

std::shared_ptr<DataChannel> DataChannel::wrap(GstWebRTCDataChannel* channel) {
  std::shared_ptr<DataChannel> dc(new DataChannel(channel));
  dc->connectSignals();
  return dc;
}

DataChannel::~DataChannel() {
  for (gulong h : _handlers) g_signal_handler_disconnect(_channel.get(), h);
}

int DataChannel::id() const {
  gint id = -1;
  g_object_get(_channel.get(), "id", &id, nullptr);
  return id;
}

bool DataChannel::ordered() const {
  gboolean ordered = TRUE;
  g_object_get(_channel.get(), "ordered", &ordered, nullptr);
  return ordered;
}

int DataChannel::maxRetransmits() const {
  gint value = -1;
  g_object_get(_channel.get(), "max-retransmits", &value, nullptr);
  return value;
}

int DataChannel::maxPacketLifeTime() const {
  gint value = -1;
  g_object_get(_channel.get(), "max-packet-lifetime", &value, nullptr);
  return value;
}

std::string DataChannel::protocol() const {
  gchar* protocol = nullptr;
  g_object_get(_channel.get(), "protocol", &protocol, nullptr);
  return takeString(protocol);
}

void DataChannel::connectSignals() {
  auto bridge = _guard.bridge();
  DataChannel* self = this;
  _handlers.push_back(connectHook(
      _channel.get(), "notify::ready-state", bridge,
      +[](GstWebRTCDataChannel* ch, GParamSpec*, gpointer data) {
        auto* h = static_cast<Hook<DataChannel*>*>(data);
        const auto state = fromGst(enumProperty<GstWebRTCDataChannelState>(ch, "ready-state"));
        DataChannel* dc = h->fn;
        h->bridge->post([dc, state] { dc->setState(state); });
      },
      self));
  _handlers.push_back(connectHook(
      _channel.get(), "on-message-string", bridge,
      +[](GstWebRTCDataChannel*, gchar* text, gpointer data) {
        auto* h = static_cast<Hook<DataChannel*>*>(data);
        DataChannel* dc = h->fn;
        std::string copy = text ? text : "";
        h->bridge->post([dc, copy = std::move(copy)] {
          if (dc->onTextMessage) dc->onTextMessage(copy);
        });
      },
      self));
  _handlers.push_back(connectHook(
      _channel.get(), "on-message-data", bridge,
      +[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        auto* h = static_cast<Hook<DataChannel*>*>(data);
        DataChannel* dc = h->fn;
        gsize size = 0;
        const auto* raw = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
        QByteArray copy(raw, qsizetype(size));
        h->bridge->post([dc, copy = std::move(copy)] {
          if (dc->onBinaryMessage) dc->onBinaryMessage(copy);
        });
      },
      self));
  // The channel may have opened before the handlers were connected.
  const auto state = fromGst(enumProperty<GstWebRTCDataChannelState>(_channel.get(), "ready-state"));
  if (state != DataChannelState::Connecting) _guard.post([this, state] { setState(state); });
}

void DataChannel::setState(DataChannelState state) {
  if (state == _state) return;
  _state = state;
  if (onStateChange) onStateChange(state);
}

bool DataChannel::send(const std::string& text) {
  if (_state != DataChannelState::Open) return false;
  g_signal_emit_by_name(_channel.get(), "send-string", text.c_str());
  return true;
}

bool DataChannel::sendBinary(const QByteArray& data) {
  if (_state != DataChannelState::Open) return false;
  BytesPtr bytes(g_bytes_new(data.constData(), gsize(data.size())));
  g_signal_emit_by_name(_channel.get(), "send-data", bytes.get());
  return true;
}

void DataChannel::close() { g_signal_emit_by_name(_channel.get(), "close"); }

// ---- RemoteTrack ------------------------------------------------------------------------

RemoteTrack::RemoteTrack(std::string kind, std::string id, std::string streamId)
    : _kind(std::move(kind)), _id(std::move(id)), _streamId(std::move(streamId)) {}

RemoteTrack::~RemoteTrack() = default;

void RemoteTrack::deliver(QImage frame) {
  std::lock_guard lock(_mutex);
  _pending = std::move(frame);
  if (_posted) return;
  _posted = true;
  _guard.post([this] {
    QImage frame;
    {
      std::lock_guard lock(_mutex);
      frame = std::move(_pending);
      _pending = QImage();
      _posted = false;
    }
    if (onFrame && !frame.isNull()) onFrame(frame);
  });
}

// ---- RtpSender --------------------------------------------------------------------------

RtpSender::RtpSender(PeerConnection* pc, std::string kind, GstRef<GstPad> sinkPad)
    : _pc(pc), _kind(std::move(kind)), _sinkPad(std::move(sinkPad)) {
  _parameters.encodings.push_back({});
  if (_pc) _bitrateKbps = _pc->options().videoBitrateKbps;
}

RtpSender::~RtpSender() {
  if (_track) _track->setStopListener({});
}

std::pair<int, int> RtpSender::encodedFrameSize() const {
  if (!_encoder) return {0, 0};
  GstRef<GstPad> pad(gst_element_get_static_pad(_encoder.get(), "sink"));
  CapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
  if (!caps || gst_caps_is_empty(caps.get())) return {0, 0};
  const GstStructure* s = gst_caps_get_structure(caps.get(), 0);
  int w = 0, h = 0;
  gst_structure_get_int(s, "width", &w);
  gst_structure_get_int(s, "height", &h);
  return {w, h};
}

void RtpSender::setParameters(const RtpParameters& parameters, Callback<Done> done) {
  _parameters = parameters;
  if (_parameters.encodings.empty()) _parameters.encodings.push_back({});
  applyBitrate();
  if (!_pc) {
    done(VoidResult::failure("The peer connection is closed"));
    return;
  }
  QTimer::singleShot(0, _pc->_guard.context(), [done] { done(VoidResult::success({})); });
}

void RtpSender::applyBitrate() {
  if (!_parameters.encodings.empty() && _parameters.encodings[0].maxBitrate) _bitrateKbps = *_parameters.encodings[0].maxBitrate / 1000;
  if (!_encoder) return;
  const std::string factory = GST_OBJECT_NAME(gst_element_get_factory(_encoder.get()));
  if (factory == "x264enc") g_object_set(_encoder.get(), "bitrate", guint(_bitrateKbps), nullptr);
  else if (factory == "vp8enc" || factory == "vp9enc") g_object_set(_encoder.get(), "target-bitrate", gint(_bitrateKbps * 1000), nullptr);
}

void RtpSender::replaceTrack(std::shared_ptr<MediaStreamTrack> track, Callback<Done> done) {
  QObject* context = _pc ? _pc->_guard.context() : nullptr;
  if (!_pc) {
    done(VoidResult::failure("The peer connection is closed"));
    return;
  }
  if (track && track->kind() != _kind) {
    QTimer::singleShot(0, context, [done] { done(VoidResult::failure("Track kind does not match the sender")); });
    return;
  }
  detachSource();
  if (_track) _track->setStopListener({});
  _track = std::move(track);
  if (_track) _track->setStopListener([this] { detachSource(); });
  attachSource();
  QTimer::singleShot(0, context, [done] { done(VoidResult::success({})); });
}

void RtpSender::attachSource() {
  if (!_pc || !_track || _track->ended() || !_encodeBin || _sourceBin) return;
  try {
    _sourceBin = _track->makeSource();
  } catch (const std::exception& e) {
    qWarning().noquote() << "Cannot start the capture:" << e.what();
    return;
  }
  if (!_sourceBin) return;
  gst_bin_add(GST_BIN(_pc->pipeline()), _sourceBin.get());
  if (!gst_element_link(_sourceBin.get(), _encodeBin.get())) qWarning() << "Cannot link the capture to its encoder";
  gst_element_sync_state_with_parent(_sourceBin.get());
  if (_valve) g_object_set(_valve.get(), "drop", !_track->enabled(), nullptr);
  _track->setEnabledListener([this](bool enabled) {
    if (_valve) g_object_set(_valve.get(), "drop", !enabled, nullptr);
  });
}

void RtpSender::detachSource() {
  if (!_sourceBin) return;
  GstRef<GstElement> bin = std::move(_sourceBin);
  // webrtcbin holds media back until DTLS is up, and forever when ICE fails: the
  // capture thread can then hang in a serialized query on our queue, and stopping
  // the capture would wait for it. A flush through the encoder frees both threads;
  // nothing flows on such a connection, so nothing is lost by it.
  GstRef<GstPad> encoderSink(_encodeBin ? gst_element_get_static_pad(_encodeBin.get(), "sink") : nullptr);
  const bool flush = encoderSink && _pc && _pc->connectionState() != PeerConnectionState::Connected;
  if (flush) gst_pad_send_event(encoderSink.get(), gst_event_new_flush_start());
  gst_element_set_state(bin.get(), GST_STATE_NULL);
  if (_encodeBin) gst_element_unlink(bin.get(), _encodeBin.get());
  if (_pc) gst_bin_remove(GST_BIN(_pc->pipeline()), bin.get());
  if (flush) gst_pad_send_event(encoderSink.get(), gst_event_new_flush_stop(FALSE));
}

void RtpSender::buildEncoder(const std::string& codec, int payloadType) {
  if (!_pc) return;
  if (_encodeBin && codec == _codec && payloadType == _payloadType) return;
  if (_encodeBin) {
    detachSource();
    gst_element_set_state(_encodeBin.get(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(_pc->pipeline()), _encodeBin.get());
    _encodeBin.reset();
    _encoder.reset();
    _valve.reset();
    _queue.reset();
  }
  std::vector<GstRef<GstElement>> chain;
  auto add = [&chain](const char* factory) -> GstElement* {
    auto e = makeElement(factory);
    if (!e) throw WebRtcError(std::string("GStreamer element missing: ") + factory);
    chain.push_back(std::move(e));
    return chain.back().get();
  };
  GstElement* encoder = nullptr;
  try {
    GstElement* valve = add("valve");
    GstElement* queue = add("queue");
    // A slow encoder drops pictures instead of adding delay.
    g_object_set(queue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    if (codec == "H264") {
      encoder = add("x264enc");
      // superfast, not ultrafast: at libwebrtc's bitrates ultrafast's picture is far
      // coarser (mean QP ~44 against ~24 at 1 Mb/s on a moving 1080p screen), for
      // ~20 % less CPU. zerolatency: no frame reordering or look-ahead delay.
      gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
      gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "superfast");
      g_object_set(encoder, "key-int-max", 300u, "bitrate", guint(_bitrateKbps), nullptr);
      GstElement* profile = add("capsfilter");
      CapsPtr caps(gst_caps_from_string("video/x-h264,profile=constrained-baseline"));
      g_object_set(profile, "caps", caps.get(), nullptr);
      GstElement* pay = add("rtph264pay");
      g_object_set(pay, "config-interval", -1, "pt", guint(payloadType), "mtu", 1200u, nullptr);
      gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
    } else if (codec == "VP8") {
      encoder = add("vp8enc");
      g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "threads", 2, "keyframe-max-dist", 300, "target-bitrate",
                   gint(_bitrateKbps * 1000), "lag-in-frames", 0, nullptr);
      gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
      gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "partitions");
      GstElement* pay = add("rtpvp8pay");
      g_object_set(pay, "pt", guint(payloadType), "mtu", 1200u, nullptr);
      gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
    } else if (codec == "VP9") {
      encoder = add("vp9enc");
      g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "threads", 2, "keyframe-max-dist", 300, "target-bitrate",
                   gint(_bitrateKbps * 1000), "lag-in-frames", 0, "row-mt", TRUE, nullptr);
      gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
      GstElement* pay = add("rtpvp9pay");
      g_object_set(pay, "pt", guint(payloadType), "mtu", 1200u, nullptr);
      gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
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
      qWarning().noquote() << "No encoder for the negotiated codec" << QString::fromStdString(codec);
      return;
    }
    _valve = gstRef(valve);
    _queue = gstRef(queue);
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

  GstRef<GstPad> encoderSrc(gst_element_get_static_pad(encoder, "src"));
  gst_pad_add_probe(
      encoderSrc.get(), GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        ++*static_cast<std::atomic<unsigned long>*>(data);
        return GST_PAD_PROBE_OK;
      },
      &_framesEncoded, nullptr);

  gst_bin_add(GST_BIN(_pc->pipeline()), bin.get());
  if (gst_pad_link(src, _sinkPad.get()) != GST_PAD_LINK_OK) qWarning() << "Cannot link the encoder to webrtcbin";
  gst_element_sync_state_with_parent(bin.get());
  _encodeBin = std::move(bin);
  _encoder = gstRef(encoder);
  _codec = codec;
  _payloadType = payloadType;
  attachSource();
}

void RtpSender::teardown() {
  detachSource();
  if (_track) _track->setStopListener({});
  _encodeBin.reset();
  _encoder.reset();
  _valve.reset();
  _queue.reset();
  _pc = nullptr;
}

// ---- RtpTransceiver ------------------------------------------------------------------------

RtpTransceiver::RtpTransceiver(PeerConnection* pc, GstWebRTCRTPTransceiver* transceiver, std::string kind,
                               std::shared_ptr<RtpSender> sender)
    : _pc(pc),
      _transceiver(GST_WEBRTC_RTP_TRANSCEIVER(g_object_ref(transceiver))),
      _kind(std::move(kind)),
      _sender(std::move(sender)) {}

std::string RtpTransceiver::mid() const {
  gchar* mid = nullptr;
  g_object_get(_transceiver.get(), "mid", &mid, nullptr);
  return takeString(mid);
}

int RtpTransceiver::mlineIndex() const {
  guint index = G_MAXUINT;
  g_object_get(_transceiver.get(), "mlineindex", &index, nullptr);
  return index == G_MAXUINT ? -1 : int(index);
}

TransceiverDirection RtpTransceiver::direction() const {
  switch (enumProperty<GstWebRTCRTPTransceiverDirection>(_transceiver.get(), "direction")) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return TransceiverDirection::SendOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return TransceiverDirection::RecvOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE: return TransceiverDirection::Inactive;
    default: return TransceiverDirection::SendRecv;
  }
}

void RtpTransceiver::setCodecPreferences(const std::vector<RtpCodecCapability>& codecs, Callback<Done> done) {
  QObject* context = _pc ? _pc->_guard.context() : nullptr;
  auto finish = [context, done](VoidResult r) { QTimer::singleShot(0, context, [done, r] { done(r); }); };
  if (!_pc) {
    done(VoidResult::failure("The peer connection is closed"));
    return;
  }
  if (_pc->options().refuseCodecPreferences) {
    finish(VoidResult::failure("setCodecPreferences is not supported by this engine"));
    return;
  }
  for (const auto& c : codecs) {
    if (mediaOf(c.mimeType) != _kind || !findCodec(c.mimeType)) {
      finish(VoidResult::failure("Codec " + c.mimeType + " is not among the sender capabilities"));
      return;
    }
  }
  CapsPtr caps = preferenceCaps(codecs);
  g_object_set(_transceiver.get(), "codec-preferences", codecs.empty() ? nullptr : caps.get(), nullptr);
  _preferences = codecs;
  finish(VoidResult::success({}));
}

// ---- PeerConnection -----------------------------------------------------------------------

PeerConnection::PeerConnection(const nlohmann::json& configuration) : PeerConnection(configuration, Options{}) {}

PeerConnection::PeerConnection(const nlohmann::json& configuration, Options options)
    : _options(options), _padTracks(std::make_shared<std::map<GstPad*, std::shared_ptr<RemoteTrack>>>()) {
  ensureEngineInitialized();
  _pipeline = makeElement("pipeline");
  _webrtc = makeElement("webrtcbin");
  if (!_pipeline || !_webrtc) throw WebRtcError("GStreamer's webrtcbin is not installed");
  gst_util_set_object_arg(G_OBJECT(_webrtc.get()), "bundle-policy", "max-bundle");
  g_object_set(_webrtc.get(), "latency", 50u, nullptr);
  gst_bin_add(GST_BIN(_pipeline.get()), _webrtc.get());
  configureIce(configuration);
  connectSignals();
  if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw WebRtcError("Cannot start the peer connection's pipeline");
}

PeerConnection::~PeerConnection() { close(); }

RtpCapabilities PeerConnection::senderCapabilities(const std::string& kind) {
  ensureEngineInitialized();
  RtpCapabilities caps;
  for (const auto& e : codecTable()) {
    if (mediaOf(e.capability.mimeType) != kind) continue;
    GstRef<GstElementFactory> factory(gst_element_factory_find(e.encoder));
    if (factory) caps.codecs.push_back(e.capability);
  }
  if (kind == "video") caps.codecs.push_back({"video/rtx", 90000, std::nullopt, ""});
  return caps;
}

void PeerConnection::configureIce(const nlohmann::json& configuration) {
  GObject* ice = nullptr;
  g_object_get(_webrtc.get(), "ice-agent", &ice, nullptr);
  GObjectRef<GObject> iceRef(ice);
  if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    GObjectRef<GObject> agentRef(agent);
    // No router port mappings: UPnP discovery delays gathering and opens ports.
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
  }
  if (!configuration.contains("iceServers") || !configuration["iceServers"].is_array()) return;
  bool stunSet = false;
  for (const auto& entry : configuration["iceServers"]) {
    IceServer server;
    if (entry.contains("urls")) {
      if (entry["urls"].is_array()) {
        for (const auto& u : entry["urls"]) server.urls.push_back(u.get<std::string>());
      } else if (entry["urls"].is_string()) {
        server.urls.push_back(entry["urls"].get<std::string>());
      }
    }
    if (entry.contains("username") && entry["username"].is_string()) server.username = entry["username"].get<std::string>();
    if (entry.contains("credential") && entry["credential"].is_string()) server.credential = entry["credential"].get<std::string>();
    for (const auto& url : server.urls) {
      if (url.rfind("stun:", 0) == 0 || url.rfind("stuns:", 0) == 0) {
        if (stunSet) continue;  // webrtcbin takes one STUN server
        IceServer anonymous;
        const std::string uri = iceServerUri(url, anonymous);
        g_object_set(_webrtc.get(), "stun-server", uri.c_str(), nullptr);
        stunSet = true;
      } else if (url.rfind("turn:", 0) == 0 || url.rfind("turns:", 0) == 0) {
        const std::string uri = iceServerUri(url, server);
        gboolean added = FALSE;
        g_signal_emit_by_name(_webrtc.get(), "add-turn-server", uri.c_str(), &added);
        // The URI holds the TURN credential: never log it.
        if (!added) qWarning().noquote() << "TURN server refused by the engine:" << QString::fromStdString(url);
      }
    }
  }
}

void PeerConnection::connectSignals() {
  auto bridge = _guard.bridge();
  GstElement* w = _webrtc.get();
  PeerConnection* self = this;
  using SelfHook = Hook<PeerConnection*>;

  _handlers.push_back(connectHook(
      w, "on-negotiation-needed", bridge,
      +[](GstElement*, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        PeerConnection* pc = h->fn;
        h->bridge->post([pc] {
          pc->_negotiationSeen = true;
          auto waiting = std::move(pc->_waitingForNegotiation);
          for (auto& fn : waiting) fn();
          if (pc->onNegotiationNeeded) pc->onNegotiationNeeded();
        });
      },
      self));
  _handlers.push_back(connectHook(
      w, "on-ice-candidate", bridge,
      +[](GstElement*, guint mline, gchar* candidate, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        PeerConnection* pc = h->fn;
        std::string text = candidate ? candidate : "";
        h->bridge->post([pc, mline, text = std::move(text)] {
          if (text.empty() || !pc->onIceCandidate) return;
          pc->onIceCandidate(IceCandidate{text, pc->midForMLine(int(mline)), int(mline)});
        });
      },
      self));
  _handlers.push_back(connectHook(
      w, "notify::connection-state", bridge,
      +[](GstElement* e, GParamSpec*, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        PeerConnection* pc = h->fn;
        const auto state = fromGst(enumProperty<GstWebRTCPeerConnectionState>(e, "connection-state"));
        h->bridge->post([pc, state] {
          if (pc->_connectionState == state) return;
          pc->_connectionState = state;
          if (pc->onConnectionState) pc->onConnectionState(state);
        });
      },
      self));
  _handlers.push_back(connectHook(
      w, "notify::ice-connection-state", bridge,
      +[](GstElement* e, GParamSpec*, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        PeerConnection* pc = h->fn;
        const auto state = fromGst(enumProperty<GstWebRTCICEConnectionState>(e, "ice-connection-state"));
        h->bridge->post([pc, state] {
          if (pc->onIceConnectionState) pc->onIceConnectionState(state);
        });
      },
      self));
  _handlers.push_back(connectHook(
      w, "notify::ice-gathering-state", bridge,
      +[](GstElement* e, GParamSpec*, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        PeerConnection* pc = h->fn;
        const auto state = fromGst(enumProperty<GstWebRTCICEGatheringState>(e, "ice-gathering-state"));
        h->bridge->post([pc, state] {
          if (pc->onIceGatheringState) pc->onIceGatheringState(state);
        });
      },
      self));
  _handlers.push_back(connectHook(
      w, "notify::signaling-state", bridge,
      +[](GstElement* e, GParamSpec*, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        PeerConnection* pc = h->fn;
        const auto state = fromGst(enumProperty<GstWebRTCSignalingState>(e, "signaling-state"));
        h->bridge->post([pc, state] {
          pc->_signalingState = state;
          if (pc->onSignalingState) pc->onSignalingState(state);
        });
      },
      self));
  _handlers.push_back(connectHook(
      w, "on-data-channel", bridge,
      +[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        PeerConnection* pc = h->fn;
        // Wrap at once so that no message is missed before the Qt thread sees it.
        auto dc = DataChannel::wrap(channel);
        h->bridge->post([pc, dc] {
          pc->_dataChannels.push_back(dc);
          if (pc->onDataChannel) pc->onDataChannel(dc);
        });
      },
      self));
  _handlers.push_back(connectHook(
      w, "on-new-transceiver", bridge,
      +[](GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer data) {
        static_cast<SelfHook*>(data)->fn->prepareReceivingTransceiver(transceiver);
      },
      self));
  _handlers.push_back(connectHook(
      w, "pad-added", bridge,
      +[](GstElement*, GstPad* pad, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        h->fn->handlePadAdded(pad);
      },
      self));

  GstRef<GstBus> bus(gst_element_get_bus(_pipeline.get()));
  auto* busHook = makeHook(bridge, self);
  gst_bus_set_sync_handler(
      bus.get(),
      [](GstBus*, GstMessage* message, gpointer data) {
        auto* h = static_cast<SelfHook*>(data);
        const auto type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING || type == GST_MESSAGE_EOS) {
          PeerConnection* pc = h->fn;
          std::shared_ptr<GstMessage> owned(gst_message_ref(message), gst_message_unref);
          h->bridge->post([pc, owned] { pc->onBusMessage(owned.get()); });
        }
        // Dropping hands the message back to us: it holds a reference to its source.
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      busHook, Hook<PeerConnection*>::destroyPlain);
}

// Runs on a streaming thread: the new pad must be linked before it pushes data.
void PeerConnection::handlePadAdded(GstPad* pad) {
  CapsPtr caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  std::string kind = "video";
  if (caps && !gst_caps_is_empty(caps.get())) {
    const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "media");
    if (media) kind = media;
  }
  GCharPtr padName(gst_pad_get_name(pad));
  auto track = std::make_shared<RemoteTrack>(kind, padName.get(), "stream-" + std::string(padName.get()));
  // Frames reach the Qt thread through the connection's bridge as well.
  auto queue = makeElement("queue");
  auto decode = makeElement("decodebin");
  gst_bin_add_many(GST_BIN(_pipeline.get()), queue.get(), decode.get(), nullptr);
  gst_element_link(queue.get(), decode.get());
  std::weak_ptr<RemoteTrack> weak = track;
  auto onDecoded = [weak, pipeline = _pipeline.get()](GstPad* decoded) {
    CapsPtr dc(gst_pad_query_caps(decoded, nullptr));
    const gchar* name = dc && !gst_caps_is_empty(dc.get()) ? gst_structure_get_name(gst_caps_get_structure(dc.get(), 0)) : "";
    std::vector<GstRef<GstElement>> chain;
    if (g_str_has_prefix(name, "video/")) {
      chain.push_back(makeElement("videoconvert"));
      auto filter = makeElement("capsfilter");
      CapsPtr bgrx(gst_caps_from_string("video/x-raw,format=BGRx"));
      g_object_set(filter.get(), "caps", bgrx.get(), nullptr);
      chain.push_back(std::move(filter));
      auto sink = makeElement("appsink");
      g_object_set(sink.get(), "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
      GstAppSinkCallbacks callbacks{};
      callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
        SamplePtr sample(gst_app_sink_pull_sample(appsink));
        auto* w = static_cast<std::weak_ptr<RemoteTrack>*>(data);
        auto t = w->lock();
        if (!sample || !t) return GST_FLOW_OK;
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get()))) return GST_FLOW_OK;
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample.get()), GST_MAP_READ)) return GST_FLOW_OK;
        QImage image(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
                     GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32);
        QImage copy = image.copy();
        gst_video_frame_unmap(&frame);
        t->deliver(std::move(copy));
        return GST_FLOW_OK;
      };
      gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, new std::weak_ptr<RemoteTrack>(weak),
                                 [](gpointer data) { delete static_cast<std::weak_ptr<RemoteTrack>*>(data); });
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
  };
  using DecodedFn = decltype(onDecoded);
  g_signal_connect_data(
      decode.get(), "pad-added",
      G_CALLBACK(+[](GstElement*, GstPad* decoded, gpointer data) { (*static_cast<DecodedFn*>(data))(decoded); }),
      new DecodedFn(std::move(onDecoded)), [](gpointer data, GClosure*) { delete static_cast<DecodedFn*>(data); }, GConnectFlags(0));
  GstRef<GstPad> queueSink(gst_element_get_static_pad(queue.get(), "sink"));
  gst_pad_link(pad, queueSink.get());
  gst_element_sync_state_with_parent(decode.get());
  gst_element_sync_state_with_parent(queue.get());

  _guard.post([this, track] {
    _remoteTracks.push_back(track);
    if (onTrack) onTrack(track);
  });
}

// Runs on webrtcbin's thread while it applies a remote offer. A libwebrtc sender
// estimates bandwidth only from transport-wide congestion control feedback; without
// that header extension in our answer it never leaves its start rate (~0.3 Mb/s,
// 320x180). webrtcbin answers with what the transceiver's preferences allow, so the
// preferences get the offer's own codecs plus its transport-wide-cc extension.
void PeerConnection::prepareReceivingTransceiver(GstWebRTCRTPTransceiver* transceiver) {
  std::string offer;
  {
    std::lock_guard lock(_remoteOfferMutex);
    offer = _remoteOfferSdp;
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

void PeerConnection::onBusMessage(GstMessage* message) {
  GstObject* src = GST_MESSAGE_SRC(message);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    // A capture that fails or ends ends its track.
    for (const auto& t : _transceivers) {
      auto sender = t->sender();
      if (sender && sender->_sourceBin && src && gst_object_has_as_ancestor(src, GST_OBJECT(sender->_sourceBin.get()))) {
        qWarning().noquote() << "Capture source ended:" << GST_OBJECT_NAME(src);
        if (auto track = sender->track()) track->markEnded();
        return;
      }
    }
  }
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* raw = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) gst_message_parse_error(message, &raw, &debug);
    else gst_message_parse_warning(message, &raw, &debug);
    ErrorPtr error(raw);
    GCharPtr debugText(debug);
    qWarning().noquote() << "GStreamer" << (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? "error" : "warning") << "from"
                         << (src ? GST_OBJECT_NAME(src) : "?") << ":" << (error ? error->message : "");
  }
}

std::string PeerConnection::midForMLine(int index) const {
  const auto& description = _localDescription ? _localDescription : _remoteDescription;
  if (description) {
    GstSDPMessage* raw = nullptr;
    if (gst_sdp_message_new_from_text(description->sdp.c_str(), &raw) == GST_SDP_OK) {
      SdpMessagePtr sdp(raw);
      if (index >= 0 && guint(index) < gst_sdp_message_medias_len(sdp.get())) {
        const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp.get(), guint(index)), "mid");
        if (mid) return mid;
      }
    }
  }
  return std::to_string(index);
}

bool PeerConnection::_readyForOffer() const {
  return _negotiationSeen || _transceivers.empty();
}

void PeerConnection::createOffer(Callback<SessionDescription> done) {
  if (_closed) {
    QTimer::singleShot(0, _guard.context(), [done] { done(Result<SessionDescription>::failure("The peer connection is closed")); });
    return;
  }
  // webrtcbin builds the media sections only after it has asked for negotiation;
  // an earlier offer can lack them. Wait for that request, at most a second.
  if (!_readyForOffer()) {
    auto fired = std::make_shared<bool>(false);
    auto run = [this, done, fired] {
      if (*fired) return;
      *fired = true;
      createDescription(true, done);
    };
    _waitingForNegotiation.push_back(run);
    QTimer::singleShot(1000, _guard.context(), run);
    return;
  }
  createDescription(true, std::move(done));
}

void PeerConnection::createAnswer(Callback<SessionDescription> done) { createDescription(false, std::move(done)); }

void PeerConnection::createDescription(bool offer, Callback<SessionDescription> done) {
  if (_closed) {
    QTimer::singleShot(0, _guard.context(), [done] { done(Result<SessionDescription>::failure("The peer connection is closed")); });
    return;
  }
  const char* field = offer ? "offer" : "answer";
  GstPromise* promise = makePromise<SessionDescription>(
      _guard.bridge(),
      [field](const GstStructure* reply) {
        if (auto error = errorText(reply, "create failed"); !error.empty()) return Result<SessionDescription>::failure(error);
        GstWebRTCSessionDescription* raw = nullptr;
        if (!reply || !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr) || !raw)
          return Result<SessionDescription>::failure(std::string("The engine made no ") + field);
        SessionDescriptionPtr desc(raw);
        return Result<SessionDescription>::success({takeString(gst_sdp_message_as_text(desc->sdp)), field});
      },
      std::move(done));
  g_signal_emit_by_name(_webrtc.get(), offer ? "create-offer" : "create-answer", nullptr, promise);
  gst_promise_unref(promise);
}

void PeerConnection::setLocalDescription(const SessionDescription& description, Callback<Done> done) {
  setDescription(true, description, std::move(done));
}

void PeerConnection::setRemoteDescription(const SessionDescription& description, Callback<Done> done) {
  setDescription(false, description, std::move(done));
}

void PeerConnection::setDescription(bool local, const SessionDescription& description, Callback<Done> done) {
  auto fail = [this, done](std::string text) {
    QTimer::singleShot(0, _guard.context(), [done, text] { done(VoidResult::failure(text)); });
  };
  if (_closed) return fail("The peer connection is closed");
  GstWebRTCSDPType type;
  if (description.type == "offer") type = GST_WEBRTC_SDP_TYPE_OFFER;
  else if (description.type == "answer") type = GST_WEBRTC_SDP_TYPE_ANSWER;
  else if (description.type == "pranswer") type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  else if (description.type == "rollback") type = GST_WEBRTC_SDP_TYPE_ROLLBACK;
  else return fail("Unknown session description type '" + description.type + "'");
  GstSDPMessage* raw = nullptr;
  // The parser accepts any text; a description must at least start like one.
  if (description.sdp.rfind("v=0", 0) != 0 || gst_sdp_message_new_from_text(description.sdp.c_str(), &raw) != GST_SDP_OK || !raw)
    return fail("Unreadable SDP");
  SessionDescriptionPtr desc(gst_webrtc_session_description_new(type, raw));
  if (!local && type == GST_WEBRTC_SDP_TYPE_OFFER) {
    std::lock_guard lock(_remoteOfferMutex);
    _remoteOfferSdp = description.sdp;
  }
  auto stored = description;
  GstPromise* promise = makePromise<Done>(
      _guard.bridge(),
      [](const GstStructure* reply) {
        if (auto error = errorText(reply, "set description failed"); !error.empty()) return VoidResult::failure(error);
        return VoidResult::success({});
      },
      Callback<Done>([this, local, stored, done](VoidResult r) {
        if (r.ok()) {
          (local ? _localDescription : _remoteDescription) = stored;
          if (stored.type == "answer") applyNegotiatedCodecs();
        }
        if (done) done(std::move(r));
      }));
  g_signal_emit_by_name(_webrtc.get(), local ? "set-local-description" : "set-remote-description", desc.get(), promise);
  gst_promise_unref(promise);
}

void PeerConnection::applyNegotiatedCodecs() {
  const auto& answer = (_localDescription && _localDescription->type == "answer") ? _localDescription : _remoteDescription;
  if (!answer) return;
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new_from_text(answer->sdp.c_str(), &raw) != GST_SDP_OK) return;
  SdpMessagePtr sdp(raw);
  for (const auto& t : _transceivers) {
    auto sender = t->sender();
    if (!sender) continue;
    const int index = t->mlineIndex();
    if (index < 0 || guint(index) >= gst_sdp_message_medias_len(sdp.get())) continue;
    const GstSDPMedia* media = gst_sdp_message_get_media(sdp.get(), guint(index));
    if (gst_sdp_media_get_port(media) == 0 || gst_sdp_media_formats_len(media) == 0) continue;
    const int pt = std::atoi(gst_sdp_media_get_format(media, 0));
    CapsPtr caps(gst_sdp_media_get_caps_from_media(media, pt));
    if (!caps || gst_caps_is_empty(caps.get())) continue;
    const gchar* name = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "encoding-name");
    if (!name) continue;
    std::string codec = name;
    for (auto& ch : codec) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    sender->buildEncoder(codec, pt);
  }
}

void PeerConnection::addIceCandidate(const IceCandidate& candidate, Callback<Done> done) {
  if (_closed) {
    QTimer::singleShot(0, _guard.context(), [done] { done(VoidResult::failure("The peer connection is closed")); });
    return;
  }
  g_signal_emit_by_name(_webrtc.get(), "add-ice-candidate", guint(candidate.sdpMLineIndex), candidate.candidate.c_str());
  QTimer::singleShot(0, _guard.context(), [done] { done(VoidResult::success({})); });
}

std::shared_ptr<RtpSender> PeerConnection::addTrack(std::shared_ptr<MediaStreamTrack> track, const std::vector<std::string>&) {
  if (_closed) throw WebRtcError("The peer connection is closed");
  if (!track) throw WebRtcError("No track");
  GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(_webrtc.get()), "sink_%u");
  GstRef<GstPad> pad(gst_element_request_pad(_webrtc.get(), templ, nullptr, nullptr));
  if (!pad) throw WebRtcError("The engine refused a new sender");
  GstWebRTCRTPTransceiver* raw = nullptr;
  g_object_get(pad.get(), "transceiver", &raw, nullptr);
  GObjectRef<GstWebRTCRTPTransceiver> native(raw);
  if (!native) throw WebRtcError("The engine made no transceiver");
  gst_util_set_object_arg(G_OBJECT(native.get()), "direction", "sendonly");
  if (track->kind() == "video") g_object_set(native.get(), "do-nack", TRUE, nullptr);

  auto sender = std::shared_ptr<RtpSender>(new RtpSender(this, track->kind(), std::move(pad)));
  auto transceiver = std::make_shared<RtpTransceiver>(this, native.get(), track->kind(), sender);
  // Until someone sets preferences, offer everything this engine can send.
  std::vector<RtpCodecCapability> defaults;
  for (const auto& c : senderCapabilities(track->kind()).codecs)
    if (findCodec(c.mimeType)) defaults.push_back(c);
  CapsPtr caps = preferenceCaps(defaults);
  g_object_set(native.get(), "codec-preferences", caps.get(), nullptr);
  _transceivers.push_back(transceiver);
  sender->_track = std::move(track);
  RtpSender* s = sender.get();
  sender->_track->setStopListener([s] { s->detachSource(); });
  return sender;
}

std::shared_ptr<RtpTransceiver> PeerConnection::addRecvTransceiver(const std::string& kind) {
  if (_closed) throw WebRtcError("The peer connection is closed");
  std::vector<RtpCodecCapability> defaults;
  for (const auto& e : codecTable())
    if (mediaOf(e.capability.mimeType) == kind) defaults.push_back(e.capability);
  CapsPtr caps = preferenceCaps(defaults);
  GstWebRTCRTPTransceiver* raw = nullptr;
  g_signal_emit_by_name(_webrtc.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(), &raw);
  GObjectRef<GstWebRTCRTPTransceiver> native(raw);
  if (!native) throw WebRtcError("The engine refused a new transceiver");
  auto transceiver = std::make_shared<RtpTransceiver>(this, native.get(), kind, nullptr);
  _transceivers.push_back(transceiver);
  return transceiver;
}

std::vector<std::shared_ptr<RtpSender>> PeerConnection::getSenders() const {
  std::vector<std::shared_ptr<RtpSender>> out;
  for (const auto& t : _transceivers)
    if (t->sender()) out.push_back(t->sender());
  return out;
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label, const DataChannelInit& init) {
  if (_closed) throw WebRtcError("The peer connection is closed");
  GstState state = GST_STATE_NULL;
  gst_element_get_state(_webrtc.get(), &state, nullptr, 0);
  if (state < GST_STATE_READY) throw WebRtcError("The engine is not ready for data channels");
  StructurePtr options(gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(init.ordered), "negotiated", G_TYPE_BOOLEAN,
                                         gboolean(init.negotiated), nullptr));
  if (init.maxRetransmits >= 0) gst_structure_set(options.get(), "max-retransmits", G_TYPE_INT, init.maxRetransmits, nullptr);
  if (init.maxPacketLifeTime >= 0) gst_structure_set(options.get(), "max-packet-lifetime", G_TYPE_INT, init.maxPacketLifeTime, nullptr);
  if (!init.protocol.empty()) gst_structure_set(options.get(), "protocol", G_TYPE_STRING, init.protocol.c_str(), nullptr);
  if (init.id >= 0) gst_structure_set(options.get(), "id", G_TYPE_INT, init.id, nullptr);
  GstWebRTCDataChannel* raw = nullptr;
  g_signal_emit_by_name(_webrtc.get(), "create-data-channel", label.c_str(), options.get(), &raw);
  GObjectRef<GstWebRTCDataChannel> channel(raw);
  if (!channel) throw WebRtcError("The engine refused the data channel '" + label + "'");
  auto dc = DataChannel::wrap(channel.get());
  _dataChannels.push_back(dc);
  return dc;
}

void PeerConnection::getStats(Callback<std::vector<StatsReport>> done) {
  if (_closed) {
    QTimer::singleShot(0, _guard.context(), [done] { done(Result<std::vector<StatsReport>>::failure("The peer connection is closed")); });
    return;
  }
  GstPromise* promise = makePromise<std::vector<StatsReport>>(
      _guard.bridge(),
      [](const GstStructure* reply) {
        std::vector<StatsReport> reports;
        if (!reply) return Result<std::vector<StatsReport>>::success(std::move(reports));
        const int n = gst_structure_n_fields(reply);
        for (int i = 0; i < n; ++i) {
          const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
          if (GST_VALUE_HOLDS_STRUCTURE(v)) reports.push_back(toReport(gst_value_get_structure(v)));
        }
        return Result<std::vector<StatsReport>>::success(std::move(reports));
      },
      Callback<std::vector<StatsReport>>([this, done](Result<std::vector<StatsReport>> r) {
        if (r.ok()) {
          auto& reports = *r.value;
          // webrtcbin 1.22 swaps the types of local and remote candidates; the
          // candidate pair names them correctly by id.
          for (const auto& pair : std::vector<StatsReport>(reports)) {
            if (pair.type != "candidate-pair") continue;
            for (auto& report : reports) {
              if (report.id == pair.values.value("localCandidateId", std::string())) report.type = "local-candidate";
              else if (report.id == pair.values.value("remoteCandidateId", std::string())) report.type = "remote-candidate";
              else continue;
              report.values["type"] = report.type;
            }
          }
          // webrtcbin has no encoder figures: take them from our encoders.
          std::vector<std::shared_ptr<RtpSender>> videoSenders;
          for (const auto& s : getSenders())
            if (s->kind() == "video" && s->_encoder) videoSenders.push_back(s);
          for (auto& report : reports) {
            if (report.type != "outbound-rtp" || report.values.value("kind", std::string()) != "video" || videoSenders.empty()) continue;
            std::shared_ptr<RtpSender> sender = videoSenders.front();
            const auto [w, h] = sender->encodedFrameSize();
            if (w > 0 && h > 0) {
              report.values["frameWidth"] = w;
              report.values["frameHeight"] = h;
            }
            report.values["framesEncoded"] = sender->framesEncoded();
            report.values["encoderImplementation"] = sender->negotiatedCodec();
          }
        }
        if (done) done(std::move(r));
      }));
  g_signal_emit_by_name(_webrtc.get(), "get-stats", nullptr, promise);
  gst_promise_unref(promise);
}

void PeerConnection::close() {
  if (_closed) return;
  _closed = true;
  // From here on nothing reaches the Qt side; then stop every thread.
  _guard.bridge()->detach();
  for (gulong h : _handlers) g_signal_handler_disconnect(_webrtc.get(), h);
  _handlers.clear();
  GstRef<GstBus> bus(gst_element_get_bus(_pipeline.get()));
  gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
  for (const auto& t : _transceivers)
    if (t->sender()) t->sender()->detachSource();
  gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
  for (const auto& t : _transceivers) {
    if (t->sender()) t->sender()->teardown();
    t->_pc = nullptr;
  }
  _dataChannels.clear();
  _remoteTracks.clear();
  _connectionState = PeerConnectionState::Closed;
}

}  // namespace lumora::webrtc
