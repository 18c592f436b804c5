#pragma once

// A W3C-shaped peer connection over GStreamer's webrtcbin. All methods are called
// on the Qt thread; all callbacks and completions arrive there, never inside the
// call that started them.

#include "webrtc/gst_handles.h"
#include "webrtc/media_stream.h"
#include "webrtc/thread_bridge.h"
#include "webrtc/types.h"

#include <QImage>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::webrtc {

class PeerConnection;
class RtpTransceiver;

// The URI webrtcbin takes for one ICE server URL ("turn:host:port" plus the
// server's credentials -> "turn://user:pass@host:port", both escaped).
std::string iceServerUri(const std::string& url, const IceServer& server);

template <typename T>
using Callback = std::function<void(Result<T>)>;

class DataChannel {
 public:
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  const std::string& label() const { return _label; }
  int id() const;
  bool ordered() const;
  int maxRetransmits() const;     // -1: unlimited
  int maxPacketLifeTime() const;  // -1: unset
  std::string protocol() const;
  DataChannelState state() const { return _state; }

  // Nothing is sent unless the channel is open; returns whether it was handed over.
  bool send(const std::string& text);
  bool sendBinary(const QByteArray& data);
  void close();

  std::function<void(DataChannelState)> onStateChange;
  std::function<void(const std::string&)> onTextMessage;
  std::function<void(const QByteArray&)> onBinaryMessage;

  // Adaptor internals.
  static std::shared_ptr<DataChannel> wrap(GstWebRTCDataChannel* channel);

 private:
  explicit DataChannel(GstWebRTCDataChannel* channel);
  void connectSignals();
  void setState(DataChannelState state);

  GObjectRef<GstWebRTCDataChannel> _channel;
  std::string _label;
  DataChannelState _state = DataChannelState::Connecting;
  std::vector<gulong> _handlers;
  QtThreadGuard _guard;
};

// A track received from the remote side. Video is decoded into QImages; audio is
// decoded and discarded (nothing here plays sound).
class RemoteTrack {
 public:
  ~RemoteTrack();
  const std::string& kind() const { return _kind; }
  const std::string& id() const { return _id; }
  const std::string& streamId() const { return _streamId; }

  // Qt thread: the latest decoded picture, at most one pending at a time.
  std::function<void(const QImage&)> onFrame;

  // Adaptor internals.
  RemoteTrack(std::string kind, std::string id, std::string streamId);
  void deliver(QImage frame);  // any thread

 private:
  std::string _kind, _id, _streamId;
  std::mutex _mutex;
  QImage _pending;
  bool _posted = false;
  QtThreadGuard _guard;
};

class RtpSender {
 public:
  ~RtpSender();
  std::shared_ptr<MediaStreamTrack> track() const { return _track; }
  const std::string& kind() const { return _kind; }
  RtpParameters getParameters() const { return _parameters; }
  // Applies the parameters: maxBitrate reaches the encoder; the degradation
  // preference is kept (the pipeline never adapts size or rate on its own).
  void setParameters(const RtpParameters& parameters, Callback<Done> done);
  // Swaps the source feeding this sender without renegotiation.
  void replaceTrack(std::shared_ptr<MediaStreamTrack> track, Callback<Done> done);

  // Size of the pictures the encoder currently receives (0 when not encoding).
  std::pair<int, int> encodedFrameSize() const;
  unsigned long framesEncoded() const { return _framesEncoded.load(); }
  std::string negotiatedCodec() const { return _codec; }

 private:
  friend class PeerConnection;
  friend class RtpTransceiver;
  RtpSender(PeerConnection* pc, std::string kind, GstRef<GstPad> sinkPad);
  void attachSource();
  void detachSource();
  void buildEncoder(const std::string& codec, int payloadType);
  void teardown();
  void applyBitrate();

  PeerConnection* _pc;  // cleared when the connection closes
  std::string _kind;
  GstRef<GstPad> _sinkPad;
  std::shared_ptr<MediaStreamTrack> _track;
  RtpParameters _parameters;
  std::string _codec;
  int _payloadType = -1;
  GstRef<GstElement> _encodeBin;
  GstRef<GstElement> _encoder;
  GstRef<GstElement> _valve;
  GstRef<GstElement> _queue;
  GstRef<GstElement> _sourceBin;
  std::atomic<unsigned long> _framesEncoded{0};
  int _bitrateKbps = 4000;
};

class RtpTransceiver {
 public:
  std::string mid() const;
  std::string kind() const { return _kind; }
  TransceiverDirection direction() const;
  std::shared_ptr<RtpSender> sender() const { return _sender; }
  // Restricts and orders the codecs of this transceiver's next offer or answer.
  void setCodecPreferences(const std::vector<RtpCodecCapability>& codecs, Callback<Done> done);
  std::vector<RtpCodecCapability> codecPreferences() const { return _preferences; }

  // Adaptor internals.
  RtpTransceiver(PeerConnection* pc, GstWebRTCRTPTransceiver* transceiver, std::string kind, std::shared_ptr<RtpSender> sender);
  GstWebRTCRTPTransceiver* native() const { return _transceiver.get(); }
  int mlineIndex() const;

 private:
  friend class PeerConnection;
  PeerConnection* _pc;
  GObjectRef<GstWebRTCRTPTransceiver> _transceiver;
  std::string _kind;
  std::shared_ptr<RtpSender> _sender;
  std::vector<RtpCodecCapability> _preferences;
};

class PeerConnection {
 public:
  struct Options {
    // Test seam: behave like an engine without per-transceiver codec preferences.
    bool refuseCodecPreferences = false;
    // Target bitrate of video encoders, kbit/s: the 2.5 Mb/s that libwebrtc aims at
    // for screen content. There is no congestion control to move it.
    int videoBitrateKbps = 2500;
  };

  // configuration: {"iceServers": [{"urls": [...], "username": ..., "credential": ...}], "sdpSemantics": ...}
  explicit PeerConnection(const nlohmann::json& configuration, Options options);
  explicit PeerConnection(const nlohmann::json& configuration);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // What this engine can send, per kind ("video" or "audio").
  static RtpCapabilities senderCapabilities(const std::string& kind);

  std::function<void(PeerConnectionState)> onConnectionState;
  std::function<void(IceConnectionState)> onIceConnectionState;
  std::function<void(IceGatheringState)> onIceGatheringState;
  std::function<void(SignalingState)> onSignalingState;
  std::function<void(const IceCandidate&)> onIceCandidate;
  std::function<void(std::shared_ptr<RemoteTrack>)> onTrack;
  std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
  std::function<void()> onNegotiationNeeded;

  void createOffer(Callback<SessionDescription> done);
  void createAnswer(Callback<SessionDescription> done);
  void setLocalDescription(const SessionDescription& description, Callback<Done> done);
  void setRemoteDescription(const SessionDescription& description, Callback<Done> done);
  void addIceCandidate(const IceCandidate& candidate, Callback<Done> done);
  std::optional<SessionDescription> localDescription() const { return _localDescription; }
  std::optional<SessionDescription> remoteDescription() const { return _remoteDescription; }

  // Adds a sending transceiver for the track (send-only, NACK/RTX on for video).
  std::shared_ptr<RtpSender> addTrack(std::shared_ptr<MediaStreamTrack> track, const std::vector<std::string>& streamIds);
  // Adds a receive-only transceiver ("audio" or "video").
  std::shared_ptr<RtpTransceiver> addRecvTransceiver(const std::string& kind);
  std::vector<std::shared_ptr<RtpTransceiver>> getTransceivers() const { return _transceivers; }
  std::vector<std::shared_ptr<RtpSender>> getSenders() const;

  // Throws WebRtcError when the connection is closed or the engine refuses.
  std::shared_ptr<DataChannel> createDataChannel(const std::string& label, const DataChannelInit& init);

  // "outbound-rtp" video reports carry frameWidth/frameHeight/framesEncoded of the encoder;
  // candidate reports carry their true local/remote type.
  void getStats(Callback<std::vector<StatsReport>> done);

  PeerConnectionState connectionState() const { return _connectionState; }
  SignalingState signalingState() const { return _signalingState; }
  // Stops all media and ICE; joins GStreamer's streaming threads. Idempotent.
  void close();
  bool closed() const { return _closed; }

  // Adaptor internals.
  GstElement* pipeline() const { return _pipeline.get(); }
  GstElement* webrtcbin() const { return _webrtc.get(); }
  const Options& options() const { return _options; }

 private:
  friend class RtpSender;
  friend class RtpTransceiver;
  struct SignalHandler;
  void connectSignals();
  void configureIce(const nlohmann::json& configuration);
  void onBusMessage(GstMessage* message);
  void handlePadAdded(GstPad* pad);
  void applyNegotiatedCodecs();
  std::string midForMLine(int index) const;
  void createDescription(bool offer, Callback<SessionDescription> done);
  void setDescription(bool local, const SessionDescription& description, Callback<Done> done);
  bool _readyForOffer() const;

  Options _options;
  GstRef<GstElement> _pipeline;
  GstRef<GstElement> _webrtc;
  std::vector<std::shared_ptr<RtpTransceiver>> _transceivers;
  std::vector<std::shared_ptr<DataChannel>> _dataChannels;
  std::vector<std::shared_ptr<RemoteTrack>> _remoteTracks;
  std::optional<SessionDescription> _localDescription;
  std::optional<SessionDescription> _remoteDescription;
  PeerConnectionState _connectionState = PeerConnectionState::New;
  SignalingState _signalingState = SignalingState::Stable;
  bool _closed = false;
  bool _negotiationSeen = false;
  std::vector<std::function<void()>> _waitingForNegotiation;
  std::vector<gulong> _handlers;
  std::shared_ptr<std::map<GstPad*, std::shared_ptr<RemoteTrack>>> _padTracks;
  // The remote offer being applied, read by webrtcbin's thread when it makes the
  // receiving transceivers for it.
  std::mutex _remoteOfferMutex;
  std::string _remoteOfferSdp;
  void prepareReceivingTransceiver(GstWebRTCRTPTransceiver* transceiver);
  QtThreadGuard _guard;
};

}  // namespace lumora::webrtc
