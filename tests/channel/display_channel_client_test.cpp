// The channel client against a real display endpoint (secure WebSocket on
// 127.0.0.1) that follows the same numbering and acknowledgement rules.

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QTimer>

#include "channel/display_channel_client.h"
#include "log_recorder.h"
#include "support/event_loop.h"
#include "test_pki.h"
#include "test_servers.h"

using namespace lumora::channel;
using namespace lumora::channel::test;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// The session id serves as a label here, so that a message can be recognised after its trip
// through the channel.
ChannelMessagePtr allowPresent(const std::string& sessionId) {
  return std::make_shared<AllowPresentMessage>(sessionId);
}

// Returns an empty string for other kinds or a missing id, so an unexpected message shows up as a
// mismatch in a list comparison instead of a null access.
std::string sessionOf(const ChannelMessagePtr& message) {
  auto session = messageAs<AllowPresentMessage>(message);
  if (session) return session->sessionId.value_or("");
  auto start = messageAs<StartPresentMessage>(message);
  return start ? start->sessionId.value_or("") : "";
}

// Holds a live display endpoint and the client under test, and records what the client reports
// through its two callbacks. The callbacks capture the fixture and write to vectors declared after
// the client, which are destroyed before it; TearDown therefore releases the client while they
// still exist.
class ClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Let go of the client and let its transports be freed (they are deleted
    // on the event loop).
    client.reset();
    // No event loop runs once the test body has ended, so the pending deleteLater calls are
    // carried out here. Otherwise the transports could outlive the log whose sink they were given.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The display uses a self-signed certificate, hence acceptAnyCertificate. The returned function
  // captures the fixture and must not be used after it is gone.
  ConnectionFactory factory() {
    return [this](const QString& url) {
      WebSocketConnectionSettings settings;
      settings.acceptAnyCertificate = true;
      return makeConnection(url, settings, log.sink());
    };
  }

  // Callbacks are set before opening, so the first change to connecting is recorded too. A second
  // call replaces the previous client, which the tests that loop over cases rely on.
  void makeClient(const QUrl& base) {
    client = DisplayChannelClient::create(QStringLiteral("client-1"), base, factory());
    client->onStateChanged = [this](ChannelState state) { states.push_back(state); };
    client->onChannelMessage = [this](const ChannelMessagePtr& message) { delivered.push_back(message); };
  }

  // The token comes first and the display code second, the reverse of their order in the query.
  void openDirect(const QUrl& base) {
    makeClient(base);
    client->openDirectChannel(QStringLiteral("OTP-1"), QStringLiteral("7E"));
  }

  // Needs a display that sends channel-connected; a test that switches this off calls openDirect
  // instead. A failed ASSERT leaves just this helper, not the calling test.
  void openConnected() {
    openDirect(display.baseUri());
    ASSERT_TRUE(waitUntil([&] { return client->state() == ChannelState::connected; }));
  }

  std::vector<std::string> deliveredSessions() const {
    std::vector<std::string> result;
    for (const auto& message : delivered) result.push_back(sessionOf(message));
    return result;
  }

  TestDisplay display{TestPki::instance().selfSignedServer()};
  LogRecorder log;
  std::shared_ptr<DisplayChannelClient> client;
  std::vector<ChannelState> states;
  std::vector<ChannelMessagePtr> delivered;
};

TEST_F(ClientTest, OpensWithTheJoinQueryAndAnswersChannelConnected) {
  openConnected();
  EXPECT_EQ(states, (std::vector<ChannelState>{ChannelState::connecting, ChannelState::connected}));
  ASSERT_EQ(display.requestUrls.size(), 1u);
  EXPECT_EQ(display.requestUrls[0].query(), "clientId=client-1&displayCode=7E&token=OTP-1");
  // The client can report connected before its frame has reached the display, so the frame is
  // waited for separately. Its ack is 0 because no numbered message has arrived yet.
  ASSERT_TRUE(waitUntil([&] { return !display.received.empty(); }));
  EXPECT_EQ(display.received[0], R"({"action":"client-connected","data":{"ack":0}})");
}

TEST_F(ClientTest, ReopensAfterASocketLossWithTheReconnectionToken) {
  openConnected();
  display.dropConnection();
  // Checking the state alone would succeed at once, because the client still says connected until
  // it notices the loss. Four recorded states prove that it went through connecting again.
  ASSERT_TRUE(waitUntil([&] { return states.size() == 4 && client->state() == ChannelState::connected; }));
  EXPECT_EQ(states, (std::vector<ChannelState>{ChannelState::connecting, ChannelState::connected,
                                               ChannelState::connecting, ChannelState::connected}));
  ASSERT_EQ(display.requestUrls.size(), 2u);
  EXPECT_EQ(display.requestUrls[1].query(), "clientId=client-1&displayCode=7E&token=R-reconnect-secret");
  // Both tokens travel in the URLs, so this checks that the log lines written about the
  // connections do not contain them.
  EXPECT_TRUE(log.revealsNone({"OTP-1", "R-reconnect-secret"})) << log.texts().join('\n').toStdString();
  // A dropped socket may surface as an orderly end or as an error, so either line is accepted.
  EXPECT_GE(log.count("websocket onDone") + static_cast<int>(log.texts().filter("websocket onError").size()), 1);
}

TEST_F(ClientTest, TunnelQueryAddsRoleAndInstanceAndTheUrlsOwnParametersWin) {
  QUrl base = display.baseUri();
  base.setPath("/tunnel/abc");
  // This token competes with the OTP-1 passed to openTunnelChannel. The URL's value wins but sits
  // at the usual place of token, while region, which the client does not set itself, goes to the
  // end.
  base.setQuery("region=eu&token=T-from-gateway");
  makeClient(base);
  client->openTunnelChannel(QStringLiteral("5"), QStringLiteral("OTP-1"), QStringLiteral("E7URI2V7"));
  ASSERT_TRUE(waitUntil([&] { return client->state() == ChannelState::connected; }));
  ASSERT_EQ(display.requestUrls.size(), 1u);
  EXPECT_EQ(display.requestUrls[0].path(), "/tunnel/abc");
  EXPECT_EQ(display.requestUrls[0].query(),
            "clientId=client-1&displayCode=E7URI2V7&token=T-from-gateway&role=client&instanceIndex=5&region=eu");
}

TEST_F(ClientTest, DeliversInOrderWithoutDuplicatesOrUnnumberedMessages) {
  openConnected();
  // Traced: 0 is delivered, 2 is held because 1 is missing, and the unnumbered frame is dropped.
  // Then 1 is delivered and lets the held 2 follow, the second 0 is a duplicate, and 3 is
  // delivered. The next expected number is therefore 4.
  for (const char* frame : {R"({"action":"allow-present","seq":0,"data":{"sessionId":"m0"}})",
                            R"({"action":"allow-present","seq":2,"data":{"sessionId":"m2"}})",
                            R"({"action":"allow-present","data":{"sessionId":"unnumbered"}})",
                            R"({"action":"allow-present","seq":1,"data":{"sessionId":"m1"}})",
                            R"({"action":"allow-present","seq":0,"data":{"sessionId":"m0-again"}})",
                            R"({"action":"allow-present","seq":3,"data":{"sessionId":"m3"}})"})
    display.sendRaw(frame);
  ASSERT_TRUE(waitUntil([&] { return delivered.size() >= 4; }));
  // Gives a message that should have been dropped time to show up before the exact comparison.
  spinFor(100ms);
  EXPECT_EQ(deliveredSessions(), (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
  EXPECT_EQ(client->continuity().nextIncomingSequenceNumber(), 4);
}

TEST_F(ClientTest, AnswersHeartbeatsAndReleasesAcknowledgedMessages) {
  openConnected();
  for (int i = 0; i < 3; ++i) client->send(allowPresent("out" + std::to_string(i)));
  display.sendOrdinary(allowPresent("in0"));
  display.sendOrdinary(allowPresent("in1"));
  ASSERT_TRUE(waitUntil([&] { return display.delivered.size() == 3 && delivered.size() == 2; }));
  EXPECT_EQ(client->continuity().outgoing().messages().size(), 3u) << "kept until acknowledged";

  // An ack names the next number the sender expects, so 2 releases messages 0 and 1 and keeps 2.
  // The 2 in the client's answer is independent of it: it counts in0 and in1, which the client
  // received.
  display.sendRaw(R"({"action":"heartbeat","data":{"ack":2}})");
  // The answer shows that the client has handled the heartbeat, so its outgoing list can be
  // checked afterwards.
  ASSERT_TRUE(waitUntil([&] { return !display.receivedWithAction("heartbeat").empty(); }));
  EXPECT_EQ(display.receivedWithAction("heartbeat")[0].dump(), R"({"action":"heartbeat","data":{"ack":2}})");
  ASSERT_EQ(client->continuity().outgoing().messages().size(), 1u);
  EXPECT_EQ(client->continuity().outgoing().messages()[0]->seq, 2);

  // The numbers on the wire are 0, 1, 2 in order.
  std::vector<std::int64_t> seqs;
  for (const auto& message : display.delivered) seqs.push_back(*message->seq);
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST_F(ClientTest, ReopeningAnswersWithItsAckAndResendsWithTheSameSeq) {
  openConnected();
  display.sendOrdinary(allowPresent("in0"));
  for (int i = 0; i < 3; ++i) client->send(allowPresent("out" + std::to_string(i)));
  ASSERT_TRUE(waitUntil([&] { return display.delivered.size() == 3 && delivered.size() == 1; }));

  // The display re-opens claiming it has only message 0.
  display.nextChannelConnectedAck = 1;
  // Marks where the traffic of the first socket ends, so that the frames after the re-opening can
  // be looked at alone.
  const std::size_t before = display.received.size();
  display.dropConnection();
  ASSERT_TRUE(waitUntil([&] { return states.size() == 4 && display.received.size() >= before + 3; }));
  spinFor(100ms);
  const std::vector<QString> after(display.received.begin() + static_cast<std::ptrdiff_t>(before),
                                   display.received.end());
  // Exactly three frames: the greeting and two resends. With the display's ack of 1, out0 counts
  // as received and must not come again, while out1 and out2 keep numbers 1 and 2 so that the
  // receiver can recognise repeats.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], R"({"action":"client-connected","data":{"ack":1}})");
  EXPECT_EQ(after[1], R"({"action":"allow-present","seq":1,"data":{"sessionId":"out1"}})");
  EXPECT_EQ(after[2], R"({"action":"allow-present","seq":2,"data":{"sessionId":"out2"}})");
}

TEST_F(ClientTest, MessageSentWhileTheSocketIsDownArrivesAfterReopening) {
  openConnected();
  bool sentWhileDown = false;
  // Replaces the recording callback from makeClient, so it has to record the state itself. The
  // flag limits the test to one message even if connecting is reported again.
  client->onStateChanged = [&](ChannelState state) {
    states.push_back(state);
    if (state == ChannelState::connecting && !sentWhileDown) {
      sentWhileDown = true;
      client->send(allowPresent("while-down"));
    }
  };
  display.dropConnection();
  ASSERT_TRUE(waitUntil([&] { return display.delivered.size() == 1; }));
  EXPECT_TRUE(sentWhileDown);
  // The message took number 0 although no socket was open, and kept it until it was delivered on
  // the second connection.
  EXPECT_EQ(display.delivered[0]->seq, 0);
  EXPECT_EQ(sessionOf(display.delivered[0]), "while-down");
  EXPECT_EQ(display.requestUrls.size(), 2u);
}

TEST_F(ClientTest, ChannelClosedFromTheDisplaySetsTheReason) {
  struct Case {
    std::optional<Reason> reason;
    ChannelCloseCode expected;
  };
  // No reason at all counts as an ordinary remote close, and so does code 0; 42 stands for a code
  // the client does not know.
  const std::vector<Case> cases = {
      {std::nullopt, ChannelCloseCode::remoteClose},
      {Reason{0, std::nullopt}, ChannelCloseCode::remoteClose},
      {Reason{3, "wrong password"}, ChannelCloseCode::authenticationError},
      {Reason{7, std::nullopt}, ChannelCloseCode::invalidDisplayCode},
      {Reason{42, std::nullopt}, ChannelCloseCode::remoteUnknown},
  };
  for (const auto& c : cases) {
    // The value -100 merely labels the case without a reason in failure output; it differs from
    // the codes used in the table.
    SCOPED_TRACE(c.reason ? c.reason->code : -100);
    // The cases share one display and one fixture, so what the previous case recorded is cleared.
    // The delivered list needs no clearing because it has to stay empty throughout.
    states.clear();
    display.requestUrls.clear();
    openConnected();
    display.sendChannelClosed(c.reason);
    ASSERT_TRUE(waitUntil([&] { return client->state() == ChannelState::closed; }));
    EXPECT_EQ(states.back(), ChannelState::closed);
    ASSERT_TRUE(client->closeReason());
    EXPECT_EQ(client->closeReason()->code, c.expected);
    EXPECT_EQ(client->closeReason()->text, c.reason ? c.reason->text : std::nullopt);
    // Number 0 is the one a fresh client expects, so on an open channel this message would be
    // delivered; it must be ignored just because the channel is closed.
    display.sendRaw(R"({"action":"allow-present","seq":0,"data":{"sessionId":"late"}})");
    spinFor(200ms);
    EXPECT_EQ(display.requestUrls.size(), 1u) << "a closed channel is not re-opened";
    EXPECT_TRUE(delivered.empty());
  }
}

TEST_F(ClientTest, CloseWhileConnectedWritesOneChannelClosedAndDoesNotNotify) {
  openConnected();
  client->close();
  // Checked without running the event loop: close() changes the state before it returns, while the
  // frame and the end of the socket follow later.
  EXPECT_EQ(client->state(), ChannelState::closed);
  ASSERT_TRUE(waitUntil([&] { return !display.receivedWithAction("channel-closed").empty(); }));
  ASSERT_TRUE(waitUntil([&] { return !display.hasClient(); })) << "the display ends the socket";
  spinFor(300ms);
  const auto closed = display.receivedWithAction("channel-closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].dump(), R"({"action":"channel-closed","data":{"reason":{"code":0,"text":null}}})");
  // The recorded list and state() differ on purpose here: the caller already knows that it closed
  // the channel.
  EXPECT_EQ(states.back(), ChannelState::connected) << "close() does not call the state listener";
  EXPECT_EQ(display.requestUrls.size(), 1u);
  EXPECT_EQ(client->closeReason()->code, ChannelCloseCode::close);
}

TEST_F(ClientTest, CloseWhileConnectingWritesNothingAndStopsTheTransport) {
  // The socket opens but the display stays silent, which holds the client in connecting for as
  // long as the test needs.
  display.sendChannelConnected = false;
  openDirect(display.baseUri());
  ASSERT_TRUE(waitUntil([&] { return display.hasClient() && !display.received.empty(); }));
  spinFor(200ms);
  EXPECT_EQ(client->state(), ChannelState::connecting) << "no channel-connected, still connecting";
  client->close({ChannelCloseCode::networkError, "gave up"});
  ASSERT_TRUE(waitUntil([&] { return !display.hasClient(); }));
  spinFor(300ms);
  // Closing before the channel is connected sends no channel-closed, so the networkError reason
  // stays local and the frame count does not grow.
  EXPECT_EQ(display.received.size(), 1u) << "only the client-connected of the opening";
  EXPECT_EQ(states, (std::vector<ChannelState>{ChannelState::connecting}));
  EXPECT_EQ(display.requestUrls.size(), 1u);
}

TEST_F(ClientTest, FailedOpeningClosesWithTheReasonOfItsType) {
  // Two ways to fail: this server accepts TLS but answers the WebSocket upgrade with 404, while
  // the unused port refuses the connection itself. The close code must tell them apart.
  HttpsResponder refusingUpgrade(TestPki::instance().selfSignedServer(), [](const QByteArray&) {
    return HttpsResponder::Response{404, "{}"};
  });
  QUrl upgradeRefused = display.baseUri();
  upgradeRefused.setPort(refusingUpgrade.port());
  QUrl refused = display.baseUri();
  refused.setPort(unusedPort());
  const std::vector<std::pair<QUrl, ChannelCloseCode>> cases = {
      {refused, ChannelCloseCode::networkError},
      {upgradeRefused, ChannelCloseCode::instanceNotFound},
  };
  for (const auto& [url, code] : cases) {
    SCOPED_TRACE(static_cast<int>(code));
    states.clear();
    openDirect(url);
    ASSERT_TRUE(waitUntil([&] { return client->state() == ChannelState::closed; }, 5s));
    // A first opening that fails goes straight to closed; re-opening is for a channel that was
    // connected before.
    EXPECT_EQ(states, (std::vector<ChannelState>{ChannelState::connecting, ChannelState::closed}));
    EXPECT_EQ(client->closeReason()->code, code);
    EXPECT_FALSE(client->closeReason()->text.value_or("").empty());
  }
}

TEST_F(ClientTest, MalformedFramesAreDroppedAndTheChannelStaysOpen) {
  openConnected();
  const std::vector<const char*> frames = {
      "not json",
      R"([{"action":"heartbeat"}])",
      R"({"data":{}})",
      R"({"action":5,"data":{}})",
      R"({"action":"allow-present","seq":0})",
      R"({"action":"allow-present","seq":0,"data":"x"})",
      R"({"action":"allow-present","seq":"0","data":{}})",
      R"({"action":"allow-present","seq":0,"data":{"sessionId":7}})",
      R"({"action":"channel-closed","data":{"reason":{"text":"no code"}}})",
      R"({"action":"present-accepted","seq":0,"data":{"iceServers":[{"username":"u"}]}})",
      R"({"action":"present-signal","seq":0,"data":{"type":"Offer"}})",
      R"({"action":"remote-screen-status","seq":0,"data":{"status":"gone"}})",
      R"({"action":"foo","seq":0,"data":{}})",
  };
  for (const char* frame : frames) display.sendRaw(frame);
  // Several bad frames above also carry number 0. If one of them had used it up, this valid
  // message would be dropped as a duplicate. Frames arrive in order, so its delivery also shows
  // that the bad ones were already handled.
  display.sendRaw(R"({"action":"allow-present","seq":0,"data":{"sessionId":"valid"}})");
  ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
  spinFor(200ms);
  EXPECT_EQ(deliveredSessions(), (std::vector<std::string>{"valid"}));
  EXPECT_EQ(client->state(), ChannelState::connected);
  EXPECT_EQ(display.requestUrls.size(), 1u) << "the socket stayed open";
}

// The display's server drops the TCP connection several times while both
// sides keep sending: every ordinary message arrives once and in order.
TEST_F(ClientTest, RepeatedConnectionDropsLoseDuplicateOrReorderNothing) {
  openConnected();
  constexpr int kMessages = 60;
  constexpr int kDrops = 4;
  int clientSent = 0;
  int displaySent = 0;
  QTimer sender;
  // Both sides go on sending while the socket is down, so those messages must be kept and sent
  // after the re-opening. The counters advance once per tick and stop at 60.
  QObject::connect(&sender, &QTimer::timeout, [&] {
    if (clientSent < kMessages) client->send(allowPresent("c" + std::to_string(clientSent++)));
    if (displaySent < kMessages) display.sendOrdinary(allowPresent("d" + std::to_string(displaySent++)));
  });
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { display.sendHeartbeat(); });
  sender.start(15);
  // The display's heartbeats carry acks, so the client releases messages during the run and
  // resends from a moving point after a drop.
  heartbeat.start(60);

  auto timesConnected = [&] { return std::count(states.begin(), states.end(), ChannelState::connected); };
  for (int drop = 1; drop <= kDrops; ++drop) {
    SCOPED_TRACE(drop);
    // Spread over the sending, so that each drop cuts through traffic in both
    // directions (or, after a slow re-opening, follows messages sent meanwhile).
    ASSERT_TRUE(waitUntil([&] { return clientSent >= drop * kMessages / (kDrops + 1); }));
    ASSERT_TRUE(display.hasClient());
    display.dropConnection();
    // The first opening already counts as one, so after drop 1 the client must have been connected
    // twice, and after drop 4 five times.
    ASSERT_TRUE(waitUntil([&] { return timesConnected() == drop + 1; }, 10s)) << "not connected again";
  }

  ASSERT_TRUE(waitUntil([&] { return display.delivered.size() == kMessages && delivered.size() == kMessages; }, 30s))
      << "display got " << display.delivered.size() << ", client got " << delivered.size();
  // Lets late duplicates arrive, which would make the lists longer than 60 and fail the
  // comparisons below.
  spinFor(300ms);
  sender.stop();
  heartbeat.stop();

  EXPECT_EQ(timesConnected(), kDrops + 1);
  EXPECT_EQ(display.requestUrls.size(), static_cast<std::size_t>(kDrops + 1)) << "one re-opening per drop";
  std::vector<std::string> expectedFromClient, expectedFromDisplay, gotByDisplay;
  for (int i = 0; i < kMessages; ++i) {
    expectedFromClient.push_back("c" + std::to_string(i));
    expectedFromDisplay.push_back("d" + std::to_string(i));
  }
  for (const auto& message : display.delivered) gotByDisplay.push_back(sessionOf(message));
  // Comparing whole lists covers loss, repetition and order at once, separately for the two
  // directions.
  EXPECT_EQ(gotByDisplay, expectedFromClient);
  EXPECT_EQ(deliveredSessions(), expectedFromDisplay);
  EXPECT_EQ(client->state(), ChannelState::connected);
}

}  // namespace
