// A bare GStreamer webrtcbin sender for the sharing benchmark: captures the X screen
// ($DISPLAY) with ximagesrc, encodes with x264 under the settings given on the
// command line, and shares it to the display behind a signalling WebSocket that
// speaks the display-peer protocol (tests/peers/README.md). It exists to compare
// encoder settings against Chromium in bench/run-share-bench.sh; the app's own
// sender is the WebRTC adaptor in src/webrtc.
//
//   lumora-gst-share-sender --signal ws://127.0.0.1:<Q>/ [--bitrate kbps] [--fps 30]
//       [--width 1920 --height 1080] [--preset ultrafast] [--tune zerolatency]
//       [--psy-tune none] [--keyint 0] [--vbv-ms 0] [--x264-options "k=v:k=v"] [--threads 0]
//       [--convert-threads 1]
//
// Runs until killed or until the signalling socket closes.
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Filled by parse from the command line and read once by startPipeline, which turns nearly all of
// it into pipeline text; signal alone goes to the WebSocket instead.
struct Settings {
  std::string signal;
  int bitrateKbps = 0;  // 0: 4000
  int fps = 30;
  int width = 1920;
  int height = 1080;
  std::string preset = "ultrafast";
  std::string tune = "zerolatency";
  std::string psyTune = "none";
  int keyint = 0;
  // At 0 the property is left out of the pipeline text, so x264enc keeps its own default buffer.
  int vbvMs = 0;
  int threads = 0;
  int convertThreads = 1;
  std::string x264Options;
};

// main sets app and socket before its event loop starts, and startPipeline sets the two elements.
// The GStreamer callbacks reach all of them through these globals.
QCoreApplication* app = nullptr;
QWebSocket* socket = nullptr;
GstElement* pipeline = nullptr;
GstElement* webrtc = nullptr;
std::vector<std::string> mids;  // of the local offer, by m-line index; written before gathering starts

// webrtcbin calls back on its own threads; the socket lives on the Qt thread.
void onQtThread(std::function<void()> fn) { QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection); }

// The message is turned into text on the calling thread, so the queued call owns its copy and
// refers to nothing of the caller's. The socket is tested when the call runs, not when it is
// queued.
void sendJson(const nlohmann::json& message) {
  onQtThread([text = QString::fromStdString(message.dump())] {
    if (socket) socket->sendTextMessage(text);
  });
}

// Receives the promise made in onNegotiationNeeded and drops its reference. The reply belongs to
// the promise, but gst_structure_get hands out a copy of the offer, so the offer stays valid after
// the unref and is freed at the end here.
void onOfferCreated(GstPromise* promise, gpointer) {
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* offer = nullptr;
  gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  gst_promise_unref(promise);
  if (!offer) {
    std::fprintf(stderr, "gst-share-sender: no offer\n");
    onQtThread([] { QCoreApplication::exit(1); });
    return;
  }
  // Must come before set-local-description, which lets gathering begin: onIceCandidate reads mids
  // without a lock. A media section without a mid attribute gets its index as text, so the first
  // would be "0".
  for (guint i = 0; i < gst_sdp_message_medias_len(offer->sdp); ++i) {
    const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(offer->sdp, i), "mid");
    mids.emplace_back(mid ? mid : std::to_string(i));
  }
  g_signal_emit_by_name(webrtc, "set-local-description", offer, nullptr);
  gchar* text = gst_sdp_message_as_text(offer->sdp);
  sendJson({{"type", "offer"}, {"sdp", text}});
  g_free(text);
  gst_webrtc_session_description_free(offer);
}

// Creating the offer is asynchronous: webrtcbin fulfils the promise later, and onOfferCreated
// continues from there.
void onNegotiationNeeded(GstElement* element, gpointer) {
  GstPromise* promise = gst_promise_new_with_change_func(onOfferCreated, nullptr, nullptr);
  g_signal_emit_by_name(element, "create-offer", nullptr, promise);
}

// Maps the m-line index to the mid of the offer. With mids holding only "video0", index 0 gives
// "video0" and index 1 falls back to "1".
void onIceCandidate(GstElement*, guint mlineIndex, gchar* candidate, gpointer) {
  const std::string mid = mlineIndex < mids.size() ? mids[mlineIndex] : std::to_string(mlineIndex);
  sendJson({{"type", "candidate"}, {"candidate", candidate}, {"sdpMid", mid}, {"sdpMLineIndex", mlineIndex}});
}

// Runs on the Qt thread for each text message from the display's side. Parsing is told not to
// throw, so text that is not JSON comes back as discarded and is ignored; unknown types are
// ignored too.
void onSignal(const QString& text) {
  const auto m = nlohmann::json::parse(text.toStdString(), nullptr, false);
  if (m.is_discarded()) return;
  const std::string type = m.value("type", "");
  if (type == "answer") {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(m.value("sdp", "").c_str(), &sdp);
    // The description takes ownership of sdp, so freeing answer below frees both.
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    g_signal_emit_by_name(webrtc, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
  } else if (type == "candidate") {
    const std::string candidate = m.value("candidate", "");
    // An empty candidate string marks the end of the candidates and carries nothing to add.
    if (!candidate.empty())
      g_signal_emit_by_name(webrtc, "add-ice-candidate", m.value("sdpMLineIndex", 0u), candidate.c_str());
  } else if (type == "error") {
    std::fprintf(stderr, "gst-share-sender: display error: %s\n", m.value("message", "").c_str());
  }
}

// A sync handler runs on whichever thread posts the message, so no GLib main loop has to watch the
// bus. For the same reason the exit is queued to the Qt thread.
GstBusSyncReply onBus(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::fprintf(stderr, "gst-share-sender: %s (%s)\n", error->message, debug ? debug : "");
    g_clear_error(&error);
    g_free(debug);
    onQtThread([] { QCoreApplication::exit(1); });
  }
  return GST_BUS_PASS;
}

bool startPipeline(const Settings& s) {
  const int bitrate = s.bitrateKbps > 0 ? s.bitrateKbps : 4000;
  std::string x264 = "x264enc speed-preset=" + s.preset + " tune=" + s.tune + " psy-tune=" + s.psyTune +
                     " bitrate=" + std::to_string(bitrate) + " key-int-max=" + std::to_string(s.keyint) +
                     " threads=" + std::to_string(s.threads);
  if (s.vbvMs > 0) x264 += " vbv-buf-capacity=" + std::to_string(s.vbvMs);
  // The quotes keep the whole list as one property value; the character check in parse lets no
  // quote or space into it.
  if (!s.x264Options.empty()) x264 += " option-string=\"" + s.x264Options + "\"";
  // The leaky queue holds at most two raw frames and drops the oldest when the encoder falls
  // behind, so delay cannot build up there. It also gives the encoder a thread of its own.
  // config-interval=-1 repeats SPS and PPS with every IDR frame, so a decoder can start at any of
  // them.
  const std::string description =
      "ximagesrc use-damage=false show-pointer=false ! video/x-raw,framerate=" + std::to_string(s.fps) +
      "/1 ! videoscale ! videorate ! videoconvert n-threads=" + std::to_string(s.convertThreads) +
      " ! video/x-raw,format=I420,width=" + std::to_string(s.width) + ",height=" + std::to_string(s.height) +
      ",framerate=" + std::to_string(s.fps) + "/1 ! queue max-size-buffers=2 leaky=downstream ! " + x264 +
      " ! video/x-h264,profile=constrained-baseline ! rtph264pay config-interval=-1 aggregate-mode=zero-latency ! "
      "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000 ! "
      "webrtcbin name=send bundle-policy=max-bundle";
  std::fprintf(stderr, "gst-share-sender: %s\n", description.c_str());
  GError* error = nullptr;
  pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::fprintf(stderr, "gst-share-sender: %s\n", error ? error->message : "bad pipeline");
    g_clear_error(&error);
    return false;
  }
  // Returns a new reference, which main releases after the pipeline has stopped.
  webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "send");
  // libnice asks the router for port mappings unless told not to.
  GstElement* webrtcElement = webrtc;
  GObject* agent = nullptr;
  g_object_get(webrtcElement, "ice-agent", &agent, nullptr);
  // Both g_object_get calls hand out references, hence the unrefs. If either object is absent, the
  // setting is skipped and startup goes on.
  if (agent) {
    GObject* nice = nullptr;
    g_object_get(agent, "agent", &nice, nullptr);
    if (nice) {
      g_object_set(nice, "upnp", FALSE, nullptr);
      g_object_unref(nice);
    }
    g_object_unref(agent);
  }
  // Handlers are connected before any state change, so that no early signal or bus error is
  // missed.
  g_signal_connect(webrtc, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), nullptr);
  g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), nullptr);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, onBus, nullptr, nullptr);
  gst_object_unref(bus);

  // Stopping at READY first leaves a point at which the transceivers can be changed before media
  // flows.
  if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) return false;
  // Retransmissions for the receiver's NACKs.
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
  for (guint i = 0; transceivers && i < transceivers->len; ++i) {
    auto* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
    g_object_set(t, "do-nack", TRUE, nullptr);
  }
  if (transceivers) g_array_unref(transceivers);
  // Only FAILURE counts as an error: a live source can validly report an asynchronous or
  // no-preroll change instead.
  return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

// Every option takes a value, and a repeated option overrides the earlier one. Returns false on
// the first bad argument or when the final check fails.
bool parse(int argc, char** argv, Settings& s) {
  // std::atoi gives 0 for text that is not a number: "--fps abc" is then refused by the last line,
  // while "--bitrate abc" ends up as the 4000 default.
  std::map<std::string, std::function<void(const char*)>> options{
      {"--signal", [&](const char* v) { s.signal = v; }},
      {"--bitrate", [&](const char* v) { s.bitrateKbps = std::atoi(v); }},
      {"--fps", [&](const char* v) { s.fps = std::atoi(v); }},
      {"--width", [&](const char* v) { s.width = std::atoi(v); }},
      {"--height", [&](const char* v) { s.height = std::atoi(v); }},
      {"--preset", [&](const char* v) { s.preset = v; }},
      {"--tune", [&](const char* v) { s.tune = v; }},
      {"--psy-tune", [&](const char* v) { s.psyTune = v; }},
      {"--keyint", [&](const char* v) { s.keyint = std::atoi(v); }},
      {"--vbv-ms", [&](const char* v) { s.vbvMs = std::atoi(v); }},
      {"--threads", [&](const char* v) { s.threads = std::atoi(v); }},
      {"--convert-threads", [&](const char* v) { s.convertThreads = std::atoi(v); }},
      {"--x264-options", [&](const char* v) { s.x264Options = v; }},
  };
  for (int i = 1; i < argc; ++i) {
    const auto it = options.find(argv[i]);
    if (it == options.end() || i + 1 >= argc) {
      std::fprintf(stderr, "gst-share-sender: bad argument %s\n", argv[i]);
      return false;
    }
    it->second(argv[++i]);
  }
  // Keep option values to what the pipeline text can carry.
  for (const std::string* v : {&s.preset, &s.tune, &s.psyTune, &s.x264Options}) {
    // A space, quote or "!" would change how the launch text is split into properties and
    // elements. "ref=1:bframes=0" passes, while "ref=1 bframes=0" is refused at the space.
    for (char c : *v) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("=:+-_.,").find(c) == std::string::npos) {
        std::fprintf(stderr, "gst-share-sender: bad character in option value %s\n", v->c_str());
        return false;
      }
    }
  }
  return !s.signal.empty() && s.fps > 0 && s.width > 0 && s.height > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before parse because gst_init removes GStreamer's own --gst options from argv, which
  // parse would reject as unknown.
  gst_init(&argc, &argv);
  QCoreApplication application(argc, argv);
  app = &application;
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::fprintf(stderr, "usage: lumora-gst-share-sender --signal ws://host:port/ [options]\n");
    return 2;
  }
  QWebSocket ws;
  socket = &ws;
  QObject::connect(&ws, &QWebSocket::textMessageReceived, onSignal);
  // The pipeline waits for the open socket, since its offer and candidates are sent as soon as
  // they exist.
  QObject::connect(&ws, &QWebSocket::connected, [&] {
    if (!startPipeline(settings)) QCoreApplication::exit(1);
  });
  QObject::connect(&ws, &QWebSocket::disconnected, [] { QCoreApplication::exit(0); });
  ws.open(QUrl(QString::fromStdString(settings.signal)));
  const int status = QCoreApplication::exec();
  // Any send that still runs after this finds no socket and does nothing.
  socket = nullptr;
  // Still null if the connection never opened or the description did not parse. The NULL state
  // stops the streaming threads and must come before the last references are dropped.
  if (pipeline) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(webrtc);
    gst_object_unref(pipeline);
  }
  return status;
}
