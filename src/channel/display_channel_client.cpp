#include "channel/display_channel_client.h"

#include <QDebug>
#include <QUrlQuery>

#include "channel/util/close_reason.h"

namespace lumora::channel {

std::string_view toString(ChannelState state) {
  switch (state) {
    case ChannelState::initialized: return "initialized";
    case ChannelState::connecting: return "connecting";
    case ChannelState::connected: return "connected";
    case ChannelState::closed: return "closed";
  }
  return {};
}

ConnectionPtr makeConnection(const QString& url, WebSocketConnectionSettings settings,
                             WebSocketClientConnection::LogSink log) {
  return ConnectionPtr(new WebSocketClientConnection(url, std::move(settings), std::move(log)),
                       [](WebSocketClientConnection* connection) {
                         connection->close();
                         connection->deleteLater();
                       });
}

std::shared_ptr<DisplayChannelClient> DisplayChannelClient::create(QString clientId, QUrl baseUri,
                                                                   ConnectionFactory connectionFactory) {
  return std::shared_ptr<DisplayChannelClient>(
      new DisplayChannelClient(std::move(clientId), std::move(baseUri), std::move(connectionFactory)));
}

DisplayChannelClient::DisplayChannelClient(QString clientId, QUrl baseUri, ConnectionFactory connectionFactory)
    : _clientId(std::move(clientId)),
      _baseUri(std::move(baseUri)),
      _connectionFactory(std::move(connectionFactory)),
      _continuity(
          [this](const ChannelMessagePtr& message) {
            // Nothing reaches the owner once the channel is closed, also not the
            // rest of a batch that a closing delivery interrupted.
            if (_state == ChannelState::closed || !onChannelMessage) return;
            auto listener = onChannelMessage;  // the owner may replace it while it runs
            listener(message);
          },
          [this](const ChannelMessagePtr& message) {
            if (_connection) _connection->send(message->toJson());
          }) {}

DisplayChannelClient::~DisplayChannelClient() {
  if (_connection) {
    _connection->onConnecting = nullptr;
    _connection->onConnected = nullptr;
    _connection->onConnectFailed = nullptr;
    _connection->onDisconnected = nullptr;
    _connection->onMessage = nullptr;
    // Closed now, not when the last reference goes: the transport may be in
    // the middle of the call that led the owner here, and must not go on
    // with an opening for nobody.
    _connection->close();
  }
}

void DisplayChannelClient::openDirectChannel(const QString& token, const QString& displayCode) {
  openChannel({{QStringLiteral("clientId"), _clientId},
               {QStringLiteral("displayCode"), displayCode},
               {QStringLiteral("token"), token}});
}

void DisplayChannelClient::openTunnelChannel(const QString& instanceIndex, const QString& token,
                                             const QString& displayCode) {
  openChannel({{QStringLiteral("clientId"), _clientId},
               {QStringLiteral("displayCode"), displayCode},
               {QStringLiteral("token"), token},
               {QStringLiteral("role"), QStringLiteral("client")},
               {QStringLiteral("instanceIndex"), instanceIndex}});
}

void DisplayChannelClient::openChannel(QueryParameters parameters) {
  _queryParameters.clear();
  for (auto& [key, value] : parameters) setQueryParameter(key, value);
  // The base URI's own parameters come last and win for equal keys.
  for (const auto& [key, value] : QUrlQuery(_baseUri).queryItems(QUrl::FullyDecoded)) setQueryParameter(key, value);
  openConnection();
}

void DisplayChannelClient::setQueryParameter(const QString& key, const QString& value) {
  for (auto& entry : _queryParameters) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  _queryParameters.emplace_back(key, value);
}

void DisplayChannelClient::updateQueryParameters(const QString& token) {
  setQueryParameter(QStringLiteral("token"), token);
}

QString DisplayChannelClient::connectionUrl() const {
  QStringList pairs;
  for (const auto& [key, value] : _queryParameters)
    pairs << QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value));
  QUrl url = _baseUri;
  url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
  return url.toString(QUrl::FullyEncoded);
}

void DisplayChannelClient::openConnection() {
  ConnectionPtr connection = _connectionFactory(connectionUrl());
  _connection = connection;
  std::weak_ptr<DisplayChannelClient> weak = weak_from_this();
  WebSocketClientConnection* raw = connection.get();
  // A handler runs only while the client exists and this transport is its
  // current one. It does not keep the client alive: an owner that lets go of
  // the client inside a listener destroys it there, and every call out of the
  // client is followed by a liveness check (changeState, the continuity's
  // delivery loop) so that nothing of it runs after that.
  auto current = [weak, raw]() -> DisplayChannelClient* {
    auto self = weak.lock();
    // Someone else holds the client too (it would be gone otherwise), so the
    // pointer stays valid once this reference is released.
    return self && self->_connection.get() == raw ? self.get() : nullptr;
  };
  auto guarded = [current](auto handler) {
    return [current, handler](auto&&... args) {
      if (DisplayChannelClient* self = current()) (self->*handler)(std::forward<decltype(args)>(args)...);
    };
  };
  connection->onConnecting = [current] {
    if (DisplayChannelClient* self = current()) self->changeState(ChannelState::connecting);
  };
  connection->onConnected = guarded(&DisplayChannelClient::handleConnected);
  connection->onConnectFailed = guarded(&DisplayChannelClient::handleConnectFailure);
  connection->onDisconnected = guarded(&DisplayChannelClient::handleDisconnect);
  connection->onMessage = guarded(&DisplayChannelClient::handleIncoming);
  connection->connect();
}

void DisplayChannelClient::closeConnection() {
  if (!_connection) return;
  ConnectionPtr connection = std::move(_connection);
  _connection.reset();
  connection->close();
}

bool DisplayChannelClient::changeState(ChannelState state) {
  if (_state == ChannelState::closed) return true;
  _state = state;
  if (!onStateChanged) return true;
  const std::weak_ptr<DisplayChannelClient> alive = weak_from_this();
  auto listener = onStateChanged;  // the owner may replace it while it runs
  listener(state);
  return !alive.expired();
}

void DisplayChannelClient::writeDirect(const ChannelMessage& message) {
  if (_connection) _connection->send(message.toJson());
}

void DisplayChannelClient::handleConnected() {
  writeDirect(ClientConnectedMessage(_continuity.nextIncomingSequenceNumber()));
}

void DisplayChannelClient::handleIncoming(const Json& object) {
  if (_state == ChannelState::closed) return;
  ChannelMessagePtr message;
  try {
    message = ChannelMessage::parse(object);
  } catch (const std::exception& error) {
    qWarning().noquote() << "Dropped an unreadable channel message:" << error.what();
    return;
  }
  if (!message) return;

  switch (message->type) {
    case ChannelMessageType::channelConnected: {
      auto connected = messageAs<ChannelConnectedMessage>(message);
      if (connected->reconnectionToken) updateQueryParameters(QString::fromStdString(*connected->reconnectionToken));
      if (!changeState(ChannelState::connected)) return;
      break;
    }
    case ChannelMessageType::heartbeat: writeDirect(HeartbeatMessage(_continuity.nextIncomingSequenceNumber())); break;
    case ChannelMessageType::channelClosed: {
      closeConnection();
      if (_state == ChannelState::closed) return;
      auto closed = messageAs<ChannelClosedMessage>(message);
      _closeReason = closed->reason ? convertRemoteReasonToChannelCloseReason(*closed->reason)
                                    : ChannelCloseReason{ChannelCloseCode::remoteClose, std::nullopt};
      if (!changeState(ChannelState::closed)) return;
      break;
    }
    default: break;
  }
  _continuity.processIncomingMessage(message);
}

void DisplayChannelClient::handleDisconnect() {
  closeConnection();
  if (_state != ChannelState::closed) openConnection();
}

void DisplayChannelClient::handleConnectFailure(const ConnectError& error) {
  closeConnection();
  if (_state == ChannelState::closed) return;
  const ChannelCloseCode code =
      error.type == ConnectErrorType::websocket ? ChannelCloseCode::instanceNotFound : ChannelCloseCode::networkError;
  _closeReason = ChannelCloseReason{code, error.message.toStdString()};
  changeState(ChannelState::closed);
}

void DisplayChannelClient::send(const ChannelMessagePtr& message) {
  _continuity.prepareOutgoingMessage(message);
  writeDirect(*message);
}

void DisplayChannelClient::close(ChannelCloseReason reason) {
  if (_state == ChannelState::closed) return;
  const ChannelState previous = _state;
  _closeReason = reason;
  _state = ChannelState::closed;
  if (previous == ChannelState::connected && _connection) {
    // The display ends the socket after reading this; the disconnect that
    // follows does not re-open because the channel is closed.
    writeDirect(ChannelClosedMessage(convertChannelCloseReasonToReason(reason)));
    return;
  }
  closeConnection();
}

}  // namespace lumora::channel
