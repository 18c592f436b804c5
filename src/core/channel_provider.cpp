#include "core/channel_provider.h"

#include <QDebug>
#include <QUuid>

#include "channel/tunnel_url_fetch.h"
#include "core/data_display_code.h"
#include "l10n/catalogue.h"
#include "webrtc/engine.h"

namespace lumora::core {

using channel::ChannelMessagePtr;
using channel::ChannelMessageType;
using channel::messageAs;

std::string_view toString(ViewState state) {
  switch (state) {
    case ViewState::idle: return "idle";
    case ViewState::selectScreen: return "selectScreen";
    case ViewState::presentStart: return "presentStart";
    case ViewState::selectRole: return "selectRole";
    case ViewState::remoteScreen: return "remoteScreen";
    case ViewState::moderatorName: return "moderatorName";
    case ViewState::moderatorWait: return "moderatorWait";
    case ViewState::moderatorStart: return "moderatorStart";
    case ViewState::settings: return "settings";
    case ViewState::language: return "language";
  }
  // The switch has no default, so a compiler with enum warnings on points out a new enumerator
  // left without a name; a value outside the enumeration yields an empty view.
  return {};
}

std::string_view toString(ChannelConnectError error) {
  switch (error) {
    case ChannelConnectError::instanceNotFound: return "instanceNotFound";
    case ChannelConnectError::rateLimitExceeded: return "rateLimitExceeded";
    case ChannelConnectError::networkError: return "networkError";
    case ChannelConnectError::invalidDisplayCode: return "invalidDisplayCode";
    case ChannelConnectError::invalidOtp: return "invalidOtp";
    case ChannelConnectError::unknownError: return "unknownError";
    case ChannelConnectError::remoteScreenNoPicture: return "remoteScreenNoPicture";
  }
  return {};
}

ChannelConnectError toConnectError(channel::ChannelConnectorError error) {
  using channel::ChannelConnectorError;
  switch (error) {
    case ChannelConnectorError::instanceNotFound: return ChannelConnectError::instanceNotFound;
    // A refused authentication is shown to the user as a wrong one-time password, the one case
    // here whose name changes.
    case ChannelConnectorError::authenticationError: return ChannelConnectError::invalidOtp;
    case ChannelConnectorError::networkError: return ChannelConnectError::networkError;
    case ChannelConnectorError::invalidDisplayCode: return ChannelConnectError::invalidDisplayCode;
    case ChannelConnectorError::rateLimitExceeded: return ChannelConnectError::rateLimitExceeded;
    case ChannelConnectorError::unknownError: return ChannelConnectError::unknownError;
  }
  return ChannelConnectError::unknownError;
}

namespace {

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

}  // namespace

ChannelProvider::Dependencies ChannelProvider::defaultDependencies(const QList<QSslCertificate>& extraCaCertificates) {
  Dependencies dependencies;
  // With no extra certificates gatewayTls stays unset, and both the lookup and the tunnel receive
  // that unset value. Otherwise the certificates are added to a copy of the default TLS
  // configuration, so other connections of the process are unaffected.
  if (!extraCaCertificates.isEmpty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraCaCertificates);
    dependencies.gatewayTls = tls;
  }
  dependencies.directFactory = channel::makeDirectFactory();
  dependencies.tunnelFactory = channel::makeTunnelFactory({}, dependencies.gatewayTls);
  dependencies.webrtcEngine = present::WebRTCConnector::defaultEngine();
  return dependencies;
}

ChannelProvider::ChannelProvider(QString apiGateway, Dependencies dependencies, QObject* parent)
    : QObject(parent),
      _apiGateway(std::move(apiGateway)),
      _dependencies(std::move(dependencies)),
      _sessionId(newUuid().toStdString()) {
  // A lookup passed in by the caller is kept. The default one captures copies of the gateway and
  // the TLS settings instead of this, so it does not depend on the provider's lifetime.
  if (!_dependencies.fetchTunnelUrl) {
    const QString gateway = _apiGateway;
    const std::optional<QSslConfiguration> tls = _dependencies.gatewayTls;
    _dependencies.fetchTunnelUrl = [gateway, tls](std::int64_t instanceIndex) {
      return channel::fetchChannelTunnelUrl(channel::TunnelLookupSettings{gateway, tls}, instanceIndex);
    };
  }
}

// _alive is the last member declared and so the first destroyed: the weak copies held by suspended
// coroutines and callbacks have expired before the other members go away.
ChannelProvider::~ChannelProvider() {
  *_alive = false;
  // The channel's listeners point here; they must not outlive it.
  if (_channel) {
    _channel->onChannelMessage = nullptr;
    _channel->onStateChanged = nullptr;
  }
}

// Emits changed() on each call, even when the state is the same, so a caller can use it to publish
// other fields altered just before.
void ChannelProvider::setViewState(ViewState state) {
  _viewState = state;
  emit changed();
}

void ChannelProvider::setChannelConnectError(ChannelConnectError error) {
  _connectError = error;
  emit changed();
}

void ChannelProvider::presentSettingPage() {
  _endConnect();
  setViewState(ViewState::settings);
}

void ChannelProvider::_endConnect() {
  // Destroying it closes its attempts; its callbacks stay silent. Safe inside them.
  _connector.reset();
}

void ChannelProvider::startConnect(const QString& code, const QString& password) {
  // Whatever the user does next (share or receive) needs the media engine: it starts
  // now, beside the connect, instead of with the window or when Share is pressed.
  webrtc::prepareEngineInBackground();
  _endConnect();
  _clientId = newUuid();
  const std::string text = channel::stripDashes(code.toStdString());
  try {
    _displayCode = channel::decodeDisplayCode(text);
  } catch (const channel::DisplayCodeFormatError& error) {
    // The connect screen only checks that a code was typed; a code that cannot be
    // read is the user's to correct, like one the display refuses.
    qInfo().noquote() << "Failed to open channel: the display code does not decode (" << error.what() << ")";
    _displayCode.reset();
    setChannelConnectError(ChannelConnectError::invalidDisplayCode);
    return;
  }

  auto connector = std::make_unique<channel::DisplayChannelConnector>(
      _clientId, *_displayCode, QString::fromStdString(text), password, _dependencies.directFactory,
      _dependencies.tunnelFactory, _dependencies.fetchTunnelUrl, _dependencies.directBaseUri);
  connector->onOpenFailed = [this](channel::ChannelConnectorError error) { _onOpenFailed(error); };
  connector->onConnected = [this, code](std::shared_ptr<channel::DisplayChannelClient> client) {
    setUpChannel(std::move(client), code);
  };
  _connector = std::move(connector);
  _connector->open();
}

void ChannelProvider::_onOpenFailed(channel::ChannelConnectorError error) {
  qInfo().noquote() << QStringLiteral("Failed to open channel ChannelConnectorError.") +
                           QString::fromUtf8(channel::toString(error).data(),
                                             static_cast<qsizetype>(channel::toString(error).size()));
  // With false, presentEnd() leaves the view alone and skips resetMessage(), which would otherwise
  // be able to erase the error set on the next line once the ending finishes.
  auto ending = presentEnd(false);
  setChannelConnectError(toConnectError(error));
}

void ChannelProvider::setUpChannel(std::shared_ptr<channel::DisplayChannelClient> client, const QString& typedCode) {
  if (_channel && _channel != client) {
    _channel->onChannelMessage = nullptr;
    _channel->onStateChanged = nullptr;
  }
  _channel = std::move(client);
  _typedCode = typedCode;
  // The listeners are stored inside the channel itself, so capturing the shared pointer would make
  // a cycle that keeps it alive. The raw pointer serves only for comparison: events of a channel
  // that is no longer the current one are dropped.
  channel::DisplayChannelClient* raw = _channel.get();
  _channel->onStateChanged = [this, raw](channel::ChannelState state) {
    if (_channel.get() == raw) _onChannelState(state);
  };
  _channel->onChannelMessage = [this, raw](const ChannelMessagePtr& message) {
    if (_channel.get() != raw) return;
    // The task is not awaited, so a handler suspended on one message does not hold back the next;
    // two handlers can be in progress at once.
    auto handling = _dispatch(message);
  };
}

void ChannelProvider::_event(SessionEvent event) {
  if (auto report = onSessionEvent) report(event);
}

void ChannelProvider::_onChannelState(channel::ChannelState state) {
  // Re-openings of the socket stay invisible; only the end of the channel counts.
  if (state != channel::ChannelState::closed) return;
  std::optional<ChannelConnectError> lost;
  // The display (or the network) ended a session the user had not left.
  if (_channel) _event(SessionEvent::displayClosedChannel);
  if (_channel && _channel->closeReason()) {
    // The display gone (a re-opening found nobody, or its server refused it) is not an
    // ending the user asked for: the connect screen says why the session is over.
    switch (_channel->closeReason()->code) {
      case channel::ChannelCloseCode::networkError: lost = ChannelConnectError::networkError; break;
      case channel::ChannelCloseCode::instanceNotFound: lost = ChannelConnectError::instanceNotFound; break;
      default: break;
    }
  }
  auto ending = _endLostChannel(lost);
}

QCoro::Task<> ChannelProvider::_endLostChannel(std::optional<ChannelConnectError> reason) {
  const std::weak_ptr<bool> alive = _alive;
  // The error can only be set after this has finished, since going idle clears the connect error
  // through resetMessage().
  auto ending = presentEnd();
  co_await ending;
  // Not when the user has moved on (a new connect) while the session was ending.
  if (alive.expired() || !reason || _channel || _viewState != ViewState::idle) co_return;
  const std::string_view name = toString(*reason);
  qInfo().noquote() << "The display channel was lost:" << QString::fromUtf8(name.data(), qsizetype(name.size()));
  setChannelConnectError(*reason);
}

void ChannelProvider::_send(const ChannelMessagePtr& message) {
  // Without a channel the message is dropped silently, so pause, resume or stop may be called
  // after the session has ended.
  if (_channel) _channel->send(message);
}

void ChannelProvider::_sendJoinDisplay(std::optional<QString> name) {
  auto join = std::make_shared<channel::JoinDisplayMessage>();
  join->clientId = _clientId.toStdString();
  if (name) join->name = name->toStdString();
  join->intent = _joinIntent;
  _send(join);
}

QCoro::Task<> ChannelProvider::_dispatch(ChannelMessagePtr message) {
  const std::weak_ptr<bool> alive = _alive;
  try {
    switch (message->type) {
      case ChannelMessageType::displayStatus: {
        auto status = messageAs<channel::DisplayStatusMessage>(message);
        if (!status->status || !status->status->moderator)
          throw std::invalid_argument("display-status without status.moderator");
        resetMessage();
        try {
          DataDisplayCode::instance().save(_typedCode);
        } catch (const std::exception& error) {
          qWarning().noquote() << "The display code was not saved in the history:" << error.what();
        }
        _moderator = *status->status->moderator;
        _displayName = status->name && !status->name->empty() ? QString::fromStdString(*status->name) : _typedCode;
        presentSelectRolePage();
        break;
      }
      case ChannelMessageType::presentAccepted: {
        auto accepted = messageAs<channel::PresentAcceptedMessage>(message);
        _iceServers = accepted->iceServers;
        presentSelectScreenPage();
        break;
      }
      case ChannelMessageType::presentRejected: {
        if (_joinIntent != JoinIntentType::present) break;
        auto rejected = messageAs<channel::PresentRejectedMessage>(message);
        if (rejected->reason && rejected->reason->code == 401 && makeToast)
          makeToast(l10n::S::current().toast_maximum_split_screen());
        co_await presentEnd();
        break;
      }
      case ChannelMessageType::stopPresent:
        if (!_moderator) break;
        _event(SessionEvent::displayStoppedPresenting);
        presentStop();
        presentModeratorWaitPage();
        break;
      case ChannelMessageType::presentSignal:
        if (auto connector = _webRTCConnector) {
          auto handled = connector->handleSignal(*messageAs<channel::PresentSignalMessage>(message));
          co_await handled;
        }
        break;
      case ChannelMessageType::changePresentQuality:
        if (auto connector = _webRTCConnector) {
          auto changed = connector->changeStreamFrameRate(message->toJson());
          co_await changed;
        }
        break;
      case ChannelMessageType::allowPresent: {
        auto allow = messageAs<channel::AllowPresentMessage>(message);
        if (!allow->sessionId) throw std::invalid_argument("allow-present without sessionId");
        _sessionId = *allow->sessionId;
        _event(SessionEvent::moderatorAllowed);
        _send(std::make_shared<channel::StartPresentMessage>(_sessionId));
        break;
      }
      case ChannelMessageType::remoteScreenStatus: {
        auto status = messageAs<channel::RemoteScreenStatusMessage>(message);
        if (!status->status) break;
        if (*status->status == channel::RemoteScreenStatus::rejected) {
          if (makeToast) makeToast(l10n::S::current().toast_enable_remote_screen());
          presentMainPage();
        } else if (*status->status == channel::RemoteScreenStatus::kicked) {
          co_await removeRemoteScreenClient();
        }
        break;
      }
      case ChannelMessageType::remoteScreenInfo:
        co_await _handleRemoteScreenInfo(messageAs<channel::RemoteScreenInfoMessage>(message));
        break;
      case ChannelMessageType::joinDisplayRejected: {
        auto rejected = messageAs<channel::JoinDisplayRejectedMessage>(message);
        const bool full = rejected->reason && rejected->reason->code == 401;
        if (_joinIntent == JoinIntentType::present) {
          if (full && makeToast) makeToast(l10n::S::current().toast_maximum_moderated());
          co_await presentEnd();
        } else if (full && makeToast) {
          makeToast(l10n::S::current().toast_maximum_remote_screen());
        }
        break;
      }
      default: break;
    }
  } catch (const std::exception& error) {
    if (!alive.expired())
      qWarning().noquote() << "Handling" << QString::fromUtf8(channel::toString(message->type).data())
                           << "failed:" << error.what();
  }
}

QCoro::Task<> ChannelProvider::_handleRemoteScreenInfo(std::shared_ptr<channel::RemoteScreenInfoMessage> info) {
  // The copy holds the session through the co_await below, even if _requestRemoteScreen() puts
  // another one in the member. Without a session the information is ignored.
  auto client = _remoteScreenClient;
  if (!client) co_return;
  if (!info->ionSfuRoom || !info->ionSfuRoom->url || !info->ionSfuRoom->roomId)
    throw std::invalid_argument("remote-screen-info without a complete ionSfuRoom");
  const std::weak_ptr<bool> alive = _alive;
  // Only the session in force may change the view or end the channel: a replaced or
  // ended one reporting late must not touch the user's next session.
  const std::weak_ptr<remote::RemoteScreenClient> session = client;
  // Tests _alive before reading any member. The session is held weakly because these callbacks are
  // handed to the client itself, and a strong copy there could keep it alive on its own.
  auto current = [this, alive, session] {
    if (alive.expired()) return false;
    const auto s = session.lock();
    return s && s == _remoteScreenClient && !s->removed();
  };
  auto onStreamReady = [this, current] {
    if (current()) presentRemoteScreenPage();
  };
  auto onClosed = [this, current](int code, std::string reason) {
    if (!current()) return;
    qInfo().noquote() << "The remote screen session ended:" << code << QString::fromStdString(reason);
    // Only this code leads to an error on the connect screen; the others end the session and show
    // the main page without a message.
    if (code == remote::RemoteScreenClient::noPictureCode) {
      auto ending = _endWithoutPicture();
      return;
    }
    auto removing = removeRemoteScreenClient();
  };
  auto joining = client->handleRemoteScreenInfo(*info->ionSfuRoom->url, *info->ionSfuRoom->roomId,
                                                std::move(onStreamReady), std::move(onClosed));
  co_await joining;
}

// The join goes out first, then the start request follows without waiting for an answer. The view
// does not change here: present-accepted moves it to the screen selection.
void ChannelProvider::beginBasicMode() {
  _sendJoinDisplay(std::nullopt);
  _send(std::make_shared<channel::StartPresentMessage>(_sessionId));
}

// A presenter waits on the moderator page until the display sends allow-present; with the other
// intent the remote screen is requested right after the join.
void ChannelProvider::setSenderName(const QString& name) {
  _sendJoinDisplay(name);
  if (_joinIntent == JoinIntentType::present)
    presentModeratorWaitPage();
  else
    _requestRemoteScreen();
}

void ChannelProvider::_requestRemoteScreen() {
  if (!_channel) return;
  // The earlier session ends before the next one replaces it: its room would go on
  // playing unseen.
  auto ending = _endRemoteScreen();
  // Replacing the member does not disturb the ending above: _endRemoteScreen() has already run up
  // to its first suspension and holds its own copy of the old client.
  _remoteScreenClient = std::make_shared<remote::RemoteScreenClient>(_channel);
  auto starting = _remoteScreenClient->sendStartRemoteScreenMessage();
}

QCoro::Task<> ChannelProvider::presentStart(webrtc::CaptureSource source, bool systemAudio) {
  const std::weak_ptr<bool> alive = _alive;
  auto connector = std::make_shared<present::WebRTCConnector>(
      [this, alive](const channel::PresentSignalMessage& signal) {
        if (alive.expired()) return;
        auto outgoing = std::make_shared<channel::PresentSignalMessage>(signal);
        outgoing->sessionId = _sessionId;
        _send(outgoing);
      },
      systemAudio, _dependencies.webrtcEngine);
  present::WebRTCConnector* raw = connector.get();
  connector->onStreamEnded = [this, alive, raw] {
    if (alive.expired() || _webRTCConnector.get() != raw) return;
    // Stopped outside the app, maybe while its window was hidden: say so.
    if (raw->sharesThroughThePortal() && makeToast) makeToast(l10n::S::current().toast_sharing_stopped_by_desktop());
    auto ending = presentEnd();
  };
  connector->makeToast = [this, alive](const std::string& text) {
    if (alive.expired()) return;
    if (text == present::WebRTCConnector::unstableNetworkText) _event(SessionEvent::connectionUnstable);
    if (makeToast) makeToast(QString::fromStdString(text));
  };
  connector->screenOfWindow = [this, alive]() -> std::optional<present::ScreenFrame> {
    if (alive.expired() || !screenOfWindow) return std::nullopt;
    return screenOfWindow();
  };
  _webRTCConnector = connector;

  std::optional<std::string> failure;
  try {
    auto call = connector->makeCall(std::move(source), _iceServers);
    co_await call;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Ended meanwhile, or stopped by someone who also decides where the view goes
  // (the picker's cancel, the display's stop-present, the window closing): the
  // failure that hanging up causes is theirs, not a start that went wrong.
  if (alive.expired() || _webRTCConnector != connector || _hungUpConnector.lock() == connector) co_return;
  if (failure) {
    // A capture or call that cannot start leaves nothing to show: give up presenting
    // as a cancelled picker does.
    qWarning().noquote() << "Presenting could not start:" << QString::fromStdString(*failure);
    presentStop();
    if (_moderator) {
      presentModeratorWaitPage();
    } else {
      auto ending = presentEnd();
      co_await ending;
    }
    co_return;
  }
  if (_moderator)
    presentModeratorStartPage();
  else
    presentBasicStartPage();
}

void ChannelProvider::presentPause() { _send(std::make_shared<channel::PausePresentMessage>(_sessionId)); }

void ChannelProvider::presentResume() { _send(std::make_shared<channel::ResumePresentMessage>(_sessionId)); }

void ChannelProvider::presentStop() {
  if (auto connector = _webRTCConnector) {
    // Marked before hanging up, so that a presentStart() still waiting in makeCall() recognises
    // the stop when it resumes and leaves the view alone. The channel stays open, and stop-present
    // is sent even when there is no connector.
    _hungUpConnector = connector;
    connector->streamStop();
    auto hangingUp = connector->hangUp();
  }
  _send(std::make_shared<channel::StopPresentMessage>(_sessionId));
}

// Ends things in a fixed order: the pending connect, the call, the channel with its remote
// session, and last the view. An exception on the way is logged and does not prevent the return to
// the idle view.
QCoro::Task<> ChannelProvider::presentEnd(bool goIdleState) {
  const std::weak_ptr<bool> alive = _alive;
  _endConnect();
  try {
    if (auto connector = _webRTCConnector) {
      _hungUpConnector = connector;
      auto hangingUp = connector->hangUp();
      co_await hangingUp;
      if (alive.expired()) co_return;
      // A call started while this one was hanging up is not this call's to drop.
      if (_webRTCConnector == connector) _webRTCConnector.reset();
    }
    auto closing = closeChannel();
    co_await closing;
  } catch (const std::exception& error) {
    if (!alive.expired()) qInfo().noquote() << "Ending the session:" << error.what();
  }
  if (alive.expired() || !goIdleState) co_return;
  // resetMessage() emits nothing by itself; the changed() from presentMainPage() publishes the
  // cleared error together with the idle view.
  resetMessage();
  if (closeStackedPages) closeStackedPages();
  presentMainPage();
}

QCoro::Task<> ChannelProvider::closeChannel() {
  // Emptying the member first makes a second call during the closing find no channel, so close()
  // runs once per channel, and _send() drops messages from this point on.
  if (auto channel = std::exchange(_channel, nullptr)) {
    // Our listeners go first: the closing itself is this call, not news to handle.
    channel->onStateChanged = nullptr;
    channel->onChannelMessage = nullptr;
    channel->close(channel::ChannelCloseReason{channel::ChannelCloseCode::close, std::nullopt});
  }
  // A receive session asked on this channel goes with it (its room, media and checks).
  auto ending = _endRemoteScreen();
  co_await ending;
}

QCoro::Task<> ChannelProvider::_endRemoteScreen() {
  // A removed client stays in the member, so the removed() check is what lets closeChannel() call
  // this again after removeRemoteScreenClient() without a second removal.
  if (auto client = _remoteScreenClient; client && !client->removed()) {
    auto removing = client->remove();
    co_await removing;
  }
}

QCoro::Task<> ChannelProvider::_endWithoutPicture() {
  const std::weak_ptr<bool> alive = _alive;
  auto removing = removeRemoteScreenClient();
  // The error waits until the channel is closed and the view is idle. A channel present
  // afterwards, or another view, means the user has already begun something else, and the message
  // would land there.
  co_await removing;
  // As a failed connection: the connect screen says why, and the user tries again.
  if (alive.expired() || _channel || _viewState != ViewState::idle) co_return;
  setChannelConnectError(ChannelConnectError::remoteScreenNoPicture);
}

QCoro::Task<> ChannelProvider::removeRemoteScreenClient() {
  const std::weak_ptr<bool> alive = _alive;
  // The receive session is removed while the channel is still open, the reverse of closeChannel(),
  // which closes the channel first; the _endRemoteScreen() inside that call then finds the client
  // removed.
  auto ending = _endRemoteScreen();
  co_await ending;
  if (alive.expired()) co_return;
  auto closing = closeChannel();
  co_await closing;
  presentMainPage();
}

bool ChannelProvider::showTouchBack() const { return _webRTCConnector && _webRTCConnector->touchBackOffered; }

void ChannelProvider::setTouchBack(bool enabled) {
  auto connector = _webRTCConnector;
  if (!connector) return;
  if (!connector->sharesThroughThePortal()) {
    const bool was = connector->touchBackEnabled;
    connector->touchBackEnabled = enabled;
    if (was != enabled) _event(enabled ? SessionEvent::touchBackOn : SessionEvent::touchBackOff);
    return;
  }
  if (!enabled) {
    const bool was = connector->touchBackEnabled;
    connector->disableDesktopTouch();
    if (was) _event(SessionEvent::touchBackOff);
    emit changed();
    return;
  }
  // Wayland: the desktop asks the user first; the switch follows its answer.
  const std::weak_ptr<bool> alive = _alive;
  present::WebRTCConnector* raw = connector.get();
  connector->onDesktopTouchEnded = [this, alive] {
    if (alive.expired()) return;
    _event(SessionEvent::touchBackOff);  // the desktop took touch control back
    emit changed();
  };
  connector->enableDesktopTouch([this, alive, raw](const std::string& failure) {
    if (alive.expired() || _webRTCConnector.get() != raw) return;
    if (!failure.empty()) {
      qWarning().noquote() << "Touchback stays off:" << QString::fromStdString(failure);
      const auto& s = l10n::S::current();
      if (makeToast)
        makeToast(present::RemoteDesktopTouch::isRefusal(failure) ? s.toast_touchback_not_allowed()
                                                                  : s.toast_touchback_unavailable());
    } else {
      _event(SessionEvent::touchBackOn);
    }
    emit changed();
  });
}

}  // namespace lumora::core
