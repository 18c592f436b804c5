#pragma once

// The engine side of the peer connection objects. Fields are marked with the
// thread that owns them: "Qt" fields are touched on the Qt thread only; "worker"
// fields by the pipeline worker, and by other threads only under `mutex`.
// GStreamer callbacks hold weak references and only post; the last strong
// reference to an Impl is always released on the Qt thread or the worker.

#include "webrtc/internal/gst_handles.h"
#include "webrtc/internal/media_source.h"
#include "webrtc/internal/pipeline_worker.h"
#include "webrtc/internal/qt_thread.h"
#include "webrtc/internal/send_control.h"
#include "webrtc/peer_connection.h"

#include <atomic>
#include <mutex>

namespace lumora::webrtc {

struct DataChannel::Impl : std::enable_shared_from_this<DataChannel::Impl> {
  // Any thread: wraps the engine's channel and connects its signals at once, so
  // that no message is missed before the Qt thread sees the channel.
  static std::shared_ptr<Impl> wrap(GstWebRTCDataChannel* channel);
  ~Impl();
  void setState(DataChannelState state);  // Qt
  // The public object's callback, copied so that the owner may drop the channel inside it.
  template <typename Member, typename... Args>
  void notify(Member member, Args&&... args) {
    if (!owner || connectionClosed) return;
    if (auto fn = owner->*member) fn(std::forward<Args>(args)...);
  }
  // Qt: the connection has closed; as in browsers the channel is closed without an event.
  void closeWithConnection();

  GObjectRef<GstWebRTCDataChannel> channel;
  std::string label;
  std::vector<gulong> handlers;
  DataChannelState state = DataChannelState::Connecting;  // Qt
  DataChannel* owner = nullptr;                           // Qt
  bool connectionClosed = false;                          // Qt
};

struct RemoteTrack::Impl : std::enable_shared_from_this<RemoteTrack::Impl> {
  Impl(std::string kind, std::string id, std::string streamId)
      : kind(std::move(kind)), id(std::move(id)), streamId(std::move(streamId)) {}
  // Any thread: keeps the latest picture and has the Qt thread take it.
  void deliver(VideoFrame frame);

  const std::string kind, id, streamId;
  // Set by the first decoded picture (any thread).
  std::atomic<bool> pictured{false};
  RemoteTrack* owner = nullptr;   // Qt
  bool connectionClosed = false;  // Qt: no picture is shown after the connection closed
  std::mutex mutex;
  VideoFrame pending;   // mutex
  bool posted = false;  // mutex
};

struct RtpSender::Impl {
  Impl(std::weak_ptr<PeerConnection::Impl> pc, std::string kind, GstRef<GstPad> sinkPad, int bitrateKbps,
       std::shared_ptr<internal::SendControl> control = nullptr)
      : pc(std::move(pc)),
        kind(std::move(kind)),
        sinkPad(std::move(sinkPad)),
        control(std::move(control)),
        bitrateKbps(bitrateKbps),
        maxBitrateBps(bitrateKbps * 1000) {}

  // Qt: the playing source follows the track.
  void setTrack(std::shared_ptr<MediaStreamTrack> next);
  void applyParameters();  // Qt

  // Worker.
  void attachSource(GstElement* pipeline, std::shared_ptr<const internal::MediaSource> source, bool enabled);
  // flush: nothing flows yet (no DTLS), so the capture thread may be stuck in a
  // query on our queue; a flush frees it.
  void detachSource(GstElement* pipeline, bool flush);
  void buildEncoder(GstElement* pipeline, const std::string& codec, int payloadType, int bitrateKbps);
  void releaseElements();

  const std::weak_ptr<PeerConnection::Impl> pc;
  const std::string kind;
  const GstRef<GstPad> sinkPad;
  // Video only: the connection's congestion control (any thread; it locks itself).
  const std::shared_ptr<internal::SendControl> control;
  // Qt
  std::shared_ptr<MediaStreamTrack> track;
  RtpParameters parameters{{RtpEncodingParameters{}}, std::nullopt};
  std::string codec;
  int payloadType = -1;
  int bitrateKbps;  // the encoder's start rate without congestion control
  const int maxBitrateBps;
  // Worker
  mutable std::mutex mutex;
  GstRef<GstElement> encodeBin, encoder, valve, sourceBin;
  std::atomic<unsigned long> framesEncoded{0};
  // Pictures that passed the valve towards the encoder (the capture's rate while sending).
  std::atomic<unsigned long> framesCaptured{0};
  // The id the answer gave the playout-delay extension, 0 while it has none: read by
  // the payloader's thread for every packet.
  std::shared_ptr<std::atomic<int>> playoutDelayId = std::make_shared<std::atomic<int>>(0);
};

struct RtpTransceiver::Impl {
  std::weak_ptr<PeerConnection::Impl> pc;
  GObjectRef<GstWebRTCRTPTransceiver> native;
  std::string kind;
  std::shared_ptr<RtpSender> sender;
  std::vector<RtpCodecCapability> preferences;  // Qt
  int mlineIndex() const;
};

// The remote offer being applied, read by webrtcbin's thread when it makes the
// receiving transceivers for it.
struct RemoteOffer {
  std::mutex mutex;
  std::string sdp;
};

struct PeerConnection::Impl : std::enable_shared_from_this<PeerConnection::Impl> {
  explicit Impl(Options options) : options(options) {}
  void start(const nlohmann::json& configuration);  // Qt, once
  void connectSignals();
  void configureIce(const nlohmann::json& configuration);
  void createDescription(bool offer, Callback<SessionDescription> done);
  void setDescription(bool local, const SessionDescription& description, Callback<Done> done);
  void applyNegotiatedCodecs();
  // Follows the state of every DTLS transport the descriptions have made so far.
  void watchDtlsTransports();
  void onBusMessage(GstMessage* message);
  void onNegotiationNeeded();
  std::string midForMLine(int index) const;
  std::vector<std::shared_ptr<RtpSender>> senders() const;
  void close();
  // Runs a pipeline change on the worker, holding this Impl until it is done.
  void onWorker(std::function<void(Impl&)> fn);
  // The public object's callback, copied so that the owner may drop the connection inside it.
  template <typename Member, typename... Args>
  void notify(Member member, Args&&... args) {
    if (closed || !owner) return;
    if (auto fn = owner->*member) fn(std::forward<Args>(args)...);
  }

  const Options options;
  // Released by the worker after the pipeline has stopped.
  GstRef<GstElement> pipeline;
  GstRef<GstElement> webrtc;
  std::shared_ptr<internal::PipelineWorker> worker;
  // The video's congestion control; webrtcbin's RTP session and the video sender feed it.
  std::shared_ptr<internal::SendControl> sendControl;
  std::shared_ptr<RemoteOffer> remoteOffer = std::make_shared<RemoteOffer>();
  std::shared_ptr<std::atomic<std::uint64_t>> datagramsReceived = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Qt
  PeerConnection* owner = nullptr;
  internal::PendingOperations pending;
  std::vector<std::shared_ptr<RtpTransceiver>> transceivers;
  std::vector<std::shared_ptr<DataChannel>> dataChannels;
  std::vector<std::shared_ptr<RemoteTrack>> remoteTracks;
  std::optional<SessionDescription> localDescription;
  std::optional<SessionDescription> remoteDescription;
  PeerConnectionState connectionState = PeerConnectionState::New;
  SignalingState signalingState = SignalingState::Stable;
  bool closed = false;
  bool negotiationSeen = false;
  std::vector<std::function<void()>> waitingForNegotiation;
  std::vector<gulong> handlers;
  struct WatchedTransport {
    GstRef<GstWebRTCDTLSTransport> transport;
    gulong handler;
  };
  std::vector<WatchedTransport> dtlsTransports;
  DtlsTransportState dtlsState = DtlsTransportState::New;
};

namespace internal {
// The receive path: links a new webrtcbin src pad to a decoder and reports the
// track on the Qt thread. Runs on a streaming thread.
void linkReceivedPad(GstElement* pipeline, GstPad* pad, std::weak_ptr<PeerConnection::Impl> pc);
// Makes webrtcbin's answer to a libwebrtc offer carry transport-wide-cc. Runs on
// webrtcbin's thread.
void prepareReceivingTransceiver(GstWebRTCRTPTransceiver* transceiver, RemoteOffer& offer);
// Every RTP session the pipeline makes sends transport-wide feedback ten times a
// second, as libwebrtc's receivers do, not after every picture, and regular reports
// every second.
void tuneRtcp(GstElement* pipeline);
// Counts, from any streaming thread, every datagram the pipeline's ICE transports
// receive from the peer.
void countReceivedDatagrams(GstElement* pipeline, std::shared_ptr<std::atomic<std::uint64_t>> counter);
// Test access to the element behind a connection.
GstElement* webrtcbinOf(const PeerConnection& pc);
}  // namespace internal

}  // namespace lumora::webrtc
