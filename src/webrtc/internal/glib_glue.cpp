/*
 * Translates what webrtcbin reports into the engine's own terms: promise replies into error text,
 * and native state enums into the public ones. The functions keep no state between calls. The
 * fromGst overloads are chosen by argument type and switch on names, so native and public enums
 * need not share their numbering; a value outside the listed ones gets the starting state of its
 * kind.
 */
#include "webrtc/internal/glib_glue.h"

namespace lumora::webrtc::internal {

std::string errorText(const GstStructure* reply) {
  // An empty string stands for success, and a null reply or one without a GError field counts as
  // that. The type check also keeps the read below from meeting a field of another type.
  if (!reply || !gst_structure_has_field_typed(reply, "error", G_TYPE_ERROR)) return {};
  GError* raw = nullptr;
  gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
  // gst_structure_get hands out a copy of the boxed error, which must be freed here; the reply
  // keeps its own.
  ErrorPtr error(raw);
  // The fallback text keeps an error with a null message from being read as success.
  return error && error->message ? std::string(error->message) : std::string("The engine refused the operation");
}

GstElement* childMadeBy(GstElement* bin, const char* factory) {
  GstElement* found = nullptr;
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  // found is tested first, so the search stops at a match without fetching another element.
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* made = gst_element_get_factory(e);
    if (made && g_strcmp0(GST_OBJECT_NAME(made), factory) == 0) found = e;
    // Drops the reference the iterator put into the value. found stays usable only because the bin
    // still holds the element, so a caller who keeps it longer must take a reference.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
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
  // Reached only by a number that matches no case above, which enumProperty could yield because it
  // casts a plain int.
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

DtlsTransportState fromGst(GstWebRTCDTLSTransportState s) {
  switch (s) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW: return DtlsTransportState::New;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTING: return DtlsTransportState::Connecting;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED: return DtlsTransportState::Connected;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED: return DtlsTransportState::Closed;
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED: return DtlsTransportState::Failed;
  }
  return DtlsTransportState::New;
}

DataChannelState fromGst(GstWebRTCDataChannelState s) {
  switch (s) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING: return DataChannelState::Connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return DataChannelState::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return DataChannelState::Closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return DataChannelState::Closed;
    // Takes in any native value not named above, so such a channel counts as not yet open.
    default: return DataChannelState::Connecting;
  }
}

}  // namespace lumora::webrtc::internal
