/*
 * Runs one room session over two WebRTC connections: the publisher sends offers, and the
 * subscriber answers the server's. Client::create wires up the signal's callbacks and connects it;
 * once it opens, the join exchanges the first offer and answer, while negotiate() may already be
 * answering offers from the server. Remote candidates are held per transport until its remote
 * description is applied. Coroutines and callbacks hold a weak reference to _alive, because the
 * client may be destroyed while they wait. A failed join, a closed signal or a lost connection
 * reaches the owner through its callbacks.
 */
#include "remote/sfu_client.h"

#include "remote/codec_capability_selector.h"
#include "remote/logger.h"
#include "webrtc/awaitable.h"

#include <QDebug>
#include <QTimer>

// Every awaitable below is a named local: GCC 12 destroys temporaries of a
// co_await expression twice.

namespace lumora::remote {

using webrtc::Done;

namespace {
constexpr const char* closedText = "the SFU client is closed";

// The signal speaks the wire's records, the engine its own.
webrtc::SessionDescription toEngine(const remote::SessionDescription& d) { return {d.sdp, d.type}; }
remote::SessionDescription toWire(const webrtc::SessionDescription& d) { return {d.sdp, d.type}; }
// Fields the wire leaves null become "" and 0 for the engine, so a candidate without sdpMid and
// sdpMLineIndex goes in with an empty mid and line index 0.
webrtc::IceCandidate toEngine(const remote::IceCandidate& c) {
  return {c.candidate.value_or(""), c.sdpMid.value_or(""), c.sdpMLineIndex.value_or(0)};
}
remote::IceCandidate toWire(const webrtc::IceCandidate& c) { return {c.candidate, c.sdpMid, c.sdpMLineIndex}; }

void logError(const std::string& text) { Logger::instance().error(QString::fromStdString(text)); }

// Called after a co_await and before the next use of a member, since the owner may have destroyed
// the client during the wait. The throw leads to the coroutine's catch block, which has to keep
// off the members too.
void requireAlive(const std::weak_ptr<bool>& alive) {
  if (alive.expired()) throw webrtc::WebRtcError(closedText);
}
}  // namespace

// ---- Transport -------------------------------------------------------------------

std::unique_ptr<Transport> Transport::create(int role, std::shared_ptr<Signal> signal, const nlohmann::json& configuration) {
  // The constructor is private, so make_unique could not call it.
  std::unique_ptr<Transport> transport(new Transport(role));
  transport->_peerConnection = std::make_unique<webrtc::PeerConnection>(configuration);
  // Every step of the connection goes to the log, so that a join that stalls can be
  // read from it.
  webrtc::PeerConnection* pc = transport->_peerConnection.get();
  const QString name = QString::fromLatin1(transport->name());
  auto debug = [name](const char* what, const char* state) {
    Logger::instance().debug(QStringLiteral("%1: %2 => %3").arg(name, QLatin1String(what), QLatin1String(state)));
  };
  pc->onIceGatheringState = [debug](webrtc::IceGatheringState s) { debug("ICE gathering state", toString(s)); };
  pc->onIceConnectionState = [debug](webrtc::IceConnectionState s) { debug("ICE connection state", toString(s)); };
  pc->onDtlsState = [debug](webrtc::DtlsTransportState s) { debug("DTLS state", toString(s)); };
  Transport* self = transport.get();
  pc->onConnectionState = [debug, self](webrtc::PeerConnectionState s) {
    debug("connection state", toString(s));
    // Copied before the call: the owner may drop the client, and this transport with it, inside
    // the callback, which would destroy the function while it runs.
    if (auto fn = self->onConnectionState) fn(s);
  };
  // The channel has to exist before the first offer is made. The publisher carries no media, so
  // without a channel the offer would have no section to connect over.
  if (role == int(TransportRole::publisher))
    transport->_sfuChannel = transport->_peerConnection->createDataChannel(Client::sfuChannelLabel, Client::dataChannelOptions());
  // The signal outlives the transport's connection only through this weak link.
  std::weak_ptr<Signal> weak = signal;
  transport->_peerConnection->onIceCandidate = [weak, role](const webrtc::IceCandidate& candidate) {
    if (auto s = weak.lock()) s->trickle(Trickle{role, toWire(candidate)});
  };
  return transport;
}

Transport::~Transport() { close(); }

const char* Transport::name() const { return _role == int(TransportRole::publisher) ? "publisher" : "subscriber"; }

void Transport::drainPendingCandidates() {
  if (!_peerConnection) return;
  // The list is emptied before the loop, so a later drain, such as the one after the next server
  // offer, does not add the same candidates twice.
  for (const auto& candidate : std::exchange(pendingCandidates, {}))
    _peerConnection->addIceCandidate(candidate, [](const webrtc::VoidResult& r) {
      if (!r.ok() && r.error != std::string_view(webrtc::closedErrorText)) logError("addIceCandidate: e => " + r.error);
    });
}

void Transport::close() {
  // The pointer is null after the first call, which turns the destructor's call into a no-op.
  // Other methods test peerConnection() for null to see that the transport is closed.
  if (!_peerConnection) return;
  _peerConnection->close();
  _peerConnection.reset();
  _sfuChannel.reset();
}

// ---- Client ----------------------------------------------------------------------

nlohmann::json Client::defaultConfig() { return {{"iceServers", nlohmann::json::array()}, {"sdpSemantics", "unified-plan"}}; }

webrtc::DataChannelInit Client::dataChannelOptions() {
  webrtc::DataChannelInit init;
  init.ordered = true;
  init.maxRetransmits = 30;
  // WebRTC lets a channel limit its retransmissions or its packet lifetime, not both; the negative
  // lifetime leaves the count of 30 as the one limit.
  init.maxPacketLifeTime = -1;
  init.protocol = "sctp";
  init.negotiated = false;
  // For a channel that is not pre-negotiated the WebRTC standard ignores the id, so several
  // channels can be made from these same options.
  init.id = 0;
  return init;
}

QCoro::Task<std::unique_ptr<Client>> Client::create(std::string sid, std::shared_ptr<Signal> signal, std::string uid) {
  std::unique_ptr<Client> client(new Client(signal));
  Client* self = client.get();
  // The raw pointer stays valid while the unique_ptr is handed to the caller, because the object
  // itself does not move. Its destruction is what the handlers must notice, and the weak reference
  // tells them.
  std::weak_ptr<bool> alive = client->_alive;
  signal->onRemoteOffer = [self, alive](const remote::SessionDescription& offer) {
    if (!alive.expired()) self->negotiate(toEngine(offer));
  };
  signal->onRemoteCandidate = [self, alive](const Trickle& t) {
    if (!alive.expired()) self->trickle(t);
  };
  // The map is ordered by its key, so the loop in close() reaches the publisher (0) before the
  // subscriber (1).
  client->_transportsByRole[int(TransportRole::publisher)] = Transport::create(0, signal, defaultConfig());
  client->_transportsByRole[int(TransportRole::subscriber)] = Transport::create(1, signal, defaultConfig());
  signal->onConnected = [self, alive, sid, uid]() -> void {
    // A signal that opens again does not join twice. After a failed join _joining is false again,
    // so a further opening makes a new attempt.
    if (alive.expired() || self->_joined || self->_joining) return;
    self->_joining = true;
    // The join runs on its own; its end is seen here, and failures have been logged.
    [](Client* client, std::weak_ptr<bool> alive, std::string sid, std::string uid) -> QCoro::Task<> {
      // The lambda takes what it needs as parameters, which live in the coroutine's frame.
      // Captures would belong to the closure, which is gone at the end of the statement, while the
      // join is still waiting.
      auto joining = client->join(sid, uid);
      try {
        co_await joining;
      } catch (const std::exception&) {
        // A join cut short by the client's own close() is not reported to the owner as a failed
        // one.
        if (alive.expired() || client->_closed) co_return;
        client->_joining = false;
        // The room cannot be used: the owner hears it as the end of the signal.
        if (auto closed = client->onSignalClosed) closed(500, "join failed");
        co_return;
      }
      if (alive.expired()) co_return;
      client->_joining = false;
      client->_joined = true;
    }(self, alive, sid, uid);
  };
  signal->onDisconnected = [self, alive](int code, const QString& reason) {
    if (alive.expired()) return;
    Logger::instance().error(QStringLiteral("signal closed: code => %1, reason => %2").arg(code).arg(reason));
    if (auto closed = self->onSignalClosed) closed(code, reason.toStdString());
  };
  // Comes last, so that the handlers and both transports are in place for whatever the signal
  // delivers first.
  signal->connect();
  co_return client;
}

Client::~Client() {
  // With _alive expired first, the callbacks that close() sets off do nothing, and the owner gets
  // no onSignalClosed from a client it is destroying.
  _alive.reset();
  close();
}

Transport* Client::transport(TransportRole role) const {
  auto it = _transportsByRole.find(int(role));
  return it == _transportsByRole.end() ? nullptr : it->second.get();
}

// Sends the publisher's offer with the join request, applies the answer, then waits until
// _onSubscriberDataChannel() or close() ends the wait through _joinDone. The strings are taken by
// value because the caller's may be gone when the coroutine resumes.
QCoro::Task<> Client::join(std::string sid, std::string uid) {
  const std::weak_ptr<bool> alive = _alive;
  try {
    Transport* subscriber = transport(TransportRole::subscriber);
    Transport* publisher = transport(TransportRole::publisher);
    if (!subscriber || !publisher || _closed) throw webrtc::WebRtcError(closedText);
    // The subscriber's handlers go in before the request is sent: negotiate() can answer a server
    // offer while this join still waits, and tracks or channels may follow from it.
    subscriber->peerConnection()->onTrack = [this, alive](std::shared_ptr<webrtc::RemoteTrack> track) {
      if (alive.expired()) return;
      Logger::instance().debug(QStringLiteral("subscriber: remote track => kind %1, id %2, stream %3")
                                   .arg(QString::fromStdString(track->kind()), QString::fromStdString(track->id()),
                                        QString::fromStdString(track->streamId())));
      // Started before the owner is called, because the owner may destroy the client in that call;
      // no member is used after it.
      _watchMedia();
      if (auto fn = onRemoteTrack) fn(track, RemoteStream{track->streamId()});
    };
    subscriber->peerConnection()->onDataChannel = [this, alive](std::shared_ptr<webrtc::DataChannel> channel) {
      if (!alive.expired()) _onSubscriberDataChannel(std::move(channel));
    };
    subscriber->onConnectionState = [this, alive](webrtc::PeerConnectionState state) {
      // Disconnected is let pass, since a WebRTC connection can recover from it by itself.
      if (alive.expired() || state != webrtc::PeerConnectionState::Failed) return;
      _connectionLost("the subscriber connection failed");
    };
    webrtc::PeerConnection* pc = publisher->peerConnection();
    auto create = webrtc::awaitResult<webrtc::SessionDescription>([pc](auto done) { pc->createOffer(done); });
    const webrtc::SessionDescription offer = co_await create;
    requireAlive(alive);
    auto setLocal = webrtc::awaitResult<Done>([pc, offer](auto done) { pc->setLocalDescription(offer, done); });
    co_await setLocal;
    requireAlive(alive);
    auto request = _signal->join(sid, uid, toWire(offer));
    const webrtc::SessionDescription answer = toEngine(co_await request);
    requireAlive(alive);
    // A closed client has released the connection that pc points to, so this test has to come
    // before pc is used again.
    if (_closed) throw webrtc::WebRtcError(closedText);
    auto setRemote = webrtc::awaitResult<Done>([pc, answer](auto done) { pc->setRemoteDescription(answer, done); });
    co_await setRemote;
    requireAlive(alive);
    // From here on trickle() adds candidates directly; those that came ahead of the answer are in
    // the list drained next.
    publisher->remoteDescriptionApplied = true;
    publisher->drainPendingCandidates();
    // Hooked up only when the first exchange is over. Earlier, the channel made in
    // Transport::create could have started a second offer beside the join's own.
    pc->onNegotiationNeeded = [this, alive] {
      if (!alive.expired()) onnegotiationneeded();
    };
    // The join completes when the server's own channel has arrived on the subscriber.
    if (!_sfuChannelArrived) {
      // The channel may have arrived during one of the waits above, when _joinDone was still empty
      // and _finishJoin() had nothing to call. Without the flag this wait would then miss it and
      // go on until the client is closed.
      auto waitForChannel = webrtc::awaitCall<Done>([this](auto done) { _joinDone = done; });
      const auto arrived = co_await waitForChannel;
      if (!arrived.ok()) throw webrtc::WebRtcError(arrived.error);
    }
  } catch (const std::exception& e) {
    // No member may be used here, as the client may already be destroyed. The exception goes on to
    // the caller, and the one in create() decides whether the owner is told.
    Logger::instance().plain(QStringLiteral("join: e => ") + QString::fromStdString(e.what()));
    throw;
  }
}

// The server's "ion-sfu" channel settles the join and is then handed to the owner as well, like
// the other channels.
void Client::_onSubscriberDataChannel(std::shared_ptr<webrtc::DataChannel> channel) {
  const std::weak_ptr<bool> alive = _alive;
  if (channel->label() == sfuChannelLabel) {
    if (Transport* subscriber = transport(TransportRole::subscriber)) subscriber->setSfuChannel(channel);
    channel->onTextMessage = nullptr;  // nothing on it is for us
    _sfuChannelArrived = true;
    _finishJoin({});
    // Ending the join can run code that drops the client.
    if (alive.expired()) return;
  }
  if (auto fn = onRemoteDataChannel) fn(channel);
}

// The engine keeps ICE "completed" for ever when the network goes away (no consent
// checks), so a lost network is seen as nothing arriving any more. Pictures alone do
// not tell: a display whose screen stands still, or whose publisher pauses, may send
// no RTP for as long as that lasts. Its RTCP goes on all the same (libwebrtc's sender
// reports about once a second, ion-sfu's every five), so anything at all that arrives
// on the subscriber's transport counts.
void Client::_watchMedia() {
  // Called for each remote track: the first one starts the watch, later ones leave it running with
  // its count.
  if (_mediaWatch) return;
  _mediaWatch = std::make_unique<QTimer>();
  _mediaWatch->setInterval(1000);
  QObject::connect(_mediaWatch.get(), &QTimer::timeout, [this] {
    Transport* subscriber = transport(TransportRole::subscriber);
    if (!subscriber || !subscriber->peerConnection()) return;
    const auto received = subscriber->peerConnection()->datagramsReceived();
    if (received != _lastDatagramsReceived) {
      _lastDatagramsReceived = received;
      _secondsWithoutMedia = 0;
      return;
    }
    // With one tick a second and a limit of 10: if the total stands at 500 on one tick and stays
    // there, the next nine ticks bring the count to 9 and the tenth reports the loss. One new
    // datagram on the way sets it back to 0.
    if (++_secondsWithoutMedia >= mediaTimeoutSeconds)
      _connectionLost("nothing received for " + std::to_string(mediaTimeoutSeconds) + " s");
  });
  _mediaWatch->start();
}

void Client::_connectionLost(const std::string& why) {
  // A failed connection and the silence watch can both lead here; the first one wins, and after
  // close() neither is reported.
  if (_lost || _closed) return;
  _lost = true;
  _mediaWatch.reset();
  logError("connection lost: " + why);
  if (auto lost = onConnectionLost) lost();
}

void Client::_finishJoin(std::string error) {
  // Taken out before it is called, so a wait ends only once: a second "ion-sfu" channel, or
  // close() after a finished join, finds nothing to call. An empty error stands for success.
  if (auto done = std::exchange(_joinDone, nullptr)) {
    if (error.empty()) done(webrtc::VoidResult::success({}));
    else done(webrtc::VoidResult::failure(error));
  }
}

QCoro::Task<std::shared_ptr<webrtc::DataChannel>> Client::createDataChannel(std::string label) {
  Transport* publisher = transport(TransportRole::publisher);
  // close() releases the publisher's connection, so a call after it throws.
  if (_transportsByRole.empty() || !publisher || !publisher->peerConnection())
    throw webrtc::WebRtcError("no active session, join first");
  co_return publisher->peerConnection()->createDataChannel(label, dataChannelOptions());
}

// Applies a server offer to the subscriber, makes the answer, sets it locally and sends it. The
// signal's handler starts this without awaiting it, so an engine error is kept in a string and
// logged at the end instead of thrown.
QCoro::Task<> Client::negotiate(webrtc::SessionDescription offer) {
  const std::weak_ptr<bool> alive = _alive;
  Transport* subscriber = transport(TransportRole::subscriber);
  if (!subscriber || !subscriber->peerConnection()) co_return;
  webrtc::PeerConnection* pc = subscriber->peerConnection();
  std::string error;
  {
    auto setRemote = webrtc::awaitCall<Done>([pc, offer](auto done) { pc->setRemoteDescription(offer, done); });
    const auto applied = co_await setRemote;
    if (alive.expired()) co_return;
    if (!applied.ok()) error = applied.error;
  }
  if (error.empty()) {
    // The server trickles its subscriber candidates right behind its offer; held until
    // a next offer that may never come, they would be lost, and the connection would
    // rest on the server's checks alone.
    subscriber->remoteDescriptionApplied = true;
    subscriber->drainPendingCandidates();
    auto create = webrtc::awaitCall<webrtc::SessionDescription>([pc](auto done) { pc->createAnswer(done); });
    const auto answer = co_await create;
    if (alive.expired()) co_return;
    if (!answer.ok()) {
      error = answer.error;
    } else {
      auto setLocal = webrtc::awaitCall<Done>([pc, a = *answer.value](auto done) { pc->setLocalDescription(a, done); });
      const auto set = co_await setLocal;
      if (alive.expired()) co_return;
      if (set.ok()) {
        // Sent only once it is the local description, so the server never gets an answer that the
        // engine refused. The callback comes last because the owner may drop the client in it.
        _signal->answer(toWire(*answer.value));
        if (auto answered = onSubscriberAnswered) answered();
        co_return;
      }
      error = set.error;
    }
  }
  if (!error.empty() && error != webrtc::closedErrorText) logError("negotiate: e => " + error);
}

void Client::trickle(const Trickle& t) {
  // Tested before the cast, which narrows to int: a target of 4294967296 would become 0 and pass
  // for the publisher.
  if (t.target != 0 && t.target != 1) return;
  Transport* target = transport(TransportRole(t.target));
  if (!target) return;
  if (target->peerConnection() && target->remoteDescriptionApplied) {
    target->peerConnection()->addIceCandidate(toEngine(t.candidate), [](webrtc::VoidResult) {});
  } else {
    // WebRTC refuses candidates while there is no remote description, so they wait here for join()
    // or negotiate() to drain them.
    target->pendingCandidates.push_back(toEngine(t.candidate));
  }
}

// Repeats the publisher's offer and answer after the join, this time with the signal's offer
// request. A failure is logged and does not end the session.
QCoro::Task<> Client::onnegotiationneeded() {
  const std::weak_ptr<bool> alive = _alive;
  Transport* publisher = transport(TransportRole::publisher);
  if (!publisher || !publisher->peerConnection()) co_return;
  webrtc::PeerConnection* pc = publisher->peerConnection();
  try {
    auto create = webrtc::awaitResult<webrtc::SessionDescription>([pc](auto done) { pc->createOffer(done); });
    webrtc::SessionDescription offer = co_await create;
    requireAlive(alive);
    // Done before setLocalDescription, so that the engine and the server get the same restricted
    // offer.
    setPreferredCodec(offer);
    auto setLocal = webrtc::awaitResult<Done>([pc, offer](auto done) { pc->setLocalDescription(offer, done); });
    co_await setLocal;
    requireAlive(alive);
    auto request = _signal->offer(toWire(offer));
    const webrtc::SessionDescription answer = toEngine(co_await request);
    requireAlive(alive);
    auto setRemote = webrtc::awaitResult<Done>([pc, answer](auto done) { pc->setRemoteDescription(answer, done); });
    co_await setRemote;
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    // No stack traces in C++: the error text names the step.
    logError(std::string("onnegotiationneeded: e => ") + e.what() + " ");
  }
}

void Client::setPreferredCodec(webrtc::SessionDescription& offer) {
  offer.sdp = restrictToCodec(offer.sdp, "audio", "opus");
  offer.sdp = restrictToCodec(offer.sdp, "video", "h264");
}

void Client::close() {
  if (_closed) return;
  // Set first, because the calls below can lead back here through the owner; the inner call then
  // returns at once.
  _closed = true;
  _mediaWatch.reset();
  // Publisher first, then subscriber, then the signal, whose closing the owner hears.
  for (auto& [role, transport] : _transportsByRole) transport->close();
  // A join still waiting for the server's channel would otherwise never end, since the closed
  // subscriber can no longer deliver it.
  _finishJoin(closedText);
  if (_signal) _signal->close();
}

}  // namespace lumora::remote
