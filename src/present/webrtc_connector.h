#pragma once

// Streams one captured screen or window to the display over one peer connection
// and exchanges offer, answer and candidates through the controller's onSignal.

#include "channel/messages/channel_message.h"
#include "injection/orvane_input_injection.h"
#include "present/remote_desktop_touch.h"
#include "present/touch_back.h"
#include "webrtc/display_capture.h"
#include "webrtc/peer_connection.h"

#include <QByteArray>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumora::present {

// {"sdpSemantics": "unified-plan"} plus "iceServers" when a list was given (even empty).
nlohmann::ordered_json buildWebRtcConfiguration(const std::optional<std::vector<channel::RtcIceServer>>& iceServers);

// What the video sender does right now, from the last statistics tick.
struct SendStats {
  int targetBps = 0;    // what the encoder aims for
  int sentBps = 0;      // what left for the network over the last tick
  int estimateBps = 0;  // the link's estimated capacity
  double rttMs = -1;    // < 0: not known yet
  double lossFraction = 0;
  double framesPerSecond = 0;  // encoded
  double capturedPerSecond = 0;  // handed to the encoder; 0: not known
  int frameWidth = 0, frameHeight = 0;
};

class WebRTCConnector {
 public:
  using SignalCallback = std::function<void(const channel::PresentSignalMessage&)>;

  // The engine pieces the connector uses; tests replace them.
  struct Engine {
    std::shared_ptr<webrtc::DisplayCaptureBackend> capture;
    std::function<std::unique_ptr<webrtc::PeerConnection>(const nlohmann::json& configuration)> createPeerConnection;
  };
  static Engine defaultEngine();

  static inline const std::vector<std::string> videoCodecs = {"h264", "vp8", "vp9"};
  static constexpr const char* dataChannelLabel = "pc-dc";
  static constexpr const char* unstableNetworkText = "Unstable network connection.";
  // Quality changes asking for less are ignored: smaller pictures are useless to a
  // display, and a height of 0 or less has no width.
  static constexpr int minimumCaptureHeight = 90;

  WebRTCConnector(SignalCallback onSignal, bool systemAudio, Engine engine = defaultEngine());
  ~WebRTCConnector();
  WebRTCConnector(const WebRTCConnector&) = delete;
  WebRTCConnector& operator=(const WebRTCConnector&) = delete;

  // Fails with WebRtcError (closedErrorText) when hangUp or the destructor comes first.
  QCoro::Task<> makeCall(webrtc::CaptureSource source, std::optional<std::vector<channel::RtcIceServer>> iceServers);
  QCoro::Task<> handleSignal(channel::PresentSignalMessage message);
  // message: the change-present-quality message in its JSON form.
  QCoro::Task<> changeStreamFrameRate(nlohmann::json message);
  void streamStop();
  QCoro::Task<> hangUp();

  // Set by the controller.
  std::function<void()> onStreamEnded;
  // Toast.makeToast of the window; unset: nothing is shown.
  std::function<void(const std::string&)> makeToast;
  // Sees every binary message the display sends on "pc-dc" (after touch-back has handled it).
  std::function<void(const QByteArray&)> onDataChannelMessage;
  // The screen that holds the app's window (window services); unset or empty: the last size stays.
  TouchBack::ScreenLookup screenOfWindow;

  bool touchBackOffered = false;
  bool touchBackEnabled = false;
  // A source shared through the portal (Wayland): switching Touchback on first asks the
  // desktop for touch control, and touchBackEnabled is set once granted. done gets the
  // reason when it is not (empty on success); it is not called once the connector is gone.
  // Without a remote-desktop portal the plug-in's virtual touchscreen is used, where
  // the user may open /dev/uinput.
  void enableDesktopTouch(std::function<void(const std::string& failure)> done);
  void disableDesktopTouch();
  // The desktop took touch control back; touchBackEnabled is off again.
  std::function<void()> onDesktopTouchEnded;
  const RemoteDesktopTouch* desktopTouch() const { return _desktopTouch.get(); }
  // The size touches are placed on: that of the window's screen at the last touch.
  double screenWidth() const { return _touchBack.screenWidth(); }
  double screenHeight() const { return _touchBack.screenHeight(); }
  // Touches go to the touch-injection plug-in through this.
  injection::OrvaneInputInjection inputInjection;

  // State, readable for the presenting screens and tests.
  bool isScreen() const { return _isScreen; }
  // The source is a desktop's screen-cast grant (Wayland): only the desktop ends it
  // on its own, through its "Stop sharing".
  bool sharesThroughThePortal() const;
  int captureWidth() const { return _captureWidth; }
  int captureHeight() const { return _captureHeight; }
  double frameRate() const { return _frameRate; }
  webrtc::PeerConnection* peerConnection() const { return _peerConnection.get(); }
  std::shared_ptr<webrtc::DataChannel> dataChannel() const { return _dataChannel; }
  std::shared_ptr<webrtc::MediaStream> localStream() const { return _localStream; }
  bool statsTimerRunning() const { return _statsTimer != nullptr; }
  // Unset until a statistics tick has seen the video twice.
  const std::optional<SendStats>& sendStats() const { return _sendStats; }
  // How often the sending figures are logged while presenting.
  static constexpr int sendLogPeriodMs = 10'000;
  // The constraint map of the next capture.
  nlohmann::json displayMediaConstraints() const;

 private:
  void _onMessage(const QByteArray& data, bool binary);
  bool _isTouchBackAllowed() const;
  void _peerConnectionConnect(const std::optional<std::vector<channel::RtcIceServer>>& iceServers);
  QCoro::Task<> _publish();
  QCoro::Task<webrtc::Result<std::shared_ptr<webrtc::MediaStream>>> _getDisplayMedia(nlohmann::json constraints);
  static nlohmann::json _constraints(const nlohmann::json& deviceConstraint, bool audio, int width, int height,
                                     double frameRate);
  bool _isAudioCaptureAllowed() const { return _isScreen && _systemAudio; }
  QCoro::Task<bool> _setCodecPreferences();
  QCoro::Task<> _onPeerConnectionState(webrtc::PeerConnectionState state);
  QCoro::Task<> _onCaptureEnded();
  void _watchCapture(const std::shared_ptr<webrtc::MediaStream>& stream);
  void startStatsTimer();
  void stopStatsTimer();
  void onStatsReports(const std::vector<webrtc::StatsReport>& reports);
  QCoro::Task<> _disposeStream();
  QCoro::Task<> _peerConnectionDisconnect();
  void _send(channel::PresentSignalMessage message);

  SignalCallback _onSignal;
  bool _systemAudio;
  Engine _engine;
  std::unique_ptr<webrtc::PeerConnection> _peerConnection;
  std::shared_ptr<webrtc::DataChannel> _dataChannel;
  std::shared_ptr<webrtc::MediaStream> _localStream;
  nlohmann::json _deviceConstraint;
  bool _isScreen = false;
  int _captureWidth = 1920;
  int _captureHeight = 1080;
  double _frameRate = 30;
  std::unique_ptr<QTimer> _statsTimer;
  int _lastVideoCount = 0;
  std::optional<int> _lastFrameWidth;
  std::optional<int> _lastFrameHeight;
  struct VideoCounters {
    qint64 atMs = 0;
    double bytesSent = 0;
    double framesEncoded = 0;
    double framesCaptured = 0;  // < 0: the engine does not count them
  };
  std::optional<VideoCounters> _lastCounters;
  std::optional<SendStats> _sendStats;
  qint64 _lastSendLogMs = 0;
  void _updateSendStats(const nlohmann::json& video);
  bool _ending = false;
  std::unique_ptr<RemoteDesktopTouch> _desktopTouch;
  TouchBack _touchBack;
  // Coroutines of this connector hold a weak copy: after a co_await they go on only
  // while the connector exists.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lumora::present
