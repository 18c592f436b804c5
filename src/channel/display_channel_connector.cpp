#include "channel/display_channel_connector.h"

#include <stdexcept>

#include <QDebug>

namespace lumora::channel {

std::string_view toString(ChannelConnectorError error) {
  switch (error) {
    case ChannelConnectorError::instanceNotFound: return "instanceNotFound";
    case ChannelConnectorError::authenticationError: return "authenticationError";
    case ChannelConnectorError::networkError: return "networkError";
    case ChannelConnectorError::invalidDisplayCode: return "invalidDisplayCode";
    case ChannelConnectorError::rateLimitExceeded: return "rateLimitExceeded";
    case ChannelConnectorError::unknownError: return "unknownError";
  }
  return {};
}

namespace {

ConnectionFactory makeFactory(const char* prefix, bool acceptAnyCertificate, ConnectionLogPrinter printer,
                              std::optional<QSslConfiguration> sslConfiguration) {
  if (!printer) printer = [](const QString& line) { qInfo().noquote() << line; };
  const QString head = QString::fromLatin1(prefix);
  return [head, acceptAnyCertificate, printer, sslConfiguration](const QString& url) {
    WebSocketConnectionSettings settings;
    settings.acceptAnyCertificate = acceptAnyCertificate;
    settings.sslConfiguration = sslConfiguration;
    return makeConnection(url, settings, [head, printer](const QString& redactedUrl, const QString& text) {
      printer(head + redactedUrl + QLatin1Char(' ') + text + QLatin1Char('}'));
    });
  };
}

}  // namespace

ConnectionFactory makeDirectFactory(ConnectionLogPrinter printer, std::optional<QSslConfiguration> sslConfiguration) {
  return makeFactory("direct connection: ", true, std::move(printer), std::move(sslConfiguration));
}

ConnectionFactory makeTunnelFactory(ConnectionLogPrinter printer, std::optional<QSslConfiguration> sslConfiguration) {
  return makeFactory("tunnel connection: ", false, std::move(printer), std::move(sslConfiguration));
}

DisplayChannelConnector::DisplayChannelConnector(QString clientId, DisplayCode displayCode, QString displayCodeText,
                                                 QString token, ConnectionFactory directFactory,
                                                 ConnectionFactory tunnelFactory, FetchTunnelUrl fetchTunnelUrl,
                                                 QUrl directBaseUri)
    : _clientId(std::move(clientId)),
      _displayCode(std::move(displayCode)),
      _displayCodeText(std::move(displayCodeText)),
      _token(std::move(token)),
      _directFactory(std::move(directFactory)),
      _tunnelFactory(std::move(tunnelFactory)),
      _fetchTunnelUrl(std::move(fetchTunnelUrl)),
      _directBaseUri(std::move(directBaseUri)) {}

DisplayChannelConnector::~DisplayChannelConnector() {
  // A client that was not handed over goes with this object; its listeners
  // check _alive and are silent from here on.
  _alive.reset();
}

void DisplayChannelConnector::open() {
  _directTried = true;
  QUrl base = _directBaseUri;
  if (base.isEmpty()) {
    base.setScheme(QStringLiteral("wss"));
    base.setHost(QString::fromStdString(_displayCode.ipAddress));
    base.setPort(kDisplayChannelPort);
  }
  _directClient = DisplayChannelClient::create(_clientId, base, _directFactory);
  _directClient->openDirectChannel(_token, _displayCodeText);
  installListeners(Way::direct);

  if (_displayCode.instanceIndex > 0) {
    _tunnelTried = true;
    openTunnel(_alive);
  }
}

QCoro::Task<> DisplayChannelConnector::openTunnel(std::weak_ptr<bool> alive) {
  std::optional<FetchChannelTunnelUrlError> error;
  try {
    QString url = co_await _fetchTunnelUrl(_displayCode.instanceIndex);
    if (alive.expired()) co_return;
    const QUrl base(url);
    // An address that does not parse fails the tunnel way here: once its query
    // is rewritten, QUrl would silently drop a bad port or host and the channel
    // would dial somewhere the gateway never named.
    if (!base.isValid()) throw std::invalid_argument("the tunnel URL cannot be parsed");
    _tunnelClient = DisplayChannelClient::create(_clientId, base, _tunnelFactory);
    _tunnelClient->openTunnelChannel(QString::number(_displayCode.instanceIndex), _token, _displayCodeText);
    installListeners(Way::tunnel);
    co_return;
  } catch (const FetchChannelTunnelUrlException& exception) {
    error = exception.error;
  } catch (...) {
    error = FetchChannelTunnelUrlError::unknownError;
  }
  if (alive.expired()) co_return;
  qInfo().noquote() << QStringLiteral("Tunnel lookup failed: FetchChannelTunnelUrlError.") +
                            QString::fromLatin1(toString(*error).data());
  _tunnelFailed = true;
  _fetchError = error;
  failed();
}

void DisplayChannelConnector::installListeners(Way way) {
  auto& client = way == Way::direct ? _directClient : _tunnelClient;
  auto& pending = way == Way::direct ? _pendingDirect : _pendingTunnel;
  std::weak_ptr<bool> alive = _alive;
  client->onChannelMessage = [alive, &pending](const ChannelMessagePtr& message) {
    if (!alive.expired()) pending.push_back(message);
  };
  client->onStateChanged = [this, alive, way](ChannelState state) {
    if (alive.expired()) return;
    if (state == ChannelState::connected) {
      channelConnected(way);
    } else if (state == ChannelState::closed) {
      (way == Way::direct ? _directFailed : _tunnelFailed) = true;
      failed();
    }
  };
}

void DisplayChannelConnector::channelConnected(Way way) {
  std::shared_ptr<DisplayChannelClient> client = way == Way::direct ? _directClient : _tunnelClient;
  auto& pending = way == Way::direct ? _pendingDirect : _pendingTunnel;
  if (_connected) {
    client->onStateChanged = nullptr;
    client->close();
    return;
  }
  _connected = true;
  if (onConnected) onConnected(client);
  drainPendingMessages(*client, pending);
}

void DisplayChannelConnector::drainPendingMessages(DisplayChannelClient& client, std::vector<ChannelMessagePtr>& list) {
  std::vector<ChannelMessagePtr> messages;
  messages.swap(list);
  for (const auto& message : messages)
    if (client.onChannelMessage) client.onChannelMessage(message);
}

void DisplayChannelConnector::failed() {
  // One outcome per connector: nothing is reported after a hand-over.
  if (_connected || _reported) return;
  if (_directTried && _tunnelTried) {
    if (!_directFailed || !_tunnelFailed) return;
    _reported = true;
    if (onOpenFailed) onOpenFailed(mapDualConnectError());
    return;
  }
  _reported = true;
  if (onOpenFailed) onOpenFailed(mapDirectChannelError(closeCodeOf(_directClient)));
}

std::optional<ChannelCloseCode> DisplayChannelConnector::closeCodeOf(
    const std::shared_ptr<DisplayChannelClient>& client) const {
  if (!client || !client->closeReason()) return std::nullopt;
  return client->closeReason()->code;
}

ChannelConnectorError DisplayChannelConnector::mapDirectChannelError(std::optional<ChannelCloseCode> closeCode) {
  if (!closeCode) return ChannelConnectorError::unknownError;
  switch (*closeCode) {
    case ChannelCloseCode::instanceNotFound: return ChannelConnectorError::instanceNotFound;
    case ChannelCloseCode::authenticationError: return ChannelConnectorError::authenticationError;
    case ChannelCloseCode::invalidDisplayCode: return ChannelConnectorError::invalidDisplayCode;
    case ChannelCloseCode::networkError: return ChannelConnectorError::networkError;
    default: return ChannelConnectorError::unknownError;
  }
}

ChannelConnectorError DisplayChannelConnector::mapTunnelChannelError(
    std::optional<FetchChannelTunnelUrlError> fetchError, std::optional<ChannelCloseCode> closeCode) {
  if (!fetchError) return mapDirectChannelError(closeCode);
  switch (*fetchError) {
    case FetchChannelTunnelUrlError::instanceNotFound: return ChannelConnectorError::instanceNotFound;
    case FetchChannelTunnelUrlError::networkError: return ChannelConnectorError::networkError;
    case FetchChannelTunnelUrlError::unknownError: return ChannelConnectorError::unknownError;
  }
  return ChannelConnectorError::unknownError;
}

ChannelConnectorError DisplayChannelConnector::mapDualConnectError() const {
  const ChannelConnectorError tunnel = mapTunnelChannelError(_fetchError, closeCodeOf(_tunnelClient));
  const ChannelConnectorError direct = mapDirectChannelError(closeCodeOf(_directClient));
  return direct == ChannelConnectorError::networkError ? tunnel : direct;
}

}  // namespace lumora::channel
