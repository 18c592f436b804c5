#pragma once

// One room of an ion-sfu server: a publisher connection whose offers this client
// makes (it carries only data channels here) and a subscriber connection whose
// offers the server makes (the display's screen arrives on it), negotiated over the
// room's JSON-RPC signal. Everything on the Qt thread. The owner may drop the client
// inside any of its callbacks.

#include "remote/signal/signal.h"
#include "webrtc/peer_connection.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumora::remote {

enum class TransportRole { publisher = 0, subscriber = 1 };

// The remote stream a track belongs to.
struct RemoteStream {
  std::string id;
};

class Transport {
 public:
  // Creates the peer connection (and, for the publisher, its "ion-sfu" channel) and
  // sends every local candidate as a trickle with this transport's role as target.
  static std::unique_ptr<Transport> create(int role, std::shared_ptr<Signal> signal, const nlohmann::json& configuration);
  ~Transport();

  int role() const { return _role; }
  webrtc::PeerConnection* peerConnection() const { return _peerConnection.get(); }
  const std::shared_ptr<webrtc::DataChannel>& sfuChannel() const { return _sfuChannel; }

  // Remote candidates are applied at once only after the remote description is.
  bool remoteDescriptionApplied = false;
  std::vector<webrtc::IceCandidate> pendingCandidates;

  // Adds the held candidates without waiting for each, and forgets them.
  void drainPendingCandidates();
  void setSfuChannel(std::shared_ptr<webrtc::DataChannel> channel) { _sfuChannel = std::move(channel); }
  // "publisher" or "subscriber", as the debug lines name the connection.
  const char* name() const;
  // The connection's state, after the debug line about it.
  std::function<void(webrtc::PeerConnectionState)> onConnectionState;
  // Closes and releases the peer connection (returns at once).
  void close();

 private:
  Transport(int role) : _role(role) {}
  int _role;
  std::unique_ptr<webrtc::PeerConnection> _peerConnection;
  std::shared_ptr<webrtc::DataChannel> _sfuChannel;
};

class Client {
 public:
  // {"iceServers": [], "sdpSemantics": "unified-plan"}
  static nlohmann::json defaultConfig();
  // Ordered, at most 30 retransmissions, "sctp", not pre-negotiated, id 0.
  static webrtc::DataChannelInit dataChannelOptions();
  static constexpr const char* sfuChannelLabel = "ion-sfu";

  // Makes both transports and starts the signal's connection; joins once it is open.
  static QCoro::Task<std::unique_ptr<Client>> create(std::string sid, std::shared_ptr<Signal> signal, std::string uid);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Completes once the server's "ion-sfu" channel has arrived on the subscriber;
  // fails (after the line "join: e => …") on any error on the way, also when the
  // server refuses the join or the client is closed first.
  QCoro::Task<> join(std::string sid, std::string uid);
  // A new channel of the owner's on the publisher.
  QCoro::Task<std::shared_ptr<webrtc::DataChannel>> createDataChannel(std::string label);
  // Closes and releases both peer connections, publisher first, then the signal.
  void close();

  QCoro::Task<> negotiate(webrtc::SessionDescription offer);
  void trickle(const Trickle& trickle);
  QCoro::Task<> onnegotiationneeded();
  // Restricts the first audio section to opus and the first video section to H.264.
  static void setPreferredCodec(webrtc::SessionDescription& offer);

  bool joined() const { return _joined; }
  Transport* transport(TransportRole role) const;

  std::function<void(std::shared_ptr<webrtc::RemoteTrack>, RemoteStream)> onRemoteTrack;
  std::function<void(std::shared_ptr<webrtc::DataChannel>)> onRemoteDataChannel;
  std::function<void(int code, std::string reason)> onSignalClosed;
  // The subscriber's connection failed, or for mediaTimeoutSeconds nothing at all
  // arrived on it (a quiet display still sends its RTCP): nothing more will arrive.
  // Raised once.
  std::function<void()> onConnectionLost;
  // The client has sent its answer to a server offer.
  std::function<void()> onSubscriberAnswered;
  static constexpr int mediaTimeoutSeconds = 10;

 private:
  Client(std::shared_ptr<Signal> signal) : _signal(std::move(signal)) {}
  void _onSubscriberDataChannel(std::shared_ptr<webrtc::DataChannel> channel);
  void _finishJoin(std::string error);
  void _watchMedia();
  void _connectionLost(const std::string& why);

  std::shared_ptr<Signal> _signal;
  std::map<int, std::unique_ptr<Transport>> _transportsByRole;
  bool _joined = false;
  bool _joining = false;
  bool _closed = false;
  bool _sfuChannelArrived = false;
  bool _lost = false;
  std::unique_ptr<QTimer> _mediaWatch;
  std::uint64_t _lastDatagramsReceived = 0;
  int _secondsWithoutMedia = 0;
  // The running join waits for the server's "ion-sfu" channel through this.
  std::function<void(webrtc::Result<webrtc::Done>)> _joinDone;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lumora::remote
