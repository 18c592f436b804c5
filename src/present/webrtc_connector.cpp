#include "present/webrtc_connector.h"

#include "present/sdp_util.h"
#include "webrtc/awaitable.h"
#include "webrtc/x11_capture.h"

#include <QDateTime>

#include <unistd.h>
#include <QDebug>

#include <algorithm>
#include <cctype>

// Every awaitable below is a named local: GCC 12 destroys temporaries of a
// co_await expression twice (lambda captures included).

namespace lumora::present {

using webrtc::awaitResult;
using webrtc::Done;
using webrtc::PeerConnectionState;
using webrtc::SessionDescription;

// An absent list leaves "iceServers" out altogether, while a present but empty one yields an empty
// array. Within an entry a missing credential or username is left out too, not written as null.
nlohmann::ordered_json buildWebRtcConfiguration(const std::optional<std::vector<channel::RtcIceServer>>& iceServers) {
  nlohmann::ordered_json configuration = {{"sdpSemantics", "unified-plan"}};
  if (iceServers) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& server : *iceServers) {
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      if (server.credential) entry["credential"] = *server.credential;
      if (server.username) entry["username"] = *server.username;
      entry["urls"] = server.urls;
      list.push_back(std::move(entry));
    }
    configuration["iceServers"] = std::move(list);
  }
  return configuration;
}

// The connector takes its capture backend and its connections from this bundle, so passing another
// Engine to the constructor replaces both.
WebRTCConnector::Engine WebRTCConnector::defaultEngine() {
  Engine engine;
  engine.capture = webrtc::defaultDisplayCaptureBackend();
  engine.createPeerConnection = [](const nlohmann::json& configuration) {
    return std::make_unique<webrtc::PeerConnection>(configuration);
  };
  return engine;
}

WebRTCConnector::WebRTCConnector(SignalCallback onSignal, bool systemAudio, Engine engine)
    : _onSignal(std::move(onSignal)),
      _systemAudio(systemAudio),
      _engine(std::move(engine)),
      _touchBack([this] { return _isTouchBackAllowed(); },
                 [this]() -> std::optional<ScreenFrame> {
                   if (_desktopTouch && _desktopTouch->ready()) return _desktopTouch->frame();
                   return screenOfWindow ? screenOfWindow() : std::nullopt;
                 },
                 [this](int action, int id, int x, int y) {
                   if (_desktopTouch && _desktopTouch->ready()) return _desktopTouch->sendTouch(action, id, x, y);
                   // Not waited for: a failed or missing plug-in only loses this touch.
                   (void)inputInjection.sendTouch(action, id, x, y);
                 }) {}

void WebRTCConnector::enableDesktopTouch(std::function<void(const std::string& failure)> done) {
  if (!RemoteDesktopTouch::available()) {
    // No portal to ask: the plug-in's virtual touchscreen, where /dev/uinput may be
    // opened (the packaged udev rule, when the user enabled it).
    if (::access("/dev/uinput", W_OK) != 0) return done("no remote-desktop portal and no access to /dev/uinput");
    touchBackEnabled = true;
    return done({});
  }
  _desktopTouch = std::make_unique<RemoteDesktopTouch>();
  RemoteDesktopTouch* touch = _desktopTouch.get();
  const std::weak_ptr<bool> alive = _alive;
  touch->onClosed = [this, alive, touch] {
    if (alive.expired() || _desktopTouch.get() != touch) return;
    touchBackEnabled = false;
    _desktopTouch.reset();  // inside its callback: it allows that
    if (auto ended = onDesktopTouchEnded) ended();
  };
  touch->start([this, alive, touch, done = std::move(done)](webrtc::Result<webrtc::Done> r) {
    if (alive.expired() || _desktopTouch.get() != touch) return;
    if (!r.ok()) {
      _desktopTouch.reset();
      return done(r.error);
    }
    touchBackEnabled = true;
    done({});
  });
}

void WebRTCConnector::disableDesktopTouch() {
  touchBackEnabled = false;
  // The desktop shows that it is remote-controlled while the session is open.
  _desktopTouch.reset();
}

// Needs a source of kind Screen, the touchBackEnabled switch and a current stream. Only the first
// track's enabled flag counts: the audio track when sound is captured, otherwise the video track.
// A stream without tracks means no.
bool WebRTCConnector::_isTouchBackAllowed() const {
  if (!_isScreen || !touchBackEnabled || !_localStream) return false;
  const auto& tracks = _localStream->getTracks();  // audio before video
  return !tracks.empty() && tracks.front()->enabled();
}

// Touch handling sees the message before the listener does. The listener is called through a copy,
// so it may replace or clear onDataChannelMessage while it runs.
void WebRTCConnector::_onMessage(const QByteArray& data, bool binary) {
  _touchBack.onMessage(data, binary);
  if (!binary) return;
  if (auto listener = onDataChannelMessage) listener(data);
}

WebRTCConnector::~WebRTCConnector() {
  // The token goes first: a completion that runs during the steps below then already finds the
  // connector expired.
  _alive.reset();
  stopStatsTimer();
  if (_localStream) _localStream->dispose();
  if (_peerConnection) _peerConnection->close();
}

// Runs the owner's code, which may destroy this object. After calling it, a caller must check its
// own weak copy of _alive before using a member again, as _publish does. The message is a
// parameter held by value and so outlives the connector during the call.
void WebRTCConnector::_send(channel::PresentSignalMessage message) {
  // A copy: the owner may drop this connector while it sends.
  if (auto send = _onSignal) send(message);
}

// Audio is either false or an object that turns the speech processing off; gain control, echo
// cancellation and noise suppression would alter music and other system sound. The frame rate goes
// under "mandatory", while width and height stand beside it.
nlohmann::json WebRTCConnector::_constraints(const nlohmann::json& deviceConstraint, bool audio, int width, int height,
                                             double frameRate) {
  nlohmann::json audioConstraint = false;
  if (audio) {
    audioConstraint = {{"autoGainControl", false},
                       {"echoCancellation", false},
                       {"gooAutoGainControl", false},
                       {"noiseSuppression", false}};
  }
  return {{"audio", audioConstraint},
          {"video",
           {{"deviceId", deviceConstraint},
            {"mandatory", {{"frameRate", frameRate}}},
            {"width", width},
            {"height", height}}}};
}

// Describes the stored settings. changeStreamFrameRate calls _constraints itself, because its new
// size is not stored until the capture has succeeded.
nlohmann::json WebRTCConnector::displayMediaConstraints() const {
  return _constraints(_deviceConstraint, _isAudioCaptureAllowed(), _captureWidth, _captureHeight, _frameRate);
}

// The backend and the parsed constraints are copied into the call, so no member is read after the
// wait. A failed capture comes back inside the Result, so callers test ok(). A stream that arrives
// belongs to the caller, who must dispose it when it is no longer wanted.
QCoro::Task<webrtc::Result<std::shared_ptr<webrtc::MediaStream>>> WebRTCConnector::_getDisplayMedia(
    nlohmann::json constraints) {
  auto capture = _engine.capture;
  const auto parsed = webrtc::DisplayMediaConstraints::fromJson(constraints);
  auto op = webrtc::awaitCall<std::shared_ptr<webrtc::MediaStream>>(
      [capture, parsed](auto done) { capture->getDisplayMedia(parsed, done); });
  co_return co_await op;
}

namespace {

// After a co_await: the connector may be gone, or hung up and on to another
// connection. Both end the operation as "closed".
void ensureLive(const std::weak_ptr<bool>& alive, const std::unique_ptr<webrtc::PeerConnection>* current,
                webrtc::PeerConnection* expected) {
  // The order of the two tests matters: current points at a member of the connector, so it may be
  // read only once the token shows that the connector still exists.
  if (alive.expired() || current->get() != expected) throw webrtc::WebRtcError(webrtc::closedErrorText);
}

}  // namespace

QCoro::Task<> WebRTCConnector::makeCall(webrtc::CaptureSource source,
                                        std::optional<std::vector<channel::RtcIceServer>> iceServers) {
  _deviceConstraint = {{"exact", source.id}};
  _isScreen = source.kind == webrtc::CaptureSourceKind::Screen;
  // On Wayland the remote-desktop portal places touches in the shared monitor's own
  // picture, whichever monitor it is.
  touchBackOffered = _isScreen && (source.id == "0" || sharesThroughThePortal());
  _peerConnectionConnect(iceServers);
  auto publish = _publish();
  co_await publish;
}

bool WebRTCConnector::sharesThroughThePortal() const {
  const auto id = _deviceConstraint.is_object() ? _deviceConstraint.value("exact", std::string()) : std::string();
  return id.rfind("portal:", 0) == 0;
}

// The handlers are attached before any description is set, because gathering starts with the local
// description and a candidate found earlier than its handler would be lost.
void WebRTCConnector::_peerConnectionConnect(const std::optional<std::vector<channel::RtcIceServer>>& iceServers) {
  _peerConnection = _engine.createPeerConnection(buildWebRtcConfiguration(iceServers));
  _peerConnection->onConnectionState = [this](PeerConnectionState state) { _onPeerConnectionState(state); };
  // Each candidate goes out in its own message as soon as it is found, so the offer need not wait
  // for gathering to finish.
  _peerConnection->onIceCandidate = [this](const webrtc::IceCandidate& candidate) {
    channel::PresentSignalMessage message;
    message.signalType = channel::SignalMessageType::candidate;
    message.candidate = candidate.candidate;
    message.sdpMid = candidate.sdpMid;
    message.sdpMLineIndex = candidate.sdpMLineIndex;
    _send(std::move(message));
  };
}

// The order is fixed by the offer: channel, tracks and codec preferences must be in place before
// createOffer, or the offer would not describe them.
QCoro::Task<> WebRTCConnector::_publish() {
  // Taken before the first wait, since afterwards only locals may be read until the check has
  // passed. pc is the connection this call began with; after a hang-up _peerConnection is null or
  // holds another one.
  const std::weak_ptr<bool> alive = _alive;
  webrtc::PeerConnection* pc = _peerConnection.get();
  const auto* current = &_peerConnection;
  webrtc::DataChannelInit init;
  init.ordered = true;
  init.protocol = "sctp";
  init.negotiated = false;
  init.id = 1;
  // Creating the channel before the offer puts its section into that offer, so no second
  // negotiation is needed. As negotiated is false, the display learns of the channel from the
  // connection itself.
  _dataChannel = _peerConnection->createDataChannel(dataChannelLabel, init);
  _dataChannel->onBinaryMessage = [this](const QByteArray& data) { _onMessage(data, true); };
  _dataChannel->onTextMessage = [this](const std::string& text) { _onMessage(QByteArray::fromStdString(text), false); };

  // A new call starts at full size again, even if changeStreamFrameRate had reduced an earlier
  // one.
  _frameRate = 30;
  _captureWidth = 1920;
  _captureHeight = 1080;
  auto capture = _getDisplayMedia(displayMediaConstraints());
  auto captured = co_await capture;
  // ensureLive would throw too early here: the new stream is not in _localStream yet, so hangUp
  // cannot reach it and it must be disposed on the spot, or the grabber would run on.
  if (alive.expired() || current->get() != pc) {
    if (captured.ok()) (*captured.value)->dispose();
    throw webrtc::WebRtcError(webrtc::closedErrorText);
  }
  if (!captured.ok()) throw webrtc::WebRtcError(captured.error);
  _localStream = *captured.value;
  _watchCapture(_localStream);
  // The shared stream id tells the receiver that sound and picture belong together.
  for (const auto& track : _localStream->getTracks()) pc->addTrack(track, {_localStream->id()});

  // Transceivers exist only once tracks have been added, so this cannot move up.
  auto preferences = _setCodecPreferences();
  const bool ok = co_await preferences;
  ensureLive(alive, current, pc);
  auto op1 = awaitResult<SessionDescription>([pc](auto done) { pc->createOffer(done); });
  auto offer = co_await op1;
  ensureLive(alive, current, pc);
  // Edited before it is set, so the local description and the message to the display carry the
  // same text.
  offer.sdp = SdpUtil::fixSdp(offer.sdp);
  if (!ok) offer.sdp = SdpUtil::modifySdpForCodecPreferences(offer.sdp);
  auto op2 = webrtc::awaitCall<Done>([pc, offer](auto done) { pc->setLocalDescription(offer, done); });
  const auto set = co_await op2;
  ensureLive(alive, current, pc);
  if (set.ok()) {
    channel::PresentSignalMessage message;
    message.signalType = channel::SignalMessageType::offer;
    message.sdp = offer.sdp;
    _send(std::move(message));
    if (alive.expired()) co_return;  // the owner let go of this connector while it sent
  } else {
    // The display never gets an offer; the presentation just does not start.
    qWarning().noquote() << "Setting the offer failed:" << QString::fromStdString(set.error);
  }
  startStatsTimer();
}

namespace {

// The engine's video codecs of the preferred MIME types, in the order of videoCodecs.
std::vector<webrtc::RtpCodecCapability> preferredVideoCodecs(const std::vector<std::string>& videoCodecs) {
  // MIME types are compared in upper case, so "h264" becomes "VIDEO/H264" and matches the engine's
  // "video/H264".
  std::vector<std::string> preferred;
  for (const auto& codec : videoCodecs) {
    std::string mime = "VIDEO/";
    for (char c : codec) mime += char(std::toupper(static_cast<unsigned char>(c)));
    preferred.push_back(mime);
  }
  auto upper = [](std::string text) {
    for (auto& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  // The position in the wanted list, or -1 for a codec that is not on it. With h264 and vp8
  // wanted, "video/VP8" ranks 1, while "video/rtx" gets -1 and is left out.
  auto rank = [&](const std::string& mime) {
    for (size_t i = 0; i < preferred.size(); ++i)
      if (preferred[i] == upper(mime)) return int(i);
    return -1;
  };
  std::vector<webrtc::RtpCodecCapability> codecs;
  for (const auto& c : webrtc::PeerConnection::senderCapabilities("video").codecs)
    if (rank(c.mimeType) >= 0) codecs.push_back(c);
  // A stable sort, because the engine may list H264 several times with different profiles: these
  // share a rank and keep the engine's order.
  std::stable_sort(codecs.begin(), codecs.end(),
                   [&](const auto& a, const auto& b) { return rank(a.mimeType) < rank(b.mimeType); });
  return codecs;
}

}  // namespace

// True means that no video transceiver refused the list, which also holds when there is none. On
// false, _publish cuts the codecs out of the offer's text instead.
QCoro::Task<bool> WebRTCConnector::_setCodecPreferences() {
  const auto codecs = preferredVideoCodecs(videoCodecs);
  // A copy: the connection may close while this waits.
  const auto transceivers = _peerConnection->getTransceivers();
  for (const auto& transceiver : transceivers) {
    auto sender = transceiver->sender();
    auto track = sender ? sender->track() : nullptr;
    // A transceiver that sends nothing has no kind to test, so the whole attempt counts as failed
    // and the text fallback takes over.
    if (!track) co_return false;
    if (track->kind() != "video") continue;
    auto op3 =
        webrtc::awaitCall<Done>([transceiver, codecs](auto done) { transceiver->setCodecPreferences(codecs, done); });
    // From here on the loop uses only locals; the caller checks whether the connector is still
    // there.
    const auto result = co_await op3;
    if (!result.ok()) {
      qInfo().noquote() << "Codec preferences refused (" << QString::fromStdString(result.error)
                        << "); restricting the offer instead";
      co_return false;
    }
  }
  co_return true;
}

// Takes the message by value because the coroutine may suspend while it still needs it. A message
// without a type, or one that finds no connection, is dropped. Refusals by the engine are logged
// and not thrown, and a missing description is passed on as empty text.
QCoro::Task<> WebRTCConnector::handleSignal(channel::PresentSignalMessage message) {
  if (!message.signalType) co_return;
  switch (*message.signalType) {
    case channel::SignalMessageType::offer: {
      if (!_peerConnection) co_return;
      const std::weak_ptr<bool> alive = _alive;
      webrtc::PeerConnection* pc = _peerConnection.get();
      const auto* current = &_peerConnection;
      // Not waited for, but it must be issued before createAnswer, since an answer needs the
      // remote offer.
      pc->setRemoteDescription({message.sdp.value_or(""), "offer"}, [](webrtc::VoidResult r) {
        if (!r.ok()) qWarning().noquote() << "The display's offer was refused:" << QString::fromStdString(r.error);
      });
      auto op4 = webrtc::awaitCall<SessionDescription>([pc](auto done) { pc->createAnswer(done); });
      auto answer = co_await op4;
      // Hung up meanwhile: nothing is left to answer for.
      if (alive.expired() || current->get() != pc) co_return;
      if (!answer.ok()) {
        qWarning().noquote() << "No answer to the display's offer:" << QString::fromStdString(answer.error);
        co_return;
      }
      // The same profile rewrite as for the offer, done before the answer is set so that the reply
      // matches the local description.
      answer.value->sdp = SdpUtil::fixSdp(answer.value->sdp);
      auto op5 = webrtc::awaitCall<Done>([pc, a = *answer.value](auto done) { pc->setLocalDescription(a, done); });
      const auto set = co_await op5;
      if (alive.expired() || current->get() != pc) co_return;
      if (!set.ok()) {
        qWarning().noquote() << "Setting the answer failed:" << QString::fromStdString(set.error);
        co_return;
      }
      // The display asked with an offer, so it waits for the answer.
      channel::PresentSignalMessage reply;
      reply.signalType = channel::SignalMessageType::answer;
      reply.sdp = answer.value->sdp;
      _send(std::move(reply));
      break;
    }
    case channel::SignalMessageType::answer:
      if (!_peerConnection) co_return;
      _peerConnection->setRemoteDescription({message.sdp.value_or(""), "answer"}, [](webrtc::VoidResult r) {
        if (!r.ok()) qWarning().noquote() << "The display's answer was refused:" << QString::fromStdString(r.error);
      });
      break;
    case channel::SignalMessageType::candidate: {
      // Missing fields become empty text and line index 0, which is the first media section.
      webrtc::IceCandidate candidate{message.candidate.value_or(""), message.sdpMid.value_or(""),
                                     int(message.sdpMLineIndex.value_or(0))};
      if (!_peerConnection) co_return;
      webrtc::PeerConnection* pc = _peerConnection.get();
      auto op6 = webrtc::awaitCall<Done>([pc, candidate](auto done) { pc->addIceCandidate(candidate, done); });
      // Only the local result is read after this wait, so no liveness check follows.
      const auto added = co_await op6;
      if (!added.ok())
        qWarning().noquote() << "The display's candidate was refused:" << QString::fromStdString(added.error);
      break;
    }
  }
}

// Started from the state handler, which does not wait for it. Connected adjusts the video sender,
// Failed tells the user, and other states change nothing.
QCoro::Task<> WebRTCConnector::_onPeerConnectionState(PeerConnectionState state) {
  if (state == PeerConnectionState::Connected) {
    if (!_peerConnection) co_return;
    std::shared_ptr<webrtc::RtpSender> video;
    for (const auto& sender : _peerConnection->getSenders()) {
      auto track = sender->track();
      if (track && track->kind() == "video") {
        video = sender;
        break;
      }
    }
    if (!video) co_return;
    // Parameters are read, changed and written back whole, because WebRTC accepts only a set that
    // came from getParameters.
    auto parameters = video->getParameters();
    // Keeps WebRTC from lowering resolution or frame rate by itself when bandwidth or processor
    // time runs short.
    parameters.degradationPreference = webrtc::DegradationPreference::Disabled;
    auto op7 = webrtc::awaitCall<Done>([video, parameters](auto done) { video->setParameters(parameters, done); });
    const auto r = co_await op7;
    // A hang-up during the wait ends the call as "closed", which is expected and not worth a
    // warning.
    if (!r.ok() && r.error != webrtc::closedErrorText)
      qWarning().noquote() << "Setting the sender parameters failed:" << QString::fromStdString(r.error);
  } else if (state == PeerConnectionState::Failed) {
    if (auto toast = makeToast) toast(unstableNetworkText);
  }
}

// To be called for each new stream once it is in _localStream. The handler holds the stream
// weakly, since a strong pointer would make stream, track and handler keep each other alive. Audio
// tracks are not watched.
void WebRTCConnector::_watchCapture(const std::shared_ptr<webrtc::MediaStream>& stream) {
  for (const auto& track : stream->getVideoTracks()) {
    std::weak_ptr<webrtc::MediaStream> weak = stream;
    track->onEnded = [this, weak] {
      // Only the capture that is being shown counts; a replaced one ends quietly.
      if (weak.lock() == _localStream) _onCaptureEnded();
    };
  }
}

QCoro::Task<> WebRTCConnector::_onCaptureEnded() {
  // Set before hangUp starts, so a further end reported meanwhile returns here instead of hanging
  // up twice.
  if (_ending) co_return;
  _ending = true;
  qInfo() << "The shared source has ended; hanging up";
  const std::weak_ptr<bool> alive = _alive;
  // The hang-up comes before the notice, so the listener finds stream and connection already
  // released. The owner may also drop the connector during the wait, hence the token.
  auto hang = hangUp();
  co_await hang;
  if (alive.expired()) co_return;
  if (auto ended = onStreamEnded) ended();
}

QCoro::Task<> WebRTCConnector::changeStreamFrameRate(nlohmann::json message) {
  const auto data = message.value("data", nlohmann::json::object());
  const auto constraints = data.value("constraints", nlohmann::json::object());
  if (!constraints.is_object() || !constraints.contains("height") || !constraints["height"].is_number_integer() ||
      !constraints.contains("frameRate") || !constraints["frameRate"].is_number()) {
    qWarning() << "change-present-quality without frame rate and height ignored";
    co_return;
  }
  const int r = constraints["frameRate"].get<int>();
  const int h = constraints["height"].get<int>();
  // The height alone decides: a request for the current height ends here, whatever its frame rate.
  if (h == _captureHeight) co_return;
  if (h < minimumCaptureHeight || r <= 0) {
    qWarning().noquote() << QStringLiteral("change-present-quality to height %1 at %2 fps ignored").arg(h).arg(r);
    co_return;
  }
  // Keeps 16:9 and never exceeds 1920x1080. For 720 the divisor is 1080 / 720 = 1.5 and the width
  // 1280; for 480 it is 2.25 and 853.33 is cut to 853. A height of 1440 skips the branch and gives
  // 1920x1080.
  int width = 1920, height = 1080;
  if (h <= 1080) {
    width = int(1920.0 / (1080.0 / double(h)));
    height = h;
  }
  // Nothing changes until the new capture exists: a failed one leaves the current
  // size, rate and stream in place, and a later request for the same size retries.
  const std::weak_ptr<bool> alive = _alive;
  auto capture = _getDisplayMedia(_constraints(_deviceConstraint, _isAudioCaptureAllowed(), width, height, double(r)));
  auto captured = co_await capture;
  if (alive.expired() || !_peerConnection) {
    if (captured.ok()) (*captured.value)->dispose();
    co_return;
  }
  if (!captured.ok()) {
    qWarning().noquote() << QStringLiteral("The capture at %1x%2, %3 fps failed:").arg(width).arg(height).arg(r)
                         << QString::fromStdString(captured.error);
    co_return;
  }
  _captureWidth = width;
  _captureHeight = height;
  _frameRate = r;
  // The member is switched before the old stream is disposed, so an end reported by the old track
  // no longer matches _localStream and does not hang up.
  auto previous = std::exchange(_localStream, *captured.value);
  _watchCapture(_localStream);
  for (const auto& track : _localStream->getTracks()) {
    for (const auto& sender : _peerConnection->getSenders()) {
      // Matched by the sender's own kind, and only the first match is used. Replacing the track
      // keeps the negotiated connection, so no new offer is needed.
      if (sender->kind() != track->kind()) continue;
      sender->replaceTrack(track, [](webrtc::VoidResult r) {
        if (!r.ok()) qWarning().noquote() << "Replacing the captured track failed:" << QString::fromStdString(r.error);
      });
      break;
    }
  }
  // The senders have let go of the old capture: release it now rather than keep
  // a second grabber running.
  if (previous) previous->dispose();
}

void WebRTCConnector::streamStop() {
  // The connector adds tracks one by one and never whole local streams, so the
  // engine holds no local stream to stop here.
}

// The timer stops first so that no further reports are requested. Each step copes with a part that
// is already gone, so a repeated call does nothing.
QCoro::Task<> WebRTCConnector::hangUp() {
  stopStatsTimer();
  co_await _disposeStream();
  co_await _peerConnectionDisconnect();
}

QCoro::Task<> WebRTCConnector::_disposeStream() {
  // The member is emptied before dispose runs, so the end of these tracks is not taken for the
  // shared source ending, while the local pointer keeps the stream alive until dispose returns.
  if (auto stream = std::move(_localStream)) {
    _localStream.reset();
    stream->dispose();
  }
  co_return;
}

QCoro::Task<> WebRTCConnector::_peerConnectionDisconnect() {
  if (!_peerConnection) co_return;
  // Returns at once; the engine's threads end on the adaptor's worker.
  _peerConnection->close();
  // An operation still waiting on this connection sees the changed pointer when it resumes and
  // gives up.
  _peerConnection.reset();
  _dataChannel.reset();
}

// Replaces a running timer, so there is at most one. The timer needs no token because it is
// destroyed with the connector.
void WebRTCConnector::startStatsTimer() {
  stopStatsTimer();
  _statsTimer = std::make_unique<QTimer>();
  _statsTimer->setInterval(1000);
  QObject::connect(_statsTimer.get(), &QTimer::timeout, [this] {
    if (!_peerConnection) return;
    // The reply can arrive after the connector is gone, so it carries a weak token and tests that
    // before it uses this.
    _peerConnection->getStats(
        [this, alive = std::weak_ptr<bool>(_alive)](webrtc::Result<std::vector<webrtc::StatsReport>> r) {
          if (!alive.expired() && r.ok()) onStatsReports(*r.value);
        });
  });
  _statsTimer->start();
}

void WebRTCConnector::stopStatsTimer() { _statsTimer.reset(); }

void WebRTCConnector::onStatsReports(const std::vector<webrtc::StatsReport>& reports) {
  std::vector<const webrtc::StatsReport*> videos;
  for (const auto& r : reports)
    if (r.type == "outbound-rtp" && r.values.value("kind", std::string()) == "video") videos.push_back(&r);
  const int count = int(videos.size());
  // Reports come every second, so count and size are logged only when they change.
  if (count != _lastVideoCount) {
    _lastVideoCount = count;
    qInfo().noquote() << "The number of outbound videos has changed to " + QString::number(count);
  }
  // Forgetting the counters makes the next video start afresh; otherwise its first rate would be
  // measured across the gap.
  if (videos.empty()) {
    _lastFrameWidth.reset();
    _lastFrameHeight.reset();
    _lastCounters.reset();
    return;
  }
  const auto& values = videos.front()->values;
  // Retransmissions have a report of their own; the figures follow the media's.
  const auto media = std::max_element(videos.begin(), videos.end(), [](const auto* a, const auto* b) {
    return a->values.value("packetsSent", 0.0) < b->values.value("packetsSent", 0.0);
  });
  // The list is not empty here, so there is always a report to use. A missing packetsSent counts
  // as 0, and the first of equals wins.
  _updateSendStats((*media)->values);
  std::optional<int> width, height;
  if (values.contains("frameWidth")) width = values["frameWidth"].get<int>();
  if (values.contains("frameHeight")) height = values["frameHeight"].get<int>();
  // Two absent values compare equal, so a video whose size is not known yet logs nothing.
  if (width == _lastFrameWidth && height == _lastFrameHeight) return;
  _lastFrameWidth = width;
  _lastFrameHeight = height;
  auto text = [](const std::optional<int>& v) { return v ? QString::number(*v) : QStringLiteral("null"); };
  qInfo().noquote() << "Outbound video size has changed to " + text(width) + "x" + text(height);
}

}  // namespace lumora::present

namespace lumora::present {

void WebRTCConnector::_updateSendStats(const nlohmann::json& video) {
  auto number = [&video](const char* key, double fallback) { return webrtc::statsNumber(video, key, fallback); };
  const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
  const VideoCounters counters{nowMs, number("bytesSent", 0), number("framesEncoded", 0),
                               number("framesCaptured", -1)};
  const auto previous = std::exchange(_lastCounters, counters);
  if (!previous || nowMs <= previous->atMs) return;
  const double seconds = double(nowMs - previous->atMs) / 1000.0;
  SendStats stats;
  stats.targetBps = int(number("targetBitrate", 0));
  stats.estimateBps = int(number("availableOutgoingBitrate", 0));
  stats.sentBps = int(std::max(0.0, counters.bytesSent - previous->bytesSent) * 8 / seconds);
  stats.rttMs = video.contains("roundTripTime") ? number("roundTripTime", 0) * 1000 : -1;
  stats.lossFraction = number("fractionLost", 0);
  stats.framesPerSecond = std::max(0.0, counters.framesEncoded - previous->framesEncoded) / seconds;
  if (counters.framesCaptured >= 0 && previous->framesCaptured >= 0)
    stats.capturedPerSecond = std::max(0.0, counters.framesCaptured - previous->framesCaptured) / seconds;
  stats.frameWidth = int(number("frameWidth", 0));
  stats.frameHeight = int(number("frameHeight", 0));
  _sendStats = stats;
  if (nowMs - _lastSendLogMs < sendLogPeriodMs) return;
  _lastSendLogMs = nowMs;
  qInfo().noquote() << QStringLiteral(
                           "Sending video: target %1 kb/s, sent %2 kb/s, estimate %3 kb/s, rtt %4 ms, loss %5 %, "
                           "%6 fps, %7x%8")
                           .arg(stats.targetBps / 1000)
                           .arg(stats.sentBps / 1000)
                           .arg(stats.estimateBps / 1000)
                           .arg(stats.rttMs >= 0 ? QString::number(qRound(stats.rttMs)) : QStringLiteral("?"))
                           .arg(stats.lossFraction * 100, 0, 'f', 1)
                           .arg(stats.framesPerSecond, 0, 'f', 1)
                           .arg(stats.frameWidth)
                           .arg(stats.frameHeight);
}

}  // namespace lumora::present
