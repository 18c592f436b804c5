#include "channel/display_channel_connector.h"

#include <stdexcept>
#include <utility>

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
  QUrl base = _directBaseUri;
  if (base.isEmpty()) {
    base.setScheme(QStringLiteral("wss"));
    base.setHost(QString::fromStdString(_displayCode.ipAddress));
    base.setPort(kDisplayChannelPort);
  }
  // Known before the direct way can fail, so that its failure waits for the
  // tunnel's.
  _tunnelTried = _displayCode.instanceIndex > 0;
  _directClient = DisplayChannelClient::create(_clientId, base, _directFactory);
  // Listeners before the opening, so that no outcome can pass unseen; the
  // owner may destroy this connector inside the one it gets.
  installListeners(Way::direct);
  const std::weak_ptr<bool> alive = _alive;
  _directClient->openDirectChannel(_token, _displayCodeText);
  if (alive.expired() || !_tunnelTried) return;
  openTunnel(_alive);
}

QCoro::Task<> DisplayChannelConnector::openTunnel(std::weak_ptr<bool> alive) {
  // The lookup may outlive this connector: it runs on a copy of the function
  // (its captures live in this frame), and after it nothing of the connector
  // is touched unless it still exists.
  const FetchTunnelUrl fetchTunnelUrl = _fetchTunnelUrl;
  const std::int64_t instanceIndex = _displayCode.instanceIndex;
  std::optional<FetchChannelTunnelUrlError> error;
  try {
    QCoro::Task<QString> lookup = fetchTunnelUrl(instanceIndex);
    const QString url = co_await lookup;
    if (alive.expired()) co_return;
    const QUrl base(url);
    // An address that does not parse fails the tunnel way here: once its query
    // is rewritten, QUrl would silently drop a bad port or host and the channel
    // would dial somewhere the gateway never named.
    if (!base.isValid()) throw std::invalid_argument("the tunnel URL cannot be parsed");
    _tunnelClient = DisplayChannelClient::create(_clientId, base, _tunnelFactory);
    installListeners(Way::tunnel);
    _tunnelClient->openTunnelChannel(QString::number(instanceIndex), _token, _displayCodeText);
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
  const std::shared_ptr<DisplayChannelClient>& client = way == Way::direct ? _directClient : _tunnelClient;
  if (_connected) {
    client->onStateChanged = nullptr;
    client->close();
    return;
  }
  _connected = true;
  // The owner may destroy this connector inside onConnected, and let go of the
  // channel inside one of the messages handed over after it: what the hand-over
  // needs leaves the members first, and the channel is not held here.
  std::vector<ChannelMessagePtr> pending = std::exchange(way == Way::direct ? _pendingDirect : _pendingTunnel, {});
  const std::weak_ptr<DisplayChannelClient> channel = client;
  if (const auto handOver = onConnected) handOver(channel.lock());
  // The temporary reference ends with the condition; whoever else holds the
  // channel keeps the pointer valid.
  if (DisplayChannelClient* owned = channel.lock().get()) drainPendingMessages(*owned, pending);
}

void DisplayChannelConnector::drainPendingMessages(DisplayChannelClient& client, std::vector<ChannelMessagePtr>& list) {
  std::vector<ChannelMessagePtr> messages;
  messages.swap(list);
  // A listener may let go of the client, and with it of whatever owned the
  // list: the list is not touched again, and delivery ends with the client.
  const std::weak_ptr<DisplayChannelClient> alive = client.weak_from_this();
  for (const auto& message : messages) {
    const auto listener = client.onChannelMessage;  // the owner may replace it while it runs
    if (listener) listener(message);
    if (alive.expired()) return;
  }
}

void DisplayChannelConnector::failed() {
  // One outcome per connector: nothing is reported after a hand-over.
  if (_connected || _reported) return;
  if (_tunnelTried && (!_directFailed || !_tunnelFailed)) return;
  _reported = true;
  const ChannelConnectorError error =
      _tunnelTried ? mapDualConnectError() : mapDirectChannelError(closeCodeOf(_directClient));
  // Last: the owner may destroy this connector inside onOpenFailed.
  if (const auto report = onOpenFailed) report(error);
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
