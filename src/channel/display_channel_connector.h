#pragma once

// Reaches a display directly and, when its code carries an instance index,
// through the tunnel at the same time; hands over the first channel that
// connects and reports one classified error when every way failed.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "channel/display_channel_client.h"
#include "channel/display_code.h"
#include "channel/tunnel_url_fetch.h"

namespace lumora::channel {

enum class ChannelConnectorError {
  instanceNotFound,
  authenticationError,
  networkError,
  invalidDisplayCode,
  rateLimitExceeded,
  unknownError,
};
std::string_view toString(ChannelConnectorError error);

// The port a display listens on for its channel.
inline constexpr int kDisplayChannelPort = 5100;

// The transport factories: every log entry of a transport is printed with the
// prefix "direct connection: " or "tunnel connection: ". The direct path
// accepts any server certificate (displays present self-signed ones); the
// tunnel path verifies, trusting the CAs of `sslConfiguration` when given.
using ConnectionLogPrinter = std::function<void(const QString& line)>;
ConnectionFactory makeDirectFactory(ConnectionLogPrinter printer = {},
                                    std::optional<QSslConfiguration> sslConfiguration = std::nullopt);
ConnectionFactory makeTunnelFactory(ConnectionLogPrinter printer = {},
                                    std::optional<QSslConfiguration> sslConfiguration = std::nullopt);

class DisplayChannelConnector {
 public:
  using FetchTunnelUrl = std::function<QCoro::Task<QString>(std::int64_t instanceIndex)>;

  // `directBaseUri` replaces wss://<display address>:5100 (tests reach a
  // loopback server through it); leave it empty in the app.
  DisplayChannelConnector(QString clientId, DisplayCode displayCode, QString displayCodeText, QString token,
                          ConnectionFactory directFactory, ConnectionFactory tunnelFactory,
                          FetchTunnelUrl fetchTunnelUrl, QUrl directBaseUri = {});
  ~DisplayChannelConnector();
  DisplayChannelConnector(const DisplayChannelConnector&) = delete;
  DisplayChannelConnector& operator=(const DisplayChannelConnector&) = delete;

  // Starts both ways; returns at once.
  void open();

  // Passes every message of the list, in order, to the client's current
  // message listener, then empties the list. Stops early when a listener lets
  // go of the client (the client is destroyed).
  static void drainPendingMessages(DisplayChannelClient& client, std::vector<ChannelMessagePtr>& list);
  static ChannelConnectorError mapTunnelChannelError(std::optional<FetchChannelTunnelUrlError> fetchError,
                                                     std::optional<ChannelCloseCode> closeCode);
  static ChannelConnectorError mapDirectChannelError(std::optional<ChannelCloseCode> closeCode);

  // Exactly one of them is called, once. The owner may destroy the connector
  // inside either.
  std::function<void(std::shared_ptr<DisplayChannelClient>)> onConnected;
  std::function<void(ChannelConnectorError)> onOpenFailed;

  const std::shared_ptr<DisplayChannelClient>& directClient() const { return _directClient; }
  const std::shared_ptr<DisplayChannelClient>& tunnelClient() const { return _tunnelClient; }
  const std::optional<FetchChannelTunnelUrlError>& fetchError() const { return _fetchError; }

 private:
  enum class Way { direct, tunnel };

  QCoro::Task<> openTunnel(std::weak_ptr<bool> alive);
  void installListeners(Way way);
  void channelConnected(Way way);
  void failed();
  ChannelConnectorError mapDualConnectError() const;
  std::optional<ChannelCloseCode> closeCodeOf(const std::shared_ptr<DisplayChannelClient>& client) const;

  QString _clientId;
  DisplayCode _displayCode;
  QString _displayCodeText;
  QString _token;
  ConnectionFactory _directFactory;
  ConnectionFactory _tunnelFactory;
  FetchTunnelUrl _fetchTunnelUrl;
  QUrl _directBaseUri;

  std::shared_ptr<DisplayChannelClient> _directClient;
  std::shared_ptr<DisplayChannelClient> _tunnelClient;
  std::vector<ChannelMessagePtr> _pendingDirect;
  std::vector<ChannelMessagePtr> _pendingTunnel;
  bool _connected = false;
  bool _tunnelTried = false;
  bool _directFailed = false;
  bool _tunnelFailed = false;
  bool _reported = false;
  std::optional<FetchChannelTunnelUrlError> _fetchError;
  // Lets the tunnel lookup, which may outlive this object, find out.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lumora::channel
