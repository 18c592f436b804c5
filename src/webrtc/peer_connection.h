#pragma once

// A W3C-shaped peer connection over GStreamer's webrtcbin. All methods are called
// on the Qt thread; all callbacks and completions arrive there, never inside the
// call that started them. Every operation that takes a callback completes exactly
// once: with its result, or with closedErrorText when the connection is closed or
// destroyed first. Any object here may be destroyed inside any of its callbacks.
// Nothing here waits for an engine thread: teardown finishes on a worker.

#include "webrtc/media_stream.h"
#include "webrtc/types.h"
#include "webrtc/video_frame.h"

#include <QByteArray>
#include <QImage>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumora::webrtc {

// The URI webrtcbin takes for one ICE server URL ("turn:host:port" plus the
// server's credentials -> "turn://user:pass@host:port", both escaped).
std::string iceServerUri(const std::string& url, const IceServer& server);

class DataChannel {
 public:
  struct Impl;
  explicit DataChannel(std::shared_ptr<Impl> impl);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  const std::string& label() const;
  int id() const;
  bool ordered() const;
  int maxRetransmits() const;     // -1: unlimited
  int maxPacketLifeTime() const;  // -1: unset
  std::string protocol() const;
  DataChannelState state() const;

  // Nothing is sent unless the channel is open; returns whether it was handed over.
  bool send(const std::string& text);
  bool sendBinary(const QByteArray& data);
  void close();

  std::function<void(DataChannelState)> onStateChange;
  std::function<void(const std::string&)> onTextMessage;
  std::function<void(const QByteArray&)> onBinaryMessage;

  const std::shared_ptr<Impl>& impl() const { return _impl; }

 private:
  std::shared_ptr<Impl> _impl;
};

// A track received from the remote side. Video arrives as decoded VideoFrames; audio is
// decoded and discarded (nothing here plays sound).
class RemoteTrack {
 public:
  struct Impl;
  explicit RemoteTrack(std::shared_ptr<Impl> impl);
  ~RemoteTrack();
  RemoteTrack(const RemoteTrack&) = delete;
  RemoteTrack& operator=(const RemoteTrack&) = delete;

  const std::string& kind() const;
  const std::string& id() const;
  const std::string& streamId() const;

  // The latest decoded picture; when the Qt thread is busy, older ones are skipped.
  std::function<void(const VideoFrame&)> onFrame;

  const std::shared_ptr<Impl>& impl() const { return _impl; }

 private:
  std::shared_ptr<Impl> _impl;
};

class RtpSender {
 public:
  struct Impl;
  explicit RtpSender(std::shared_ptr<Impl> impl);
  ~RtpSender();
  RtpSender(const RtpSender&) = delete;
  RtpSender& operator=(const RtpSender&) = delete;

  std::shared_ptr<MediaStreamTrack> track() const;
  const std::string& kind() const;
  RtpParameters getParameters() const;
  // Applies the parameters: maxBitrate reaches the encoder; the degradation
  // preference is kept (the pipeline never adapts size or rate on its own).
  void setParameters(const RtpParameters& parameters, Callback<Done> done);
  // Swaps the source feeding this sender without renegotiation; completes once the
  // new source plays.
  void replaceTrack(std::shared_ptr<MediaStreamTrack> track, Callback<Done> done);

  // Size of the pictures the encoder currently receives (0 when not encoding).
  std::pair<int, int> encodedFrameSize() const;
  unsigned long framesEncoded() const;
  // Pictures the capture handed towards the encoder; more than framesEncoded when the
  // encoder could not keep up.
  unsigned long framesCaptured() const;
  std::string negotiatedCodec() const;

  const std::shared_ptr<Impl>& impl() const { return _impl; }

 private:
  std::shared_ptr<Impl> _impl;
};

class RtpTransceiver {
 public:
  struct Impl;
  explicit RtpTransceiver(std::shared_ptr<Impl> impl);
  ~RtpTransceiver();
  RtpTransceiver(const RtpTransceiver&) = delete;
  RtpTransceiver& operator=(const RtpTransceiver&) = delete;

  std::string mid() const;
  std::string kind() const;
  TransceiverDirection direction() const;
  std::shared_ptr<RtpSender> sender() const;
  // Restricts and orders the codecs of this transceiver's next offer or answer.
  void setCodecPreferences(const std::vector<RtpCodecCapability>& codecs, Callback<Done> done);
  std::vector<RtpCodecCapability> codecPreferences() const;

  const std::shared_ptr<Impl>& impl() const { return _impl; }

 private:
  std::shared_ptr<Impl> _impl;
};

class PeerConnection {
 public:
  struct Options {
    // Behave like an engine without per-transceiver codec preferences (older
    // libwebrtc builds); the connector then restricts its offer by hand.
    bool refuseCodecPreferences = false;
    // Target bitrate of video encoders, kbit/s: the 2.5 Mb/s that libwebrtc aims at
    // for screen content. There is no congestion control to move it.
    int videoBitrateKbps = 2500;
  };

  // configuration: {"iceServers": [{"urls": [...], "username": ..., "credential": ...}], "sdpSemantics": ...}
  PeerConnection(const nlohmann::json& configuration, Options options);
  explicit PeerConnection(const nlohmann::json& configuration);
  // Closes the connection; returns without waiting for the engine's threads.
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // What this engine can send, per kind ("video" or "audio").
  static RtpCapabilities senderCapabilities(const std::string& kind);

  std::function<void(PeerConnectionState)> onConnectionState;
  std::function<void(IceConnectionState)> onIceConnectionState;
  std::function<void(IceGatheringState)> onIceGatheringState;
  // The DTLS transport's state (one transport: media and data are bundled).
  std::function<void(DtlsTransportState)> onDtlsState;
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
  std::optional<SessionDescription> localDescription() const;
  std::optional<SessionDescription> remoteDescription() const;

  // Adds a sending transceiver for the track (send-only, NACK/RTX on for video).
  std::shared_ptr<RtpSender> addTrack(std::shared_ptr<MediaStreamTrack> track,
                                      const std::vector<std::string>& streamIds);
  // Adds a receive-only transceiver ("audio" or "video").
  std::shared_ptr<RtpTransceiver> addRecvTransceiver(const std::string& kind);
  std::vector<std::shared_ptr<RtpTransceiver>> getTransceivers() const;
  std::vector<std::shared_ptr<RtpSender>> getSenders() const;

  // Throws WebRtcError when the connection is closed or the engine refuses.
  std::shared_ptr<DataChannel> createDataChannel(const std::string& label, const DataChannelInit& init);

  // "outbound-rtp" video reports carry frameWidth/frameHeight/framesEncoded of the encoder;
  // candidate reports carry their true local/remote type.
  void getStats(Callback<std::vector<StatsReport>> done);
  // Datagrams received from the peer so far, of every kind but ICE's own checks: media,
  // RTCP, DTLS and data channels. A live connection's RTCP keeps it moving while no
  // media flows.
  std::uint64_t datagramsReceived() const;

  PeerConnectionState connectionState() const;
  SignalingState signalingState() const;
  // Stops all media and ICE and fails every pending operation. Idempotent; returns
  // at once, the engine's threads end shortly after on a worker.
  void close();
  bool closed() const;
  const Options& options() const;

  struct Impl;
  const std::shared_ptr<Impl>& impl() const { return _impl; }

 private:
  std::shared_ptr<Impl> _impl;
};

}  // namespace lumora::webrtc
