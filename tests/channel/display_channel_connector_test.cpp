// The connector and the tunnel lookup against real servers on 127.0.0.1: a
// display endpoint for the direct way, an HTTPS gateway and a display endpoint
// behind the tunnel whose certificates come from a test CA.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QCoro/QCoroTask>

#include "channel/display_channel_connector.h"
#include "support/event_loop.h"
#include "test_pki.h"
#include "test_servers.h"

using namespace lumora::channel;
using namespace lumora::channel::test;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// The tests close with codes 3, 7 and 8; after mapping, 3 comes out as authenticationError, 7 as
// invalidDisplayCode and 8 as unknownError.
QString closedFrame(int code) {
  return QStringLiteral(R"({"action":"channel-closed","data":{"reason":{"code":%1,"text":"closed by display"}}})")
      .arg(code);
}

// Relies on no server listening on the port, so that the connection is refused at once instead of
// running into a timeout.
QUrl refusedUri() { return QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(unusedPort())); }

// QCoro 0.8's waitFor() never returns when the awaited task throws: catch
// inside a coroutine and hand back the outcome as a value.
QCoro::Task<std::optional<FetchChannelTunnelUrlError>> lookup(TunnelLookupSettings settings, std::int64_t index,
                                                              QString* url) {
  std::optional<FetchChannelTunnelUrlError> error;
  try {
    QString result = co_await fetchChannelTunnelUrl(settings, index);
    // The raw pointer is still valid here because lookupError blocks until this coroutine has
    // finished. A failed lookup leaves the caller's string untouched.
    if (url) *url = result;
  } catch (const FetchChannelTunnelUrlException& exception) {
    // Another exception type would pass this handler and leave waitFor() hanging as described
    // above.
    error = exception.error;
  }
  co_return error;
}

// waitFor() runs an event loop until the coroutine ends, which also lets Qt servers on the same
// thread answer the request meanwhile.
std::optional<FetchChannelTunnelUrlError> lookupError(const TunnelLookupSettings& settings, std::int64_t index,
                                                      QString* url = nullptr) {
  return QCoro::waitFor(lookup(settings, index, url));
}

// A gateway that answers every lookup the same way.
struct Gateway {
  // The certificate is signed by the test CA that settings() trusts, so the TLS handshake
  // succeeds.
  explicit Gateway(HttpsResponder::Response response)
      : server(TestPki::instance().caSignedServer(), [response](const QByteArray&) { return response; }) {}
  TunnelLookupSettings settings() const {
    return {server.url(QStringLiteral("/v1/instances")), TestPki::instance().clientTrustingCa()};
  }
  HttpsResponder server;
};

// The URL is pasted into the JSON without escaping. An invalid QUrl would turn into empty text
// here, so the cases with a bad port or host write their JSON out by hand.
HttpsResponder::Response tunnelAt(const QUrl& url) {
  return {200, QByteArray(R"({"tunnelApiUrl":")") + url.toString().toUtf8() + "\"}"};
}

// A missing or null URL counts as an unknown instance, like a 404. Broken JSON, a value of the
// wrong type and the statuses 500 and 302 are an unknownError.
TEST(TunnelLookup, AnswersOfTheGateway) {
  struct Case {
    const char* name;
    HttpsResponder::Response response;
    std::optional<FetchChannelTunnelUrlError> error;
  };
  const std::vector<Case> cases = {
      {"url", {200, R"({"tunnelApiUrl":"wss://tunnel.example/x?k=1"})"}, std::nullopt},
      {"404", {404, R"({"error":"no such instance"})"}, FetchChannelTunnelUrlError::instanceNotFound},
      {"null url", {200, R"({"tunnelApiUrl":null})"}, FetchChannelTunnelUrlError::instanceNotFound},
      {"no url", {200, R"({"other":1})"}, FetchChannelTunnelUrlError::instanceNotFound},
      {"not json", {200, "<html>"}, FetchChannelTunnelUrlError::unknownError},
      {"not an object", {200, R"(["wss://x"])"}, FetchChannelTunnelUrlError::unknownError},
      {"url not a string", {200, R"({"tunnelApiUrl":5})"}, FetchChannelTunnelUrlError::unknownError},
      {"500", {500, "{}"}, FetchChannelTunnelUrlError::unknownError},
      {"302", {302, "{}"}, FetchChannelTunnelUrlError::unknownError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gateway(c.response);
    QString url;
    EXPECT_EQ(lookupError(gateway.settings(), 1234567, &url), c.error);
    // One request per lookup: the 500 is not retried and the 302 is not followed.
    ASSERT_EQ(gateway.server.requests.size(), 1u);
    EXPECT_EQ(gateway.server.requests[0], "/v1/instances?instanceIndex=1234567");
    if (!c.error) {
      EXPECT_EQ(url, "wss://tunnel.example/x?k=1");
    }
  }
}

TEST(TunnelLookup, UnreachableOrUntrustedGatewayIsANetworkError) {
  TunnelLookupSettings unreachable{QStringLiteral("https://127.0.0.1:%1/instances").arg(unusedPort()),
                                   TestPki::instance().clientTrustingCa()};
  EXPECT_EQ(lookupError(unreachable, 5), FetchChannelTunnelUrlError::networkError);

  // Certificates are checked: a self-signed gateway is not trusted.
  HttpsResponder selfSigned(TestPki::instance().selfSignedServer(), [](const QByteArray&) {
    return HttpsResponder::Response{200, R"({"tunnelApiUrl":"x"})"};
  });
  TunnelLookupSettings untrusted{selfSigned.url(QStringLiteral("/instances")), TestPki::instance().clientTrustingCa()};
  EXPECT_EQ(lookupError(untrusted, 5), FetchChannelTunnelUrlError::networkError);
  // The handshake fails before the request is sent, so the instance index does not reach an
  // unverified server.
  EXPECT_TRUE(selfSigned.requests.empty());
}

// The server accepts the TCP connection but stays silent, so an https client gets no further than
// the TLS handshake. The limit of 400 ms must cover that phase too, not just the wait for an HTTP
// answer.
TEST(TunnelLookup, GatewayThatNeverAnswersTimesOutAsANetworkError) {
  SilentServer silent;
  TunnelLookupSettings settings{QStringLiteral("https://127.0.0.1:%1/instances").arg(silent.port()),
                                TestPki::instance().clientTrustingCa(), std::chrono::milliseconds(400)};
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(lookupError(settings, 5), FetchChannelTunnelUrlError::networkError);
  // The lower bound is below 400 ms because timers may fire slightly early; the upper one is loose
  // for slow machines but still shows that the wait ends.
  EXPECT_GE(timer.elapsed(), 350);
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(silent.accepted(), 1);
}

// For the tunnel, a lookup error takes precedence over the channel's close code: F::unknownError
// with C::instanceNotFound stays unknownError. The close code is consulted when there is no lookup
// error, and unknownError is the answer when both are missing.
TEST(ConnectorMapping, TunnelAndDirectErrors) {
  using E = ChannelConnectorError;
  using F = FetchChannelTunnelUrlError;
  using C = ChannelCloseCode;
  EXPECT_EQ(DisplayChannelConnector::mapTunnelChannelError(std::nullopt, std::nullopt), E::unknownError);
  EXPECT_EQ(DisplayChannelConnector::mapTunnelChannelError(std::nullopt, C::authenticationError),
            E::authenticationError);
  EXPECT_EQ(DisplayChannelConnector::mapTunnelChannelError(F::instanceNotFound, C::networkError), E::instanceNotFound);
  EXPECT_EQ(DisplayChannelConnector::mapTunnelChannelError(F::networkError, std::nullopt), E::networkError);
  EXPECT_EQ(DisplayChannelConnector::mapTunnelChannelError(F::unknownError, C::instanceNotFound), E::unknownError);
  // Four close codes have a connector error of their own; the others, and a missing code, collapse
  // into unknownError.
  const std::vector<std::pair<std::optional<C>, E>> direct = {
      {C::instanceNotFound, E::instanceNotFound},
      {C::authenticationError, E::authenticationError},
      {C::invalidDisplayCode, E::invalidDisplayCode},
      {C::networkError, E::networkError},
      {C::rateLimitExceeded, E::unknownError},
      {C::heartbeatTimeout, E::unknownError},
      {C::remoteClose, E::unknownError},
      {C::remoteUnknown, E::unknownError},
      {C::close, E::unknownError},
      {std::nullopt, E::unknownError},
  };
  for (const auto& [code, error] : direct) EXPECT_EQ(DisplayChannelConnector::mapDirectChannelError(code), error);
}

// Runs one connector against the test servers. open() wires its callbacks to the record fields
// below, and the tests spin the event loop until an outcome or an expected frame arrives. They
// then spin a little longer, so that a second outcome would show.
class ConnectorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Let go of every client and let their transports be freed (they are
    // deleted on the event loop).
    connector.reset();
    winners.clear();
    // Objects released with deleteLater() wait for an event loop, and none runs between tests.
    // Flushing them here matters because the log callbacks hold the fixture's this pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Index 0 means the direct way only, and then the lookup settings are not used. directBase
  // carries the test server's port, which the display code has no room for. The lookup lambda
  // copies the settings because it may run after open() has returned.
  void open(const QUrl& directBase, std::int64_t instanceIndex, TunnelLookupSettings lookup = {}) {
    // Only the tunnel factory is given a CA: the direct way accepts the display's self-signed
    // certificate, whereas the tunnel's must come from the test CA.
    connector = std::make_unique<DisplayChannelConnector>(
        QStringLiteral("client-9"), DisplayCode{"127.0.0.1", instanceIndex}, QStringLiteral("7E"),
        QStringLiteral("OTP-777"), makeDirectFactory([this](const QString& line) { lines << line; }),
        makeTunnelFactory([this](const QString& line) { lines << line; }, TestPki::instance().clientTrustingCa()),
        [lookup](std::int64_t index) { return fetchChannelTunnelUrl(lookup, index); }, directBase);
    connector->onConnected = [this](std::shared_ptr<DisplayChannelClient> client) {
      winners.push_back(client);
      // The owner takes the channel over, as the session controller does.
      client->onChannelMessage = [this](const ChannelMessagePtr& message) { owned.push_back(message); };
      // Replaces the state listener as well, so that later state changes of the winner go to the
      // owner and not to the connector.
      client->onStateChanged = [](ChannelState) {};
    };
    connector->onOpenFailed = [this](ChannelConnectorError error) {
      errors.push_back(error);
      // Taken at the moment of the report: a check after the wait could not tell whether the
      // direct way had closed before or after the error.
      directClosedAtReport = connector->directClient()->state() == ChannelState::closed;
    };
    connector->open();
  }

  bool finished() const { return !winners.empty() || !errors.empty(); }

  std::unique_ptr<DisplayChannelConnector> connector;
  std::vector<std::shared_ptr<DisplayChannelClient>> winners;
  std::vector<ChannelConnectorError> errors;
  std::vector<ChannelMessagePtr> owned;
  QStringList lines;
  bool directClosedAtReport = false;
};

TEST_F(ConnectorTest, DirectChannelWinsAndBufferedMessagesReachTheOwnerFirst) {
  TestDisplay display(TestPki::instance().selfSignedServer());
  // These frames go out before channel-connected, thus before the client is handed over. They have
  // to be buffered and given to the owner ahead of the live message with seq 2.
  display.framesBeforeChannelConnected = {
      R"({"action":"display-status","seq":0,"data":{"name":"Room","status":{"moderator":false}}})",
      R"({"action":"allow-present","seq":1,"data":{"sessionId":"early"}})"};
  Gateway gateway({500, "{}"});
  open(display.baseUri(), 0, gateway.settings());
  ASSERT_TRUE(waitUntil([&] { return finished(); }));
  display.sendRaw(R"({"action":"allow-present","seq":2,"data":{"sessionId":"later"}})");
  ASSERT_TRUE(waitUntil([&] { return owned.size() == 3; }));
  spinFor(200ms);

  ASSERT_EQ(winners.size(), 1u);
  EXPECT_EQ(winners[0], connector->directClient());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(owned[0]->type, ChannelMessageType::displayStatus);
  EXPECT_EQ(messageAs<AllowPresentMessage>(owned[1])->sessionId, "early");
  EXPECT_EQ(messageAs<AllowPresentMessage>(owned[2])->sessionId, "later");
  EXPECT_TRUE(gateway.server.requests.empty()) << "instance index 0: no tunnel lookup";
  EXPECT_EQ(display.requestUrls.at(0).query(), "clientId=client-9&displayCode=7E&token=OTP-777");

  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines[0],
            QStringLiteral("direct connection: wss://127.0.0.1:%1?clientId=client-9&displayCode=7E&token=*** connect}")
                .arg(display.port()));
  for (const QString& line : lines) {
    EXPECT_TRUE(line.startsWith("direct connection: ")) << line.toStdString();
    EXPECT_FALSE(line.contains("OTP-777")) << line.toStdString();
    EXPECT_FALSE(line.contains("R-reconnect-secret")) << line.toStdString();
  }
}

TEST_F(ConnectorTest, UnreachableDirectOnlyFailsWithNetworkErrorAndNoLookup) {
  // The gateway would hand out a URL if asked, so a lookup despite index 0 would show in its
  // request list.
  Gateway gateway({200, R"({"tunnelApiUrl":"wss://127.0.0.1:1"})"});
  open(refusedUri(), 0, gateway.settings());
  // The direct way retries a refused connection before it gives up, so the error takes a while.
  ASSERT_TRUE(waitUntil([&] { return finished(); }, 6s));
  spinFor(300ms);
  EXPECT_EQ(errors, (std::vector<ChannelConnectorError>{ChannelConnectorError::networkError}));
  EXPECT_TRUE(winners.empty());
  EXPECT_TRUE(gateway.server.requests.empty());
}

TEST_F(ConnectorTest, DirectWinsAndTheTunnelIsClosedWhenItConnectsLater) {
  TestDisplay direct(TestPki::instance().selfSignedServer());
  TestDisplay tunnel(TestPki::instance().caSignedServer());
  // The tunnel accepts the connection but confirms the channel 600 ms late, so the direct way is
  // ready first.
  tunnel.channelConnectedDelay = 600ms;
  Gateway gateway(tunnelAt(tunnel.baseUri()));
  open(direct.baseUri(), 5, gateway.settings());
  // Waits for the loser's close frame instead of finished(), because the tunnel connects and is
  // closed well after the direct win.
  ASSERT_TRUE(waitUntil([&] { return !tunnel.receivedWithAction("channel-closed").empty(); }, 5s));
  spinFor(300ms);

  ASSERT_EQ(winners.size(), 1u);
  EXPECT_EQ(winners[0], connector->directClient());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(tunnel.receivedWithAction("channel-closed")[0].dump(),
            R"({"action":"channel-closed","data":{"reason":{"code":0,"text":null}}})");
  EXPECT_EQ(connector->tunnelClient()->state(), ChannelState::closed);
  EXPECT_EQ(gateway.server.requests.at(0), "/v1/instances?instanceIndex=5");
}

TEST_F(ConnectorTest, TunnelWinsWhileTheDirectAttemptIsStillRetrying) {
  TestDisplay tunnel(TestPki::instance().caSignedServer());
  QUrl tunnelUrl = tunnel.baseUri();
  // A path and query of the gateway's own, to check that they survive when the connector adds its
  // parameters.
  tunnelUrl.setPath("/t/abc");
  tunnelUrl.setQuery("session=s1");
  Gateway gateway(tunnelAt(tunnelUrl));
  open(refusedUri(), 5, gateway.settings());
  ASSERT_TRUE(waitUntil([&] { return finished(); }, 5s));
  ASSERT_EQ(winners.size(), 1u);
  EXPECT_EQ(winners[0], connector->tunnelClient());
  EXPECT_NE(connector->directClient()->state(), ChannelState::closed) << "the direct way is still retrying";

  // Lets the direct way use up its retries, so that its failure really happens before the check
  // that nothing is reported.
  ASSERT_TRUE(waitUntil([&] { return connector->directClient()->state() == ChannelState::closed; }, 5s));
  spinFor(200ms);
  EXPECT_TRUE(errors.empty()) << "the loser's failure reports nothing";
  EXPECT_EQ(tunnel.requestUrls.at(0).path(), "/t/abc");
  // The gateway's session=s1 follows the connector's parameters. Unlike the direct request, this
  // one also carries role and instanceIndex.
  EXPECT_EQ(tunnel.requestUrls.at(0).query(),
            "clientId=client-9&displayCode=7E&token=OTP-777&role=client&instanceIndex=5&session=s1");
  EXPECT_TRUE(lines.filter("tunnel connection: ").size() > 0);
  for (const QString& line : lines) EXPECT_FALSE(line.contains("OTP-777")) << line.toStdString();
}

// An owner that keeps the connector's listeners: a later close of the winner
// must not turn into a second outcome.
TEST_F(ConnectorTest, NothingIsReportedAfterTheHandOver) {
  TestDisplay display(TestPki::instance().selfSignedServer());
  open(display.baseUri(), 0);
  // Replaces the fixture's handler before the event loop runs, so the client keeps the listeners
  // the connector gave it.
  connector->onConnected = [this](std::shared_ptr<DisplayChannelClient> client) { winners.push_back(client); };
  ASSERT_TRUE(waitUntil([&] { return finished(); }));
  // During opening, code 3 would be reported as authenticationError; after the hand-over it must
  // go unreported.
  display.sendChannelClosed(Reason{3, std::nullopt});
  ASSERT_TRUE(waitUntil([&] { return winners[0]->state() == ChannelState::closed; }));
  spinFor(200ms);
  EXPECT_EQ(winners.size(), 1u);
  EXPECT_TRUE(errors.empty());
}

// Both ways fail: one classified error, reported only after the direct way
// failed too.
TEST_F(ConnectorTest, BothWaysFailWithOneMappedError) {
  enum class Direct { refused, closesWith3, closesWith7, closesWith8 };
  // The gateway values fail during the lookup. From upgradeRefused on, the gateway does answer
  // with a URL, and the failure comes from using it.
  enum class Tunnel {
    none,
    gateway404,
    gatewayNull,
    gateway500,
    gatewayUnreachable,
    upgradeRefused,
    untrustedCert,
    badPort,
    badHost
  };
  struct Case {
    const char* name;
    Direct direct;
    Tunnel tunnel;
    ChannelConnectorError expected;
  };
  // The direct close code is looked at first. With refused it is a network error, so the tunnel's
  // result is reported: 404 gives instanceNotFound, 500 unknownError. With code 3 the result is
  // authenticationError even though the gateway is unreachable.
  const std::vector<Case> cases = {
      {"refused + 404", Direct::refused, Tunnel::gateway404, ChannelConnectorError::instanceNotFound},
      {"refused + null url", Direct::refused, Tunnel::gatewayNull, ChannelConnectorError::instanceNotFound},
      {"refused + 500", Direct::refused, Tunnel::gateway500, ChannelConnectorError::unknownError},
      {"refused + gateway unreachable", Direct::refused, Tunnel::gatewayUnreachable,
       ChannelConnectorError::networkError},
      {"refused + upgrade refused", Direct::refused, Tunnel::upgradeRefused, ChannelConnectorError::instanceNotFound},
      {"refused + untrusted tunnel certificate", Direct::refused, Tunnel::untrustedCert,
       ChannelConnectorError::networkError},
      // A tunnel URL that does not parse fails the opening of the tunnel way.
      {"refused + tunnel URL with a bad port", Direct::refused, Tunnel::badPort, ChannelConnectorError::unknownError},
      {"refused + tunnel URL with a bad host", Direct::refused, Tunnel::badHost, ChannelConnectorError::unknownError},
      {"wrong password + gateway unreachable", Direct::closesWith3, Tunnel::gatewayUnreachable,
       ChannelConnectorError::authenticationError},
      // The direct outcome wins unless it is a network error, even when the
      // tunnel's is more specific.
      {"rate limited + 404", Direct::closesWith8, Tunnel::gateway404, ChannelConnectorError::unknownError},
      {"invalid code, direct only", Direct::closesWith7, Tunnel::none, ChannelConnectorError::invalidDisplayCode},
      {"rate limited, direct only", Direct::closesWith8, Tunnel::none, ChannelConnectorError::unknownError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the records of the previous case must go; otherwise
    // finished() would be true at once and the wait would end early.
    winners.clear();
    errors.clear();
    directClosedAtReport = false;

    std::unique_ptr<TestDisplay> directDisplay;
    QUrl directBase = refusedUri();
    if (c.direct != Direct::refused) {
      directDisplay = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer());
      // The display accepts the connection but sends the close frame in place of
      // channel-connected, so the attempt ends with that code.
      directDisplay->sendChannelConnected = false;
      const int code = c.direct == Direct::closesWith3 ? 3 : c.direct == Direct::closesWith7 ? 7 : 8;
      directDisplay->framesBeforeChannelConnected = {closedFrame(code)};
      directBase = directDisplay->baseUri();
    }

    TestDisplay untrustedTunnel(TestPki::instance().selfSignedServer());
    HttpsResponder refusingTunnel(TestPki::instance().caSignedServer(), [](const QByteArray&) {
      return HttpsResponder::Response{404, "{}"};
    });
    // Remains unused for none and gatewayUnreachable, where no request reaches this gateway.
    HttpsResponder::Response answer{200, "{}"};
    switch (c.tunnel) {
      case Tunnel::gateway404: answer = {404, "{}"}; break;
      case Tunnel::gatewayNull: answer = {200, R"({"tunnelApiUrl":null})"}; break;
      case Tunnel::gateway500: answer = {500, "{}"}; break;
      case Tunnel::upgradeRefused:
        answer = tunnelAt(QUrl(QStringLiteral("wss://127.0.0.1:%1/t").arg(refusingTunnel.port())));
        break;
      case Tunnel::untrustedCert: answer = tunnelAt(untrustedTunnel.baseUri()); break;
      // 99999 is above 65535, the highest port number, so the URL does not parse.
      case Tunnel::badPort: answer = {200, R"({"tunnelApiUrl":"wss://127.0.0.1:99999/t"})"}; break;
      case Tunnel::badHost: answer = {200, R"({"tunnelApiUrl":"wss://[::1/t"})"}; break;
      default: break;
    }
    Gateway gateway(answer);
    TunnelLookupSettings lookup = gateway.settings();
    if (c.tunnel == Tunnel::gatewayUnreachable)
      lookup.apiGateway = QStringLiteral("https://127.0.0.1:%1/instances").arg(unusedPort());

    // Index 0 switches the tunnel way off; 42 just has to be nonzero.
    open(directBase, c.tunnel == Tunnel::none ? 0 : 42, lookup);
    ASSERT_TRUE(waitUntil([&] { return finished(); }, 10s));
    spinFor(200ms);
    EXPECT_EQ(errors, (std::vector<ChannelConnectorError>{c.expected}));
    EXPECT_TRUE(winners.empty());
    EXPECT_TRUE(directClosedAtReport);
    if (c.tunnel == Tunnel::untrustedCert) {
      EXPECT_TRUE(untrustedTunnel.requestUrls.empty()) << "no channel over an unverified certificate";
      EXPECT_EQ(connector->tunnelClient()->closeReason()->code, ChannelCloseCode::networkError);
    }
    if (c.tunnel == Tunnel::badPort || c.tunnel == Tunnel::badHost) {
      // The failure comes before a client is created, so it is recorded as a fetch error, which is
      // why these cases expect unknownError.
      EXPECT_EQ(connector->tunnelClient(), nullptr) << "no channel to an address the gateway did not name";
      EXPECT_EQ(connector->fetchError(), FetchChannelTunnelUrlError::unknownError);
    }
    if (c.tunnel == Tunnel::upgradeRefused) {
      // A refused upgrade is retried: three requests in all before the tunnel way gives up.
      EXPECT_EQ(refusingTunnel.requests.size(), 3u);
    }
    // The servers are locals of this round while the connector is a fixture member, so it must go
    // first; otherwise it would outlive the servers it talks to.
    connector.reset();
  }
}

}  // namespace
