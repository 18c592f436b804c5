// Owners that let go of a channel component from inside one of its callbacks,
// and operations still in flight when their object goes. The rules: a
// component may be destroyed from inside any of its callbacks, nothing of it
// runs after that, and every operation ends exactly once. Each case's owner
// keeps state that its listeners touch, so a callback that reaches an owner
// after it was destroyed is a use-after-free under AddressSanitizer (this
// program is also run in the sanitizer build) and an extra event otherwise.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "channel/display_channel_connector.h"
#include "channel/websocket_client_connection.h"
#include "support/event_loop.h"
#include "test_pki.h"
#include "test_servers.h"

using namespace lumora::channel;
using namespace lumora::channel::test;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// The session id serves as a label: it comes back in the recorded events and shows which frame was
// delivered. The seq decides the order of delivery, whatever the order of sending.
QString allowPresentFrame(int seq, const char* sessionId) {
  return QStringLiteral(R"({"action":"allow-present","seq":%1,"data":{"sessionId":"%2"}})").arg(seq).arg(sessionId);
}

// A message of another type gives "?" and a missing id gives an empty text, so either shows up as
// a mismatch in the expected events instead of stopping the test.
std::string sessionOf(const ChannelMessagePtr& message) {
  auto allow = messageAs<AllowPresentMessage>(message);
  return allow ? allow->sessionId.value_or("") : "?";
}

// Lets the transports that were let go be freed (they are deleted on the loop).
void freeDroppedTransports() {
  spinFor(50ms);
  // deleteLater() posts an event that nested event processing can hold back. Sending that type
  // explicitly frees the objects now, inside the test that dropped them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Holds a tunnel lookup until the test opens it.
class LookupGate {
 public:
  // The timer has to be running before a lookup waits on it, because QCoro doesn't suspend on an
  // inactive timer. An hour is far beyond the length of any test, so only open() ends the wait.
  LookupGate() {
    _timer.setSingleShot(true);
    _timer.start(std::chrono::hours(1));
  }
  // Restarting with 0 lets the timeout come from the event loop, so the waiting lookup resumes on
  // a later pass and not inside this call.
  void open() { _timer.start(0); }
  QCoro::Task<> passed() {
    QCoro::Task<> timeout = qCoro(&_timer).waitForTimeout();
    co_await timeout;
  }

 private:
  QTimer _timer;
};

// Transport --------------------------------------------------------------------

enum class TransportCallback { connecting, connected, connectFailed, disconnected, message };

// The expected list is the complete record of a run. Its last entry is the event in whose callback
// the owner is destroyed, so anything delivered later makes the lists differ.
struct TransportCase {
  const char* name;
  TransportCallback destroyIn;
  Events expected;
};
// Lets GoogleTest print the case by name in failure messages, instead of the raw bytes of the
// struct.
void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

// The owner holds the transport alone and destroys it inside one callback.
class TransportLifecycle : public ::testing::TestWithParam<TransportCase> {
 protected:
  // The counter is written by each callback and read by no check: the write itself is the probe,
  // as it touches freed memory when the callback comes too late.
  struct Owner {
    std::unique_ptr<WebSocketClientConnection> connection;
    int calls = 0;
  };

  // Runs before the fixture's members are destroyed. That matters when a check failed early and
  // the owner still exists: events is destroyed before owner, and a callback in between would
  // write to a dead list.
  void TearDown() override {
    owner.reset();
    freeDroppedTransports();
  }

  void makeOwner(quint16 port) {
    WebSocketConnectionSettings settings;
    settings.acceptAnyCertificate = true;
    // With a single attempt a refused port leads straight to "failed", without further rounds of
    // connecting.
    settings.maxConnectAttempts = 1;
    owner = std::make_unique<Owner>();
    owner->connection = std::make_unique<WebSocketClientConnection>(
        QStringLiteral("wss://127.0.0.1:%1?clientId=c-1").arg(port), settings, WebSocketClientConnection::LogSink{});
    // The callbacks use this plain pointer and not the owner member, which is already null after
    // the reset. A late call therefore hits the freed object instead of quietly finding nothing.
    Owner* o = owner.get();
    auto on = [this, o](TransportCallback which, std::string event) {
      ++o->calls;
      events.push_back(std::move(event));
      // Must stay the last statement: it destroys the connection and may destroy the running
      // callback with its captures. The event is recorded before it, in a list that belongs to the
      // fixture and survives.
      if (which == GetParam().destroyIn) owner.reset();
    };
    WebSocketClientConnection& c = *o->connection;
    c.onConnecting = [on] { on(TransportCallback::connecting, "connecting"); };
    c.onConnected = [on] { on(TransportCallback::connected, "connected"); };
    c.onConnectFailed = [on](const ConnectError&) { on(TransportCallback::connectFailed, "failed"); };
    c.onDisconnected = [on] { on(TransportCallback::disconnected, "disconnected"); };
    c.onMessage = [on](const Json& object) {
      on(TransportCallback::message, "message " + object["data"]["sessionId"].get<std::string>());
    };
  }

  // Declared first and so destroyed last: the server is still there while the owner and its
  // connection are taken down.
  TestDisplay display{TestPki::instance().selfSignedServer()};
  std::unique_ptr<Owner> owner;
  Events events;
};

// Runs once per callback kind. It drives the connection up to the chosen callback, waits for the
// owner to vanish there, then keeps the loop going to catch anything that still arrives.
TEST_P(TransportLifecycle, DestroyedInsideACallbackStaysSilent) {
  const TransportCase& c = GetParam();
  display.sendChannelConnected = false;
  // Two frames back to back: the second is usually still unread when the
  // first one's callback destroys the transport.
  display.framesBeforeChannelConnected = {allowPresentFrame(0, "m0"), allowPresentFrame(1, "m1")};
  // Only the failing case needs a port on which nobody listens; the others talk to the test
  // display.
  makeOwner(c.destroyIn == TransportCallback::connectFailed ? unusedPort() : display.port());
  owner->connection->connect();
  // The display hangs up only after m1 has arrived. Otherwise the disconnection could overtake the
  // messages, and the order in the expected list would not be fixed.
  if (c.destroyIn == TransportCallback::disconnected) {
    ASSERT_TRUE(waitUntil([&] { return !events.empty() && events.back() == "message m1"; }));
    display.dropConnection();
  }
  ASSERT_TRUE(waitUntil([&] { return !owner; }, 5s)) << "events so far: " << events.size();
  // Time for a late callback or a new connection attempt to show itself; the checks below could
  // pass too early without it.
  spinFor(300ms);

  EXPECT_EQ(events, c.expected);
  EXPECT_FALSE(display.hasClient()) << "the socket goes with its transport";
  // At most one, not exactly one: the cases that end in "connecting" or "failed" never reach the
  // display with a request.
  EXPECT_LE(display.requestLines.size(), 1u) << "no new opening after the owner let go";
  if (c.destroyIn == TransportCallback::connecting) {
    EXPECT_TRUE(display.requestLines.empty());
  }
}

// The message case expects m0 alone although m1 was sent right behind it; the disconnected case is
// the one that sees both. The names become part of the test names, so they have to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, TransportLifecycle,
    ::testing::Values(TransportCase{"connecting", TransportCallback::connecting, {"connecting"}},
                      TransportCase{"connected", TransportCallback::connected, {"connecting", "connected"}},
                      TransportCase{"connectFailed", TransportCallback::connectFailed, {"connecting", "failed"}},
                      TransportCase{"disconnected",
                                    TransportCallback::disconnected,
                                    {"connecting", "connected", "message m0", "message m1", "disconnected"}},
                      TransportCase{"message", TransportCallback::message, {"connecting", "connected", "message m0"}}),
    [](const ::testing::TestParamInfo<TransportCase>& info) { return std::string(info.param.name); });

// Channel client -------------------------------------------------------------------

enum class ClientEvent { connecting, connected, closedByFailure, closedByDisplay, message };

// Two closing cases exist because the ways into the closed state differ, although both record the
// same "closed" event.
struct ClientCase {
  const char* name;
  ClientEvent dropAt;
  Events expected;
};
void PrintTo(const ClientCase& c, std::ostream* out) { *out << c.name; }

// The owner holds the client alone and lets go of it (and of itself) inside
// one listener.
class ClientLifecycle : public ::testing::TestWithParam<ClientCase> {
 protected:
  // The owner's pointer is the one strong reference the test keeps, so resetting the owner inside
  // a listener lets go of the client while it is still calling.
  struct Owner {
    std::shared_ptr<DisplayChannelClient> client;
    int calls = 0;
  };

  void TearDown() override {
    owner.reset();
    freeDroppedTransports();
  }

  // Sets the listeners before opening the channel, so that the first "connecting" is recorded as
  // well. The port is passed in separately to let a case aim at one where nobody listens.
  void open(quint16 port) {
    auto factory = [](const QString& url) {
      WebSocketConnectionSettings settings;
      settings.acceptAnyCertificate = true;
      settings.maxConnectAttempts = 1;
      return makeConnection(url, settings, {});
    };
    QUrl base = display.baseUri();
    base.setPort(port);
    owner = std::make_unique<Owner>();
    owner->client = DisplayChannelClient::create(QStringLiteral("client-1"), base, factory);
    Owner* o = owner.get();
    auto on = [this, o](ClientEvent which, std::string event) {
      ++o->calls;
      events.push_back(std::move(event));
      if (which == GetParam().dropAt) owner.reset();
    };
    // The state listener learns that the channel closed but not why. The closed state is therefore
    // translated into the kind of closing this case is about, so that the comparison with dropAt
    // can match.
    const ClientEvent closedBy =
        GetParam().dropAt == ClientEvent::closedByDisplay ? ClientEvent::closedByDisplay : ClientEvent::closedByFailure;
    o->client->onStateChanged = [on, closedBy](ChannelState state) {
      const ClientEvent event = state == ChannelState::connecting  ? ClientEvent::connecting
                                : state == ChannelState::connected ? ClientEvent::connected
                                                                   : closedBy;
      on(event, std::string(toString(state)));
    };
    o->client->onChannelMessage = [on](const ChannelMessagePtr& message) {
      on(ClientEvent::message, "message " + sessionOf(message));
    };
    o->client->openDirectChannel(QStringLiteral("OTP-1"), QStringLiteral("7E"));
  }

  TestDisplay display{TestPki::instance().selfSignedServer()};
  std::unique_ptr<Owner> owner;
  Events events;
};

// Same procedure as for the transport, one layer up: here the client stands between the connection
// and the listeners and may hold several messages ready for delivery.
TEST_P(ClientLifecycle, DroppedInsideAListenerStaysSilent) {
  const ClientCase& c = GetParam();
  if (c.dropAt == ClientEvent::closedByDisplay) {
    // The display answers with a channel-closed frame in place of the usual confirmation, so the
    // client goes from connecting to closed and never reports connected.
    display.sendChannelConnected = false;
    display.framesBeforeChannelConnected = {
        QStringLiteral(R"({"action":"channel-closed","data":{"reason":{"code":3,"text":null}}})")};
  }
  open(c.dropAt == ClientEvent::closedByFailure ? unusedPort() : display.port());
  if (c.dropAt == ClientEvent::message) {
    // Numbers 1 and 2 wait for 0; its arrival delivers all three in one go.
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    // When 0 arrives, "a" is delivered and the owner drops the client there. "b" and "c" are then
    // ready for delivery as well, and must not reach the listener.
    for (auto [seq, id] : {std::pair{1, "b"}, {2, "c"}, {0, "a"}}) display.sendRaw(allowPresentFrame(seq, id));
  }
  ASSERT_TRUE(waitUntil([&] { return !owner; }, 5s)) << "events so far: " << events.size();
  spinFor(300ms);

  EXPECT_EQ(events, c.expected);
  EXPECT_FALSE(display.hasClient()) << "the socket goes with its client";
  EXPECT_LE(display.requestLines.size(), 1u) << "no new opening after the owner let go";
  if (c.dropAt == ClientEvent::connecting) {
    EXPECT_TRUE(display.requestLines.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, ClientLifecycle,
    ::testing::Values(ClientCase{"connecting", ClientEvent::connecting, {"connecting"}},
                      ClientCase{"connected", ClientEvent::connected, {"connecting", "connected"}},
                      ClientCase{"closedByAFailedOpening", ClientEvent::closedByFailure, {"connecting", "closed"}},
                      ClientCase{"closedByTheDisplay", ClientEvent::closedByDisplay, {"connecting", "closed"}},
                      ClientCase{"messageOfABatch", ClientEvent::message, {"connecting", "connected", "message a"}}),
    [](const ::testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.name); });

// Connector -------------------------------------------------------------------------

enum class Ways {
  directWins,       // instance 0, the display answers
  tunnelWins,       // direct address refused, the tunnel display answers
  directFails,      // instance 0, refused
  lookupFailsLast,  // direct refused first, then the lookup fails
};

// Every action except the last drops the connector inside onConnected; they differ in what happens
// to the channel that was handed over.
enum class OwnerAction {
  dropConnectorOnConnected,   // keeps the channel, as the session controller does
  dropEverythingOnConnected,  // keeps nothing
  dropChannelAtFirstMessage,  // drops the connector on connected, then the channel (and itself)
  dropConnectorOnOpenFailed,
};

struct ConnectorCase {
  const char* name;
  Ways ways;
  OwnerAction action;
  Events expected;
};
void PrintTo(const ConnectorCase& c, std::ostream* out) { *out << c.name; }

// Unlike the fixtures above, the owner holds two things with separate lives: the connector that
// opens the channel, and the channel it hands over, which has to work on without the connector.
class ConnectorLifecycle : public ::testing::TestWithParam<ConnectorCase> {
 protected:
  struct Owner {
    std::unique_ptr<DisplayChannelConnector> connector;
    std::shared_ptr<DisplayChannelClient> channel;
    int calls = 0;
  };

  void TearDown() override {
    owner.reset();
    freeDroppedTransports();
  }

  // Instance 0 goes with an empty fetch function, as only the direct address is tried. Any other
  // index brings in the tunnel, whose address comes from the lookup.
  void open(const QUrl& directBase, std::int64_t instanceIndex, DisplayChannelConnector::FetchTunnelUrl fetch) {
    owner = std::make_unique<Owner>();
    owner->connector = std::make_unique<DisplayChannelConnector>(
        QStringLiteral("client-9"), DisplayCode{"127.0.0.1", instanceIndex}, QStringLiteral("7E"),
        QStringLiteral("OTP-777"), makeDirectFactory([](const QString&) {}),
        makeTunnelFactory([](const QString&) {}, TestPki::instance().clientTrustingCa()), std::move(fetch), directBase);
    Owner* o = owner.get();
    const OwnerAction action = GetParam().action;
    o->connector->onConnected = [this, o, action](std::shared_ptr<DisplayChannelClient> channel) {
      ++o->calls;
      // Asked while the connector still exists, since the reset further down makes directClient()
      // unreachable.
      events.push_back(channel == o->connector->directClient() ? "connected direct" : "connected tunnel");
      o->channel = channel;
      // State changes only touch the counter and are not recorded, so the closing of a channel
      // doesn't appear in the expected lists.
      channel->onStateChanged = [o](ChannelState) { ++o->calls; };
      // Captures the plain owner pointer and not the channel: a channel holding itself through its
      // own listener would never be freed, and the check that it closes could not pass.
      channel->onChannelMessage = [this, o, action](const ChannelMessagePtr& message) {
        ++o->calls;
        events.push_back("message " + sessionOf(message));
        if (action == OwnerAction::dropChannelAtFirstMessage) owner.reset();
      };
      // Drops the owner's reference only. The parameter still holds one until this callback
      // returns, so the channel isn't freed in the middle of it.
      if (action == OwnerAction::dropEverythingOnConnected) o->channel.reset();
      // Destroys the connector inside its own callback. The parameter and the owner keep the
      // channel apart from it, so a channel that was kept lives on.
      if (action != OwnerAction::dropConnectorOnOpenFailed) o->connector.reset();
    };
    o->connector->onOpenFailed = [this, o, action](ChannelConnectorError error) {
      ++o->calls;
      events.push_back("failed " + std::string(toString(error)));
      if (action == OwnerAction::dropConnectorOnOpenFailed) o->connector.reset();
    };
    o->connector->open();
  }

  // Either the connector alone was dropped or the owner went with it; the second has to be tested
  // first, because owner is null then.
  bool connectorGone() const { return !owner || !owner->connector; }

  // The owner is declared last and so destroyed first, while the displays and the event list it
  // refers to still exist.
  std::unique_ptr<TestDisplay> direct;
  std::unique_ptr<TestDisplay> tunnel;
  Events events;
  std::unique_ptr<Owner> owner;
};

// Nothing listens on the port, so the attempt is refused quickly and no test has to wait for a
// timeout.
QUrl refusedUri() { return QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(unusedPort())); }

// Each way sets up its display and opens the connector; the common part then waits for the drop,
// checks that a kept channel still delivers, and compares the events.
TEST_P(ConnectorLifecycle, DroppedInsideACallbackStaysSilent) {
  const ConnectorCase& c = GetParam();
  LookupGate lookupGate;
  LookupGate* gate = &lookupGate;
  switch (c.ways) {
    case Ways::directWins:
      direct = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer());
      // Both frames are sent before the channel counts as connected, so they have to be kept and
      // handed over. They use up the numbers 0 and 1.
      direct->framesBeforeChannelConnected = {allowPresentFrame(0, "early0"), allowPresentFrame(1, "early1")};
      open(direct->baseUri(), 0, {});
      break;
    case Ways::tunnelWins: {
      // The tunnel factory is given the test CA to trust, so this display needs a certificate
      // signed by it; the direct display uses a self-signed one.
      tunnel = std::make_unique<TestDisplay>(TestPki::instance().caSignedServer());
      tunnel->framesBeforeChannelConnected = {allowPresentFrame(0, "early0")};
      const QString url = tunnel->baseUri().toString();
      open(refusedUri(), 5, [url](std::int64_t) -> QCoro::Task<QString> { co_return url; });
      break;
    }
    case Ways::directFails: open(refusedUri(), 0, {}); break;
    case Ways::lookupFailsLast:
      open(refusedUri(), 5, [gate](std::int64_t) -> QCoro::Task<QString> {
        QCoro::Task<> passed = gate->passed();
        co_await passed;
        throw FetchChannelTunnelUrlException(FetchChannelTunnelUrlError::instanceNotFound);
      });
      // Fixes the order: the direct attempt has to be over before the lookup may fail. The
      // connector must stay silent here, because the tunnel could still succeed, and the error
      // reported in the end is the lookup's.
      ASSERT_TRUE(waitUntil([&] { return owner->connector->directClient()->state() == ChannelState::closed; }, 5s));
      EXPECT_TRUE(events.empty()) << "the lookup is still running";
      lookupGate.open();
      break;
  }
  ASSERT_TRUE(waitUntil([&] { return connectorGone(); }, 10s)) << "events so far: " << events.size();
  // A channel the owner kept goes on delivering.
  TestDisplay* winner = c.ways == Ways::tunnelWins ? tunnel.get() : direct.get();
  if (owner && owner->channel) {
    // Continues the numbering after the early frames: the direct display has sent 0 and 1, so 2
    // comes next; the tunnel has sent only 0, so 1. With a gap the client would hold the message
    // back.
    const int next = c.ways == Ways::tunnelWins ? 1 : 2;
    ASSERT_TRUE(waitUntil([&] { return winner->hasClient(); }));
    winner->sendRaw(allowPresentFrame(next, "later"));
    ASSERT_TRUE(waitUntil([&] { return events.back() == "message later"; }));
  }
  spinFor(300ms);

  EXPECT_EQ(events, c.expected);
  // When nobody kept the channel, its display has to see the connection close. In the two failing
  // ways there is no display at all, so winner is null and the check is skipped.
  if (winner && !(owner && owner->channel)) {
    EXPECT_TRUE(waitUntil([&] { return !winner->hasClient(); })) << "a channel nobody holds is closed";
  }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ConnectorLifecycle,
                         ::testing::Values(
                             // Messages that arrived before the hand-over still reach the new owner,
                             // first and in order, although the connector that kept them is gone.
                             ConnectorCase{"connectedDirect_dropConnector",
                                           Ways::directWins,
                                           OwnerAction::dropConnectorOnConnected,
                                           {"connected direct", "message early0", "message early1", "message later"}},
                             ConnectorCase{"connectedTunnel_dropConnector",
                                           Ways::tunnelWins,
                                           OwnerAction::dropConnectorOnConnected,
                                           {"connected tunnel", "message early0", "message later"}},
                             ConnectorCase{"connectedDirect_dropEverything",
                                           Ways::directWins,
                                           OwnerAction::dropEverythingOnConnected,
                                           {"connected direct"}},
                             ConnectorCase{"handedOverMessage_dropChannel",
                                           Ways::directWins,
                                           OwnerAction::dropChannelAtFirstMessage,
                                           {"connected direct", "message early0"}},
                             ConnectorCase{"openFailedDirectOnly_dropConnector",
                                           Ways::directFails,
                                           OwnerAction::dropConnectorOnOpenFailed,
                                           {"failed networkError"}},
                             ConnectorCase{"openFailedFromTheLookup_dropConnector",
                                           Ways::lookupFailsLast,
                                           OwnerAction::dropConnectorOnOpenFailed,
                                           {"failed instanceNotFound"}}),
                         [](const ::testing::TestParamInfo<ConnectorCase>& info) {
                           // The part before the underscore tells how the opening ends, the part
                           // after it what the owner drops.
                           return std::string(info.param.name);
                         });

// A lookup still running when its connector goes ends once, later, and
// touches nothing of the connector: no channel is opened, nothing reported.
TEST(ConnectorLifecycleLookup, OutlivesItsConnector) {
  TestDisplay tunnel(TestPki::instance().caSignedServer());
  LookupGate lookupGate;
  LookupGate* gate = &lookupGate;
  // Shared between the test and the lookup, so the lookup can still count after the connector that
  // started it has been destroyed.
  auto lookupsEnded = std::make_shared<int>(0);
  Events events;
  auto connector = std::make_unique<DisplayChannelConnector>(
      QStringLiteral("client-9"), DisplayCode{"127.0.0.1", 5}, QStringLiteral("7E"), QStringLiteral("OTP-777"),
      makeDirectFactory([](const QString&) {}),
      makeTunnelFactory([](const QString&) {}, TestPki::instance().clientTrustingCa()),
      // The lookup reads its own captures after it resumed, as a lookup with
      // settings of its own does.
      [gate, lookupsEnded, url = tunnel.baseUri().toString()](std::int64_t) -> QCoro::Task<QString> {
        QCoro::Task<> passed = gate->passed();
        co_await passed;
        // Reached only after the connector is gone. This line and the next read the lambda's
        // captures, so the lookup function has to stay alive until its coroutine ends, not just as
        // long as the connector.
        ++*lookupsEnded;
        co_return url;
      },
      QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(unusedPort())));
  connector->onConnected = [&](std::shared_ptr<DisplayChannelClient>) { events.push_back("connected"); };
  connector->onOpenFailed = [&](ChannelConnectorError) { events.push_back("failed"); };
  connector->open();
  // Gives the lookup time to start and wait at the gate, and the direct attempt time to be
  // refused, before the connector is dropped.
  spinFor(100ms);
  connector.reset();
  lookupGate.open();
  ASSERT_TRUE(waitUntil([&] { return *lookupsEnded == 1; }));
  spinFor(300ms);

  // Checked again after the extra time, to show that the lookup ended once and was not run anew.
  EXPECT_EQ(*lookupsEnded, 1);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(tunnel.requestLines.empty()) << "no channel for a connector that is gone";
  // A plain test has no TearDown, so the dropped transports are freed here, while the display and
  // the gate still exist.
  freeDroppedTransports();
}

}  // namespace
