#pragma once

// One "receive the display's screen" session: asks the display to share, joins the
// SFU room the display publishes into, hands the video to a renderer that a view
// draws, and sends the user's touches on it back to the display as input events.
// Qt thread only; the owner may drop it inside any of its callbacks.

#include "channel/display_channel_client.h"
#include "remote/sfu_client.h"
#include "webrtc/video_renderer.h"

#include <QPointF>
#include <QTimer>
#include <QRectF>
#include <QSizeF>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora::remote {

// A pointer down, move or up: position in window coordinates (logical pixels) and
// the toolkit's number for the contact, kept from its down to its up.
struct PointerEvent {
  QPointF position;
  int pointerId = 0;
};

// How the display's screen arrives, over the last second.
struct ReceiveStats {
  int receivedBps = 0;
  double lossFraction = 0;      // of the packets due in that second
  double framesPerSecond = 0;   // shown
  double jitterMs = -1;         // < 0: not known
};

class RemoteScreenClient {
 public:
  explicit RemoteScreenClient(std::shared_ptr<channel::DisplayChannelClient> channelClient);
  ~RemoteScreenClient();
  RemoteScreenClient(const RemoteScreenClient&) = delete;
  RemoteScreenClient& operator=(const RemoteScreenClient&) = delete;

  const std::string& sessionId() const { return _sessionId; }
  // The renderer the view shows; replaced by a fresh one in remove().
  webrtc::VideoRenderer& renderer() const { return *_renderer; }
  Client* sfuClient() const { return _sfuClient.get(); }
  const std::shared_ptr<webrtc::DataChannel>& touchChannel() const { return _touchChannel; }

  QCoro::Task<> sendStartRemoteScreenMessage();
  // Joins the room; onStreamReady for every remote track; onClosed when the room's
  // signalling ends, the join fails or the media connection is lost.
  // A join whose picture has not come noPictureTimeoutMs after the client answered the
  // server's first offer ends with onClosed(noPictureCode, ...).
  QCoro::Task<> handleRemoteScreenInfo(std::string url, std::string roomId, std::function<void()> onStreamReady,
                                       std::function<void(int code, std::string reason)> onClosed);
  static constexpr int noPictureCode = 408;
  static constexpr int noPictureTimeoutMs = 10000;

  void onTouchStart(const PointerEvent& event);
  void onTouchMove(const PointerEvent& event);
  void onTouchEnd(const PointerEvent& event);
  // The view's picture changed size: the geometry is read again at the next touch.
  void onVideoSizeChanged() { _geometryStale = true; }
  void onDataChannelState(webrtc::DataChannelState state);

  // The rectangle, in window coordinates, in which the view draws the picture (without
  // the bars around it); set by the view, nullopt while it shows no picture.
  std::function<std::optional<QRectF>()> textureRect;

  // Ends the session: the renderer is replaced, the SFU client closed, and a join
  // still on its way is dropped when it arrives. Idempotent.
  QCoro::Task<> remove();
  bool removed() const { return _removed; }

  // The figures of the last second, read from the media connection once a second while
  // the display's screen comes in; none before the second reading.
  const std::optional<ReceiveStats>& receiveStats() const { return _receiveStats; }
  static constexpr int statsPeriodMs = 1000;
  // How often the figures are logged.
  static constexpr int statsLogPeriodMs = 10'000;

  QSizeF textureSize() const { return _textureSize; }
  QPointF textureOffset() const { return _textureOffset; }

 private:
  void _onTouchEvent(int type, const PointerEvent& event);
  void _updateTextureInfo();
  void _setTouchChannel(std::shared_ptr<webrtc::DataChannel> channel);
  void _startStats();
  void _onStats(const std::vector<webrtc::StatsReport>& reports);

  struct Counters {
    qint64 atMs = 0;
    double bytes = 0, packets = 0, lost = 0;
    std::uint64_t frames = 0;
  };

  std::shared_ptr<channel::DisplayChannelClient> _channelClient;
  std::string _sessionId;
  std::unique_ptr<webrtc::VideoRenderer> _renderer = std::make_unique<webrtc::VideoRenderer>();
  std::unique_ptr<Client> _sfuClient;
  std::shared_ptr<webrtc::DataChannel> _touchChannel;
  std::unique_ptr<QTimer> _pictureWatch;
  std::unique_ptr<QTimer> _statsTimer;
  std::optional<Counters> _lastCounters;
  std::optional<ReceiveStats> _receiveStats;
  qint64 _lastStatsLogMs = 0;
  bool _geometryStale = false;
  bool _geometryRead = false;
  bool _removed = false;
  QSizeF _textureSize{0, 0};
  QPointF _textureOffset{0, 0};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lumora::remote
