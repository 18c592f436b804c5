#pragma once

// The session controller: holds the view state that decides which screen shows,
// connects to a display, owns the display channel once connected, dispatches the
// display's messages and drives the join, present and remote-screen exchanges.
// One per run, on the Qt thread; screens read it and call its operations and
// rebuild when it emits changed().

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/display_channel_client.h"
#include "channel/display_channel_connector.h"
#include "channel/display_code.h"
#include "channel/messages/channel_message.h"
#include "present/touch_back.h"
#include "present/webrtc_connector.h"
#include "remote/remote_screen_client.h"
#include "webrtc/display_capture.h"

namespace lumora::core {

enum class ViewState {
  idle,
  selectScreen,
  presentStart,
  selectRole,
  remoteScreen,
  moderatorName,
  moderatorWait,
  moderatorStart,
  settings,
  language,
};

// What happens in a session that a user whose window is hidden wants to hear of.
enum class SessionEvent {
  displayStoppedPresenting,  // a moderated display took the presentation back
  moderatorAllowed,          // the moderator let this user present
  connectionUnstable,        // the share's link turned bad
  displayClosedChannel,      // the display ended the session
  touchBackOn,
  touchBackOff,
};

enum class ChannelConnectError {
  instanceNotFound,
  rateLimitExceeded,
  networkError,
  invalidDisplayCode,
  invalidOtp,
  unknownError,
  // A receive session connected but no picture of the display's screen arrived.
  remoteScreenNoPicture,
};

using channel::JoinIntentType;

std::string_view toString(ViewState state);
std::string_view toString(ChannelConnectError error);
ChannelConnectError toConnectError(channel::ChannelConnectorError error);

class ChannelProvider : public QObject {
  Q_OBJECT
 public:
  // The pieces a test replaces; the defaults reach real displays.
  struct Dependencies {
    channel::ConnectionFactory directFactory;
    channel::ConnectionFactory tunnelFactory;
    // Replaces wss://<display address>:5100 (tests reach a loopback server); empty in the app.
    QUrl directBaseUri;
    // The tunnel lookup; unset: the API gateway of the configuration.
    channel::DisplayChannelConnector::FetchTunnelUrl fetchTunnelUrl;
    // TLS settings of that lookup; unset: the system's CAs.
    std::optional<QSslConfiguration> gatewayTls;
    present::WebRTCConnector::Engine webrtcEngine;
  };
  // The lookup and the tunnel trust the extra CAs beside the system's (certificates
  // are verified either way).
  static Dependencies defaultDependencies(const QList<QSslCertificate>& extraCaCertificates = {});

  explicit ChannelProvider(QString apiGateway, Dependencies dependencies = defaultDependencies(),
                           QObject* parent = nullptr);
  ~ChannelProvider() override;

  // Fields, read by the screens.
  const std::shared_ptr<channel::DisplayChannelClient>& channel() const { return _channel; }
  channel::DisplayChannelConnector* connector() const { return _connector.get(); }
  const QString& clientId() const { return _clientId; }
  const std::string& sessionId() const { return _sessionId; }
  present::WebRTCConnector* webRTCConnector() const { return _webRTCConnector.get(); }
  const std::optional<std::vector<channel::RtcIceServer>>& iceServers() const { return _iceServers; }
  bool moderator() const { return _moderator; }
  // The connected display as its status names it (else the code typed for it).
  const QString& displayName() const { return _displayName; }
  ViewState viewState() const { return _viewState; }
  JoinIntentType joinIntent() const { return _joinIntent; }
  void setJoinIntent(JoinIntentType intent) { _joinIntent = intent; }
  const std::optional<ChannelConnectError>& connectError() const { return _connectError; }
  const std::optional<channel::DisplayCode>& displayCode() const { return _displayCode; }
  remote::RemoteScreenClient* remoteScreenClient() const { return _remoteScreenClient.get(); }

  // Operations. The ones returning a task may be awaited or left to run.
  // A code that does not decode is reported as invalidDisplayCode, like a display that refuses it.
  void startConnect(const QString& code, const QString& password);
  void setUpChannel(std::shared_ptr<channel::DisplayChannelClient> client, const QString& typedCode);
  void setViewState(ViewState state);
  void presentMainPage() { setViewState(ViewState::idle); }
  // A connect still running ends here: the user has left the connect screen.
  void presentSettingPage();
  void presentLanguagePage() { setViewState(ViewState::language); }
  void presentSelectRolePage() { setViewState(ViewState::selectRole); }
  void presentSelectScreenPage() { setViewState(ViewState::selectScreen); }
  void presentRemoteScreenPage() { setViewState(ViewState::remoteScreen); }
  void presentModeratorNamePage() { setViewState(ViewState::moderatorName); }
  void presentModeratorWaitPage() { setViewState(ViewState::moderatorWait); }
  void presentBasicStartPage() { setViewState(ViewState::presentStart); }
  void presentModeratorStartPage() { setViewState(ViewState::moderatorStart); }
  void resetMessage() { _connectError.reset(); }
  void setChannelConnectError(ChannelConnectError error);
  void beginBasicMode();
  void setSenderName(const QString& name);
  QCoro::Task<> presentStart(webrtc::CaptureSource source, bool systemAudio = false);
  void presentPause();
  void presentResume();
  void presentStop();
  QCoro::Task<> presentEnd(bool goIdleState = true);
  QCoro::Task<> closeChannel();
  QCoro::Task<> removeRemoteScreenClient();
  bool showTouchBack() const;
  void setTouchBack(bool enabled);

  // Set by the window: the toast overlay, closing the dialogs stacked above the
  // home page, and the screen that holds the window (touch-back places touches on it).
  std::function<void(const QString&)> makeToast;
  // Each event once, as it happens (the window decides whether to show it).
  std::function<void(SessionEvent)> onSessionEvent;
  std::function<void()> closeStackedPages;
  present::TouchBack::ScreenLookup screenOfWindow;

 signals:
  // The view state or the connect error changed.
  void changed();

 private:
  void _event(SessionEvent event);
  // The private members are the implementation's; the screens use only the above.
  void _onOpenFailed(channel::ChannelConnectorError error);
  void _onChannelState(channel::ChannelState state);
  QCoro::Task<> _endLostChannel(std::optional<ChannelConnectError> reason);
  // A receive session that never showed a picture: ended, and the connect screen says so.
  QCoro::Task<> _endWithoutPicture();
  QCoro::Task<> _dispatch(channel::ChannelMessagePtr message);
  QCoro::Task<> _handleRemoteScreenInfo(std::shared_ptr<channel::RemoteScreenInfoMessage> info);
  // Whatever ends or replaces a connect ends its connector and the channels it opened.
  void _endConnect();
  // The remote screen session lives no longer than the channel it was asked on.
  QCoro::Task<> _endRemoteScreen();
  void _send(const channel::ChannelMessagePtr& message);
  void _sendJoinDisplay(std::optional<QString> name);
  void _requestRemoteScreen();

  QString _apiGateway;
  Dependencies _dependencies;
  std::shared_ptr<channel::DisplayChannelClient> _channel;
  std::unique_ptr<channel::DisplayChannelConnector> _connector;
  QString _clientId;
  std::string _sessionId;
  std::shared_ptr<present::WebRTCConnector> _webRTCConnector;
  // The connector a stop or an end has already hung up: its call failing (or
  // finishing) afterwards is that caller's business, not a failed start.
  std::weak_ptr<present::WebRTCConnector> _hungUpConnector;
  std::optional<std::vector<channel::RtcIceServer>> _iceServers;
  bool _moderator = false;
  QString _displayName;
  ViewState _viewState = ViewState::idle;
  JoinIntentType _joinIntent = JoinIntentType::present;
  std::optional<ChannelConnectError> _connectError;
  std::optional<channel::DisplayCode> _displayCode;
  std::shared_ptr<remote::RemoteScreenClient> _remoteScreenClient;
  QString _typedCode;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lumora::core
