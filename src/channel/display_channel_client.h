#pragma once

// One logical channel to one display over one address: opens the transport,
// re-opens it whenever the socket is lost, answers the display's control
// messages and reports ordinary messages in order, plus every state change.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QUrl>

#include "channel/messages/channel_message.h"
#include "channel/messages/message_continuity.h"
#include "channel/websocket_client_connection.h"

namespace lumora::channel {

enum class ChannelState { initialized, connecting, connected, closed };
std::string_view toString(ChannelState state);

// Creates the transport for one opening of the given URL. The client closes a
// transport before it lets go of it; the object is deleted later on the loop.
using ConnectionPtr = std::shared_ptr<WebSocketClientConnection>;
using ConnectionFactory = std::function<ConnectionPtr(const QString& url)>;

// A transport owned through a shared pointer that deletes it on the event loop
// (never inside one of its own callbacks).
ConnectionPtr makeConnection(const QString& url, WebSocketConnectionSettings settings,
                             WebSocketClientConnection::LogSink log);

class DisplayChannelClient : public std::enable_shared_from_this<DisplayChannelClient> {
 public:
  using QueryParameters = std::vector<std::pair<QString, QString>>;

  static std::shared_ptr<DisplayChannelClient> create(QString clientId, QUrl baseUri,
                                                      ConnectionFactory connectionFactory);
  ~DisplayChannelClient();
  DisplayChannelClient(const DisplayChannelClient&) = delete;
  DisplayChannelClient& operator=(const DisplayChannelClient&) = delete;

  void openDirectChannel(const QString& token, const QString& displayCode);
  void openTunnelChannel(const QString& instanceIndex, const QString& token, const QString& displayCode);

  // Numbers an ordinary message and writes it when a socket is open; otherwise
  // it reaches the display by re-sending after the next opening.
  void send(const ChannelMessagePtr& message);
  void close(ChannelCloseReason reason = ChannelCloseReason{ChannelCloseCode::close, std::nullopt});
  // Later openings authenticate with this token (the display's reconnection token).
  void updateQueryParameters(const QString& token);

  ChannelState state() const { return _state; }
  const std::optional<ChannelCloseReason>& closeReason() const { return _closeReason; }
  const QString& clientId() const { return _clientId; }
  const QUrl& baseUri() const { return _baseUri; }
  const QueryParameters& queryParameters() const { return _queryParameters; }
  // The URL of the next (or current) opening.
  QString connectionUrl() const;
  const MessageContinuity& continuity() const { return _continuity; }

  // The owner's listeners; either may be replaced at any time. An owner may
  // let go of the client inside either: it is then destroyed right there and
  // calls nothing more, not even the rest of a batch of messages.
  std::function<void(const ChannelMessagePtr&)> onChannelMessage;
  std::function<void(ChannelState)> onStateChanged;

 private:
  DisplayChannelClient(QString clientId, QUrl baseUri, ConnectionFactory connectionFactory);

  void openChannel(QueryParameters parameters);
  void setQueryParameter(const QString& key, const QString& value);
  void openConnection();
  void closeConnection();
  // Returns false when the listener let go of the client (it is destroyed).
  bool changeState(ChannelState state);
  void writeDirect(const ChannelMessage& message);

  void handleConnected();
  void handleIncoming(const Json& object);
  void handleDisconnect();
  void handleConnectFailure(const ConnectError& error);

  QString _clientId;
  QUrl _baseUri;
  ConnectionFactory _connectionFactory;
  QueryParameters _queryParameters;
  MessageContinuity _continuity;
  ConnectionPtr _connection;
  ChannelState _state = ChannelState::initialized;
  std::optional<ChannelCloseReason> _closeReason;
};

}  // namespace lumora::channel
