#include "remote/remote_screen_client.h"

#include "present/event.pb.h"
#include "remote/logger.h"
#include "remote/signal/json_rpc_signal.h"

#include <QDateTime>
#include <QDebug>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace lumora::remote {

namespace {
std::string newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }
}  // namespace

RemoteScreenClient::RemoteScreenClient(std::shared_ptr<channel::DisplayChannelClient> channelClient)
    : _channelClient(std::move(channelClient)), _sessionId(newUuid()) {}

// _alive goes first, so a callback that close() triggers finds it expired and leaves the
// half-destroyed object alone.
RemoteScreenClient::~RemoteScreenClient() {
  _alive.reset();
  if (_sfuClient) _sfuClient->close();
}

QCoro::Task<> RemoteScreenClient::sendStartRemoteScreenMessage() {
  // Without a channel client nothing is sent and the task still completes normally.
  if (_channelClient) _channelClient->send(std::make_shared<channel::StartRemoteScreenMessage>(_sessionId));
  co_return;
}

QCoro::Task<> RemoteScreenClient::handleRemoteScreenInfo(std::string url, std::string roomId, std::function<void()> onStreamReady,
                                                         std::function<void(int, std::string)> onClosed) {
  const std::weak_ptr<bool> alive = _alive;
  auto signal = std::make_shared<JsonRPCSignal>(QString::fromStdString(url));
  auto creating = Client::create(roomId, signal, newUuid());
  auto client = co_await creating;
  // The client goes with its task's result.
  if (alive.expired() || _removed) co_return;
  if (_sfuClient) _sfuClient->close();
  _sfuClient = std::move(client);
  // The counters of a replaced room's connection are not this one's.
  _lastCounters.reset();
  _receiveStats.reset();

  auto channelTask = _sfuClient->createDataChannel(_sessionId);
  _setTouchChannel(co_await channelTask);
  if (alive.expired()) co_return;

  _sfuClient->onRemoteTrack = [this, alive, onStreamReady](std::shared_ptr<webrtc::RemoteTrack> track, RemoteStream) {
    if (alive.expired()) return;
    if (track->kind() == "video") {
      _renderer->setSrcObject(track);
      _startStats();
    }
    if (onStreamReady) onStreamReady();
  };
  _sfuClient->onRemoteDataChannel = [this, alive](std::shared_ptr<webrtc::DataChannel> channel) {
    if (!alive.expired() && channel->label() == _sessionId) _setTouchChannel(std::move(channel));
  };
  _sfuClient->onSignalClosed = [onClosed](int code, std::string reason) {
    if (onClosed) onClosed(code, std::move(reason));
  };
  // Without this a lost network would leave the last picture frozen on screen.
  _sfuClient->onConnectionLost = [onClosed] {
    if (onClosed) onClosed(500, "media connection lost");
  };
  // A join that connects but never shows a picture would leave the user before the
  // waiting text for ever: it ends, and the user can try again.
  _sfuClient->onSubscriberAnswered = [this, alive, onClosed] {
    if (alive.expired() || _pictureWatch) return;
    _pictureWatch = std::make_unique<QTimer>();
    _pictureWatch->setSingleShot(true);
    _pictureWatch->setInterval(noPictureTimeoutMs);
    QObject::connect(_pictureWatch.get(), &QTimer::timeout, [this, alive, onClosed] {
      if (alive.expired() || _removed || _renderer->hasFrame()) return;
      Logger::instance().error(
          QStringLiteral("no picture %1 s after the answer").arg(noPictureTimeoutMs / 1000));
      if (onClosed) onClosed(noPictureCode, "no picture from the display");
    });
    _pictureWatch->start();
  };
}

void RemoteScreenClient::_setTouchChannel(std::shared_ptr<webrtc::DataChannel> channel) {
  _touchChannel = std::move(channel);
  if (!_touchChannel) return;
  // A raw pointer, used only for comparison: a shared one stored in the channel's own callback
  // would keep the channel alive for ever.
  webrtc::DataChannel* raw = _touchChannel.get();
  const std::weak_ptr<bool> alive = _alive;
  _touchChannel->onStateChange = [this, alive, raw](webrtc::DataChannelState state) {
    // Only the channel in use counts: a replaced one closing changes nothing.
    if (!alive.expired() && _touchChannel.get() == raw) onDataChannelState(state);
  };
}

// States other than Closed keep the channel. Once it is gone, touches are dropped until
// _setTouchChannel receives another.
void RemoteScreenClient::onDataChannelState(webrtc::DataChannelState state) {
  if (state == webrtc::DataChannelState::Closed) _touchChannel.reset();
}

void RemoteScreenClient::onTouchStart(const PointerEvent& event) {
  _onTouchEvent(remoting::protocol::TouchEvent::TOUCH_POINT_START, event);
}
void RemoteScreenClient::onTouchMove(const PointerEvent& event) {
  _onTouchEvent(remoting::protocol::TouchEvent::TOUCH_POINT_MOVE, event);
}
void RemoteScreenClient::onTouchEnd(const PointerEvent& event) {
  _onTouchEvent(remoting::protocol::TouchEvent::TOUCH_POINT_END, event);
}

void RemoteScreenClient::_updateTextureInfo() {
  // When no rectangle is available the flags and the last geometry stay as they are, so the next
  // touch tries again.
  const auto rect = textureRect ? textureRect() : std::nullopt;
  if (!rect) {
    qInfo() << "Remote screen: the texture view was not found";
    return;
  }
  _textureSize = rect->size();
  _textureOffset = rect->topLeft();
  _geometryStale = false;
  _geometryRead = true;
  qInfo().noquote() << QStringLiteral("Remote screen: texture size %1x%2 at (%3, %4)")
                           .arg(_textureSize.width(), 0, 'f', 2)
                           .arg(_textureSize.height(), 0, 'f', 2)
                           .arg(_textureOffset.x(), 0, 'f', 2)
                           .arg(_textureOffset.y(), 0, 'f', 2);
}

void RemoteScreenClient::_onTouchEvent(int type, const PointerEvent& event) {
  // Before the view's first size report there is no geometry: read it now.
  if (_geometryStale || !_geometryRead) _updateTextureInfo();
  // No picture has ever been placed: a touch would land at (0, 0) on the display.
  if (!_geometryRead) return;
  // Positions become fractions of the view, independent of its size: x 500 with offset 100 and
  // width 800 gives 0.5, and x 50 is clamped to 0. An empty extent gives 0 instead of a division
  // by zero.
  auto fraction = [](double position, double offset, double extent) {
    if (extent <= 0) return 0.0;
    return std::clamp((position - offset) / extent, 0.0, 1.0);
  };
  remoting::protocol::EventMessage message;
  auto* touch = message.mutable_touchevent();
  touch->set_eventtype(remoting::protocol::TouchEvent::TouchEventType(type));
  auto* point = touch->add_touchpoints();
  point->set_id(std::uint32_t(event.pointerId));
  point->set_x(float(fraction(event.position.x(), _textureOffset.x(), _textureSize.width())));
  point->set_y(float(fraction(event.position.y(), _textureOffset.y(), _textureSize.height())));
  // Touches are not queued: without a channel this one is lost.
  if (!_touchChannel) return;
  std::string bytes;
  message.SerializeToString(&bytes);
  _touchChannel->sendBinary(QByteArray::fromStdString(bytes));
}

QCoro::Task<> RemoteScreenClient::remove() {
  _removed = true;
  _pictureWatch.reset();
  _statsTimer.reset();
  _lastCounters.reset();
  _receiveStats.reset();
  if (_renderer->srcObject()) _renderer->setSrcObject(nullptr);
  // A fresh renderer: the view falls back to its waiting text.
  _renderer = std::make_unique<webrtc::VideoRenderer>();
  if (auto client = std::move(_sfuClient)) client->close();
  co_return;
}

void RemoteScreenClient::_startStats() {
  if (_statsTimer) return;
  _statsTimer = std::make_unique<QTimer>();
  _statsTimer->setInterval(statsPeriodMs);
  QObject::connect(_statsTimer.get(), &QTimer::timeout, [this, alive = std::weak_ptr<bool>(_alive)] {
    Transport* subscriber = _sfuClient ? _sfuClient->transport(TransportRole::subscriber) : nullptr;
    if (!subscriber || !subscriber->peerConnection()) return;
    subscriber->peerConnection()->getStats([this, alive](webrtc::Result<std::vector<webrtc::StatsReport>> r) {
      if (!alive.expired() && !_removed && r.ok()) _onStats(*r.value);
    });
  });
  _statsTimer->start();
}

void RemoteScreenClient::_onStats(const std::vector<webrtc::StatsReport>& reports) {
  using webrtc::statsNumber;
  // The display's picture: the inbound video stream that carried the most packets.
  const webrtc::StatsReport* video = nullptr;
  for (const auto& report : reports) {
    if (report.type != "inbound-rtp" || report.values.value("kind", std::string("video")) != "video") continue;
    if (!video || statsNumber(report.values, "packetsReceived") > statsNumber(video->values, "packetsReceived"))
      video = &report;
  }
  if (!video) return;
  const auto& values = video->values;
  const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
  const Counters counters{nowMs, statsNumber(values, "bytesReceived"), statsNumber(values, "packetsReceived"),
                          statsNumber(values, "packetsLost"), _renderer->framesShown()};
  const auto previous = std::exchange(_lastCounters, counters);
  if (!previous || nowMs <= previous->atMs) return;
  const double seconds = double(nowMs - previous->atMs) / 1000.0;
  ReceiveStats stats;
  stats.receivedBps = int(std::max(0.0, counters.bytes - previous->bytes) * 8 / seconds);
  // Late packets that turn up lower the count of lost ones: a second may come out below 0.
  const double lost = std::max(0.0, counters.lost - previous->lost);
  const double due = std::max(0.0, counters.packets - previous->packets) + lost;
  stats.lossFraction = due > 0 ? lost / due : 0;
  stats.framesPerSecond = counters.frames >= previous->frames ? double(counters.frames - previous->frames) / seconds : 0;
  if (values.contains("jitter")) stats.jitterMs = statsNumber(values, "jitter") * 1000;
  _receiveStats = stats;
  if (nowMs - _lastStatsLogMs < statsLogPeriodMs) return;
  _lastStatsLogMs = nowMs;
  qInfo().noquote() << QStringLiteral("Receiving video: %1 kb/s, loss %2 %, jitter %3 ms, %4 fps")
                           .arg(stats.receivedBps / 1000)
                           .arg(stats.lossFraction * 100, 0, 'f', 1)
                           .arg(stats.jitterMs >= 0 ? QString::number(qRound(stats.jitterMs)) : QStringLiteral("?"))
                           .arg(stats.framesPerSecond, 0, 'f', 1);
}

}  // namespace lumora::remote
