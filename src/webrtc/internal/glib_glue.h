#pragma once

// GLib signal and promise plumbing: how an engine event leaves webrtcbin's thread.

#include "webrtc/internal/gst_handles.h"
#include "webrtc/internal/qt_thread.h"
#include "webrtc/types.h"

#include <utility>

namespace lumora::webrtc::internal {

// User data of one connected GLib signal or promise; freed by GLib with the handler.
template <typename T>
struct Hook {
  T data;
  static void destroy(gpointer p, GClosure*) { delete static_cast<Hook*>(p); }
  static void destroyPlain(gpointer p) { delete static_cast<Hook*>(p); }
};

// Connects `callback` (a captureless function whose last argument is the Hook<T>*).
template <typename T, typename Sig>
gulong connectHook(gpointer instance, const char* signal, T data, Sig callback) {
  return g_signal_connect_data(instance, signal, G_CALLBACK(callback), new Hook<T>{std::move(data)}, Hook<T>::destroy,
                               GConnectFlags(0));
}

std::string errorText(const GstStructure* reply);

// The first element directly inside `bin` made by `factory` (e.g. webrtcbin's rtpbin);
// borrowed, null if none.
GstElement* childMadeBy(GstElement* bin, const char* factory);

// A promise whose reply `extract` turns into a value on webrtcbin's thread; `done`
// gets it later on the Qt thread.
template <typename T, typename Extract>
GstPromise* makePromise(Extract extract, Callback<T> done) {
  auto fn = [extract = std::move(extract), done = std::move(done)](GstPromise* promise) mutable {
    Result<T> result = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED
                           ? extract(gst_promise_get_reply(promise))
                           : Result<T>::failure("The engine dropped the operation");
    postToQt([done, result = std::move(result)]() mutable {
      if (done) done(std::move(result));
    });
  };
  using H = Hook<decltype(fn)>;
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) { static_cast<H*>(data)->data(promise); }, new H{std::move(fn)},
      H::destroyPlain);
}

template <typename T>
T enumProperty(gpointer object, const char* name) {
  gint value = 0;
  g_object_get(object, name, &value, nullptr);
  return static_cast<T>(value);
}

PeerConnectionState fromGst(GstWebRTCPeerConnectionState s);
IceConnectionState fromGst(GstWebRTCICEConnectionState s);
IceGatheringState fromGst(GstWebRTCICEGatheringState s);
SignalingState fromGst(GstWebRTCSignalingState s);
DataChannelState fromGst(GstWebRTCDataChannelState s);
DtlsTransportState fromGst(GstWebRTCDTLSTransportState s);

}  // namespace lumora::webrtc::internal
