// The signalling client against a real WebSocket server on 127.0.0.1: what
// reaches the wire, how answers, errors and notifications come back, and
// every way the connection can fail or end.
#include "remote/signal/json_rpc_signal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include "remote/logger.h"
#include "remote/signal/simple_web_socket.h"
#include "support/event_loop.h"
#include "support/sfu_test_server.h"
#include "support/signal_test_helpers.h"

namespace {

using namespace lumora::remote;
using namespace lumora::remote::test;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

// The ice-pwd value is a marker: the tests look for it on the wire, where it must appear, and in
// the log, where it must not.
const SessionDescription kOffer{"v=0\r\na=ice-pwd:hunter2secret\r\n", "offer"};
// Used where a connection has to open, fail or end. It must stay well above the 2 second connect
// limit, or the timeout rows below would give up waiting before the client does.
constexpr auto kLongWait = 10s;

OrderedJson lastReceived(const SfuTestServer& server) {
  return server.received.empty() ? OrderedJson() : OrderedJson::parse(server.received.back().toStdString());
}

// Gives empty text for a frame without an id, such as a notification. Call it only once a request
// is known to have arrived, as startJoin ensures.
std::string lastRequestId(const SfuTestServer& server) { return lastReceived(server).value("id", ""); }

// The id and the SDP are pasted into the JSON without escaping, so neither may contain quotes,
// backslashes or line breaks.
QString responseFrame(const std::string& id, const char* sdp) {
  return QString::fromStdString(R"({"id":")" + id + R"(","result":{"type":"answer","sdp":")" + sdp + R"("}})");
}

// A signal whose WebSocket to the server is open.
class OpenSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    signal = std::make_unique<JsonRPCSignal>(server.url(QStringLiteral("/ws")));
    // Callbacks are attached before connect, so that no event of the opening can be missed.
    events.attach(*signal);
    signal->connect();
    // Both ends are awaited, because the client's open event and the server's record of the client
    // are separate events, and a test that sends from the server at once needs the second. A fatal
    // failure here keeps the test body from running without a connection.
    ASSERT_TRUE(waitUntil([&] { return events.connected == 1 && server.hasClient(); }, kLongWait));
  }

  // Starts a join and waits until the server has it.
  std::shared_ptr<RequestOutcome> startJoin() {
    // Shared, because the request finishes long after this function has returned, while the test
    // and the collecting code both still use the outcome.
    auto outcome = std::make_shared<RequestOutcome>();
    // Taken before the join starts, so that the wait below is for a new frame and also works when
    // earlier frames were received.
    const std::size_t before = server.received.size();
    QCoro::Task<SessionDescription> join = signal->join("room", "user", kOffer);
    collect(std::move(join), outcome);
    // A fatal check is not possible here, since those can only be used in functions returning
    // void.
    EXPECT_TRUE(waitUntil([&] { return server.received.size() > before; }));
    return outcome;
  }

  // Members are destroyed in reverse order: the signal goes first, while the events its callbacks
  // write to, the server and the log capture still exist. Reordering them could leave a callback
  // with a dead target during teardown.
  LogCapture log;
  SfuTestServer server;
  SignalEvents events;
  std::unique_ptr<JsonRPCSignal> signal;
};

TEST_F(OpenSignal, RequestsAndNotificationsReachTheServerAsCompactJsonInWireOrder) {
  // Lower-case hex only, with 4 as the version digit and 8, 9, a or b opening the fourth group, as
  // a random UUID requires.
  const QRegularExpression uuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  auto join = startJoin();
  const std::string joinId = lastRequestId(server);
  EXPECT_TRUE(uuidV4.match(QString::fromStdString(joinId)).hasMatch()) << joinId;
  server.send(responseFrame(joinId, "a"));
  ASSERT_TRUE(waitUntil([&] { return join->done(); }));

  auto offer = std::make_shared<RequestOutcome>();
  QCoro::Task<SessionDescription> offerTask = signal->offer({"o", "offer"});
  collect(std::move(offerTask), offer);
  // The join was the first frame, so a count of two means that the offer has arrived and is the
  // last one received.
  ASSERT_TRUE(waitUntil([&] { return server.received.size() == 2; }));
  const std::string offerId = lastRequestId(server);
  EXPECT_TRUE(uuidV4.match(QString::fromStdString(offerId)).hasMatch()) << offerId;
  // Responses are matched to requests by id alone, so two requests must not share one.
  EXPECT_NE(offerId, joinId);

  // Answer and trickle return nothing to wait on; the frame count at the server is the only sign
  // that they were sent.
  signal->answer({"ans", "answer"});
  signal->trickle({1, {"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", "0", 0}});
  ASSERT_TRUE(waitUntil([&] { return server.received.size() == 4; }));

  // The frames must arrive in the order of the calls, and only the two requests carry an id. The
  // password is expected in full here, since masking applies to the log and not to the traffic.
  const std::vector<std::string> expected = {
      R"({"method":"join","params":{"sid":"room","uid":"user","offer":{"sdp":"v=0\r\na=ice-pwd:hunter2secret\r\n","type":"offer"}},"id":")" +
          joinId + R"("})",
      R"({"method":"offer","params":{"desc":{"sdp":"o","type":"offer"}},"id":")" + offerId + R"("})",
      R"({"method":"answer","params":{"desc":{"sdp":"ans","type":"answer"}}})",
      R"({"method":"trickle","params":{"target":1,"candidate":{"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host","sdpMid":"0","sdpMLineIndex":0}}})",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(server.received[i].toStdString(), expected[i]);
  // Each frame sent is logged, with the ICE password masked.
  const QStringList sends = log.startingWith(QStringLiteral("[ion-sdk-orvane] DEBUG: send: "));
  // Fatal, as the next line reads the first entry.
  ASSERT_EQ(sends.size(), 4);
  EXPECT_TRUE(sends[0].contains(QStringLiteral("a=ice-pwd:***")));
  // Searches every captured line, not just the send lines, so a leak through any other message
  // would be found as well.
  EXPECT_FALSE(log.lines.join('\n').contains(QStringLiteral("hunter2secret")));
}

TEST_F(OpenSignal, MatchingResponseCompletesTheRequestWithItsResult) {
  auto join = startJoin();
  // The jsonrpc and extra members, and the type standing before the sdp, check that unknown
  // members and member order do not matter in a response.
  server.send(QString::fromStdString(R"({"jsonrpc":"2.0","id":")" + lastRequestId(server) +
                                     R"(","result":{"type":"answer","sdp":"the-answer","extra":1}})"));
  ASSERT_TRUE(waitUntil([&] { return join->done(); }));
  EXPECT_EQ(join->completions, 1);
  EXPECT_EQ(join->answer, (SessionDescription{"the-answer", "answer"}));
  // The entry has to leave the table of waiting requests on completion; otherwise a later close
  // would try to fail a request that is already finished.
  EXPECT_EQ(signal->pendingRequests(), 0u);
}

TEST_F(OpenSignal, OtherMessagesLeaveTheWaitingRequestAlone) {
  auto join = startJoin();
  const std::string id = lastRequestId(server);
  // A stale response, one without an id, a notification of another method,
  // an error without an id and a server offer: none ends the request.
  server.send(responseFrame("some-other-id", "stale"));
  server.send(QStringLiteral(R"({"result":{"type":"answer","sdp":"no-id"}})"));
  server.send(QStringLiteral(R"({"method":"ping","params":{},"id":"x"})"));
  server.send(QStringLiteral(R"({"error":{"code":500,"message":"unrelated"}})"));
  server.send(QStringLiteral(R"({"method":"offer","params":{"sdp":"server-offer","type":"offer"}})"));
  // Frames on one connection arrive in order, so once the offer, sent last, has raised its
  // callback, the four before it have been handled too. The short spin then leaves time for a
  // completion that would come late.
  ASSERT_TRUE(waitUntil([&] { return !events.offers.empty(); }));
  spinFor(100ms);
  EXPECT_FALSE(join->done());
  EXPECT_EQ(events.offers, (std::vector<SessionDescription>{{"server-offer", "offer"}}));
  // An error without an id cannot be tied to a request, so a log line is all it leads to.
  EXPECT_EQ(log.count(QStringLiteral("[ion-sdk-orvane] ERROR: error: code => 500, message => unrelated")), 1);

  // Proves that the request was still waiting and had not been silently dropped by the frames
  // above.
  server.send(responseFrame(id, "mine"));
  ASSERT_TRUE(waitUntil([&] { return join->done(); }));
  EXPECT_EQ(join->answer, (SessionDescription{"mine", "answer"}));
}

TEST_F(OpenSignal, ErrorObjectWithTheRequestIdFailsTheRequest) {
  auto join = startJoin();
  server.send(QString::fromStdString(R"({"id":")" + lastRequestId(server) +
                                     R"(","error":{"code":-32000,"message":"room is full"}})"));
  ASSERT_TRUE(waitUntil([&] { return join->done(); }));
  EXPECT_EQ(join->completions, 1);
  // The request ends with serverError and the server's message in its text, and the same error is
  // also logged, exactly once.
  EXPECT_EQ(join->error, SignalErrorType::serverError);
  EXPECT_NE(join->what.find("room is full"), std::string::npos);
  EXPECT_EQ(log.count(QStringLiteral("[ion-sdk-orvane] ERROR: error: code => -32000, message => room is full")), 1);
  EXPECT_EQ(signal->pendingRequests(), 0u);
}

TEST_F(OpenSignal, ResponseWhoseResultIsNoDescriptionFailsTheRequest) {
  auto join = startJoin();
  // The result lacks its type, so it is no description, but the id is still readable. That lets
  // the client fail this request at once instead of leaving it waiting for good.
  server.send(QString::fromStdString(R"({"id":")" + lastRequestId(server) + R"(","result":{"sdp":"x"}})"));
  ASSERT_TRUE(waitUntil([&] { return join->done(); }));
  EXPECT_EQ(join->error, SignalErrorType::invalidResponse);
  EXPECT_EQ(log.startingWith(QStringLiteral("[ion-sdk-orvane] ERROR: onmessage: err => ")).size(), 1);
}

TEST_F(OpenSignal, CloseFailsWaitingRequestsAndDisconnectsOnce) {
  auto join = startJoin();
  // A second request is left open so that close has to fail every waiting request, not just one.
  auto offer = std::make_shared<RequestOutcome>();
  QCoro::Task<SessionDescription> offerTask = signal->offer({"o", "offer"});
  collect(std::move(offerTask), offer);
  signal->close();
  // Nothing is called from inside close().
  EXPECT_FALSE(join->done());
  // Callbacks raised inside close could run code that destroys or reuses the signal while close is
  // still working on it, so they are left to the event loop.
  EXPECT_TRUE(events.disconnects.empty());
  ASSERT_TRUE(waitUntil([&] { return join->done() && offer->done() && !events.disconnects.empty(); }, kLongWait));
  // Keeps the loop running after the first disconnect, so that a second disconnect or completion
  // would show up in the counts below.
  spinFor(200ms);
  EXPECT_EQ(join->completions, 1);
  EXPECT_EQ(join->error, SignalErrorType::closed);
  EXPECT_EQ(offer->completions, 1);
  EXPECT_EQ(offer->error, SignalErrorType::closed);
  // 1000 is the WebSocket code for a normal closure; a close by this side is reported with it and
  // an empty reason.
  EXPECT_EQ(events.disconnects, (std::vector<std::pair<int, QString>>{{1000, QString()}}));
  EXPECT_TRUE(waitUntil([&] { return server.clientDisconnects == 1; }));

  // A closed signal sends nothing and fails new requests at once.
  const std::size_t frames = server.received.size();
  auto late = std::make_shared<RequestOutcome>();
  QCoro::Task<SessionDescription> lateTask = signal->join("room", "user", kOffer);
  collect(std::move(lateTask), late);
  // Checked without running the event loop: the request has to fail during the call itself.
  EXPECT_EQ(late->error, SignalErrorType::closed);
  // A repeated close has no effect, which the unchanged disconnect count below confirms.
  signal->close();
  spinFor(100ms);
  EXPECT_EQ(server.received.size(), frames);
  EXPECT_EQ(events.disconnects.size(), 1u);
}

TEST_F(OpenSignal, ServerNotificationsRaiseTheCallbacks) {
  server.send(QStringLiteral(R"({"method":"offer","params":{"sdp":"v=0","type":"offer"}})"));
  server.send(QStringLiteral(
      R"({"method":"trickle","params":{"target":1,"candidate":{"candidate":"candidate:9","sdpMid":"0","sdpMLineIndex":0}}})"));
  server.send(QStringLiteral(
      R"({"method":"trickle","params":{"target":0,"candidate":{"candidate":null,"sdpMid":null,"sdpMLineIndex":null}}})"));
  // The second candidate is the last frame sent, so when it is in, the offer and the first
  // candidate are in as well.
  ASSERT_TRUE(waitUntil([&] { return events.candidates.size() == 2; }));
  EXPECT_EQ(events.offers, (std::vector<SessionDescription>{{"v=0", "offer"}}));
  EXPECT_EQ(events.candidates[0], (Trickle{1, {"candidate:9", "0", 0}}));
  // Null members come through as empty optionals and the callback is still raised; the client does
  // not filter out a candidate without content.
  EXPECT_EQ(events.candidates[1], (Trickle{0, {std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_EQ(log.count(QStringLiteral(R"([ion-sdk-orvane] DEBUG: msg: {"method":"offer","params":{"sdp":"v=0","type":"offer"}})")), 1);
}

TEST_F(OpenSignal, MalformedFramesAreDroppedWithTheErrorLineAndTheConnectionStays) {
  const std::vector<QString> frames = {
      QStringLiteral("not json"),
      QStringLiteral("[1]"),
      QStringLiteral(R"({"method":"trickle","params":{"target":"1","candidate":{}}})"),
      QStringLiteral(R"({"method":"trickle","params":{"target":0.5,"candidate":{}}})"),
      QStringLiteral(R"({"method":"offer","params":{"type":"offer"}})"),
      QStringLiteral(R"({"method":7})"),
      QStringLiteral(R"({"error":"text"})"),
  };
  for (const QString& frame : frames) server.send(frame);
  // This would be a valid offer if sent as text. It has to be dropped for being a binary frame,
  // which is why the only offer expected below is the one named after.
  server.sendBinary(QByteArray(R"({"method":"offer","params":{"sdp":"b","type":"offer"}})"));
  // Sent last to prove that the connection survived; its arrival also means that every bad frame
  // before it has been handled.
  server.send(QStringLiteral(R"({"method":"offer","params":{"sdp":"after","type":"offer"}})"));
  ASSERT_TRUE(waitUntil([&] { return !events.offers.empty(); }));
  EXPECT_EQ(events.offers, (std::vector<SessionDescription>{{"after", "offer"}}));
  EXPECT_TRUE(events.candidates.empty());
  EXPECT_TRUE(events.disconnects.empty());
  // Seven bad text frames and the one binary frame give eight error lines.
  EXPECT_EQ(log.startingWith(QStringLiteral("[ion-sdk-orvane] ERROR: onmessage: err => ")).size(),
            static_cast<qsizetype>(frames.size() + 1));
  // Each text frame is logged as received, even when it cannot be parsed, so the cause of an error
  // line can be found in the log.
  for (const QString& frame : frames) EXPECT_EQ(log.count(QStringLiteral("[ion-sdk-orvane] DEBUG: msg: ") + frame), 1);
}

TEST_F(OpenSignal, ServerClosingTheConnectionDisconnectsOnceWithItsCodeAndReason) {
  auto join = startJoin();
  // 4001 lies in the range that WebSocket leaves to applications. It must reach the callback as
  // sent, together with the reason, and not be replaced by the 1000 that a local close reports.
  server.closeClient(QWebSocketProtocol::CloseCode(4001), QStringLiteral("room closed"));
  ASSERT_TRUE(waitUntil([&] { return !events.disconnects.empty() && join->done(); }, kLongWait));
  spinFor(200ms);
  EXPECT_EQ(events.disconnects, (std::vector<std::pair<int, QString>>{{4001, QStringLiteral("room closed")}}));
  // The waiting request fails in the same way as after a local close, so callers need only one
  // path for a connection that ended.
  EXPECT_EQ(join->error, SignalErrorType::closed);
  EXPECT_EQ(join->completions, 1);
}

TEST_F(OpenSignal, DroppedConnectionDisconnectsOnceAsAbnormalClosure) {
  server.dropClient();
  ASSERT_TRUE(waitUntil([&] { return !events.disconnects.empty(); }, kLongWait));
  spinFor(200ms);
  ASSERT_EQ(events.disconnects.size(), 1u);
  // 1006 is never sent in a close frame; it is the code reported locally when a connection ends
  // without one. The reason text is left unchecked.
  EXPECT_EQ(events.disconnects[0].first, 1006);
}

TEST(SignalConnect, RequestsAndNotificationsBeforeTheSocketIsOpenAreNotSent) {
  SfuTestServer server;
  JsonRPCSignal signal(server.url());
  SignalEvents events;
  events.attach(signal);
  // Made before connect, this answer must be dropped, not queued. If it were kept for later, it
  // would show up as an extra frame in the count below.
  signal.answer({"early", "answer"});
  auto join = std::make_shared<RequestOutcome>();
  QCoro::Task<SessionDescription> joinTask = signal.join("room", "user", kOffer);
  collect(std::move(joinTask), join);
  // Nothing has been awaited since the call, so the refusal comes at once, and with an error
  // distinct from the one for a closed signal.
  EXPECT_EQ(join->error, SignalErrorType::notConnected);
  signal.connect();
  ASSERT_TRUE(waitUntil([&] { return events.connected == 1 && server.hasClient(); }, kLongWait));
  // Sent only after the opening, to show that the early calls did not spoil the signal and to give
  // the wait something to end on.
  signal.trickle({0, {"c", "0", 0}});
  ASSERT_TRUE(waitUntil([&] { return !server.received.empty(); }));
  spinFor(100ms);
  ASSERT_EQ(server.received.size(), 1u);
  EXPECT_EQ(lastReceived(server).value("method", ""), "trickle");
}

TEST(SignalConnect, PathAndQueryReachTheServerUnchanged) {
  struct Case {
    const char* pathAndQuery;
    const char* requestLine;
  };
  // An empty path becomes a slash, also in front of a bare query. The escapes %2B and %3D must
  // stay as they are: decoding the first would put a plus sign into the token, which many servers
  // read as a space.
  const Case cases[] = {
      {"/ws", "GET /ws HTTP/1.1"},
      {"/session/ws?room=abc&token=t%2Bk%3D&n=1", "GET /session/ws?room=abc&token=t%2Bk%3D&n=1 HTTP/1.1"},
      {"/", "GET / HTTP/1.1"},
      {"", "GET / HTTP/1.1"},
      {"?room=abc", "GET /?room=abc HTTP/1.1"},
  };
  // Each of the five paths is tried over plain and over TLS connections, ten openings in all. A
  // new server for each keeps the request line count at one.
  for (const bool secure : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(secure ? "wss " : "ws ") + c.pathAndQuery);
      SfuTestServer server(secure ? std::optional(TestCertificates::instance().forLoopback()) : std::nullopt);
      JsonRPCSignal signal(server.url(QString::fromLatin1(c.pathAndQuery)));
      SignalEvents events;
      events.attach(signal);
      signal.connect();
      ASSERT_TRUE(waitUntil([&] { return events.connected == 1; }, kLongWait));
      // Exactly one request also means that the client did not retry or follow up with a second
      // attempt.
      ASSERT_EQ(server.requestLines.size(), 1u);
      EXPECT_EQ(server.requestLines[0].toStdString(), c.requestLine);
      // A plain upgrade: no subprotocol and no extension offered.
      const QByteArray head = server.requestHeads[0].toLower();
      // Header names are not case-sensitive, so the head is lowered first and a single spelling is
      // enough to search for.
      EXPECT_FALSE(head.contains("sec-websocket-protocol"));
      EXPECT_FALSE(head.contains("sec-websocket-extensions"));
    }
  }
}

TEST(SignalConnect, AnyServerCertificateIsAcceptedAndNamedInTheDebugLine) {
  struct Case {
    const char* name;
    QSslConfiguration tls;
  };
  const Case cases[] = {
      {"self-signed for this host", TestCertificates::instance().forLoopback()},
      {"self-signed for another name", TestCertificates::instance().forOtherName()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    SfuTestServer server(c.tls);
    JsonRPCSignal signal(server.url(QStringLiteral("/ws?token=s3cret")));
    SignalEvents events;
    events.attach(signal);
    signal.connect();
    ASSERT_TRUE(waitUntil([&] { return events.connected == 1; }, kLongWait));
    // The line names host and port only. Path and query are left out, as the query may hold a
    // token.
    EXPECT_EQ(log.count(QStringLiteral("[ion-sdk-orvane] DEBUG: SimpleWebSocket: Allow self-signed certificate => "
                                       "127.0.0.1:%1. ")
                            .arg(server.port())),
              1);
    EXPECT_FALSE(log.lines.join('\n').contains(QStringLiteral("s3cret")));
    // The connection carries traffic both ways.
    signal.answer({"a", "answer"});
    server.send(QStringLiteral(R"({"method":"offer","params":{"sdp":"s","type":"offer"}})"));
    // One condition covers both directions: the answer has to reach the server and the offer has
    // to come back.
    EXPECT_TRUE(waitUntil([&] { return server.received.size() == 1 && events.offers.size() == 1; }));
  }
}

// Every way an opening fails ends in one onDisconnected(500, error text),
// after the error line and the plain console line with the same text.
TEST(SignalConnect, FailedOpeningsDisconnectWith500AndTheErrorText) {
  struct Case {
    const char* name;
    // The functions capture the local servers by reference and are called in the loop, so those
    // servers have to be declared before the table and outlive it.
    std::function<QString()> url;
    // Only a part of the reason is compared, since the full text may contain details that vary
    // between systems.
    const char* reasonPart;
  };
  SilentServer silent;
  SfuTestServer refusing;
  // Set before any client connects; the server then turns down the upgrade, and the client's
  // reason must contain the HTTP status 404.
  refusing.refuseUpgrade = true;
  SfuTestServer plainServer;
  // Picked after the servers above were created, so that none of them can be given this port
  // later.
  const quint16 closedPort = unusedPort();
  // The silent server appears twice because the 2000 ms limit has to cover both a TLS handshake
  // and a plain upgrade that get no answer. In the last row the bracket of the address is never
  // closed, so the failure comes from reading the URL and not from the network.
  const Case cases[] = {
      {"refused TCP connection", [&] { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedPort); },
       "Connection refused"},
      {"server accepts and never answers", [&] { return QStringLiteral("wss://127.0.0.1:%1/ws").arg(silent.port()); },
       "Connection timed out after 2000 ms"},
      {"plain server that never answers", [&] { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.port()); },
       "Connection timed out after 2000 ms"},
      {"upgrade refused", [&] { return refusing.url(QStringLiteral("/ws")); }, "404"},
      {"TLS to a plain server", [&] { return QStringLiteral("wss://127.0.0.1:%1/ws").arg(plainServer.port()); }, ""},
      {"not a URL", [] { return QStringLiteral("ws://[::1/ws?token=s3cret"); }, "Invalid URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    JsonRPCSignal signal(c.url());
    SignalEvents events;
    events.attach(signal);
    signal.connect();
    ASSERT_TRUE(waitUntil([&] { return !events.disconnects.empty(); }, kLongWait));
    // Catches a second report, for example from a timer or a socket error that arrives after the
    // first failure.
    spinFor(100ms);
    // Fatal, since the entry is read by index below.
    ASSERT_EQ(events.disconnects.size(), 1u);
    EXPECT_EQ(events.connected, 0);
    const auto& [code, reason] = events.disconnects[0];
    // The same code is used for every cause, so the reason text is the only thing that tells them
    // apart.
    EXPECT_EQ(code, 500);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(reason.contains(QString::fromLatin1(c.reasonPart))) << reason.toStdString();
    // The text given to the callback must also appear in both log lines, once each: the tagged
    // error line here and the untagged console line checked next.
    EXPECT_EQ(log.count(QStringLiteral("[ion-sdk-orvane] ERROR: connectForSelfSignedCert: error => ") + reason), 1);
    EXPECT_EQ(log.count(QStringLiteral("connect: error => ") + reason), 1);
    // Matters for the malformed URL, the only row with a token: its error text must not quote the
    // URL back.
    EXPECT_FALSE(log.lines.join('\n').contains(QStringLiteral("s3cret")));
  }
}

TEST(SignalConnect, CloseWhileConnectingAbandonsTheAttempt) {
  SilentServer silent;
  LogCapture log;
  JsonRPCSignal signal(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.port()));
  SignalEvents events;
  events.attach(signal);
  signal.connect();
  // Waits until the TCP connection is accepted, so that close interrupts an attempt already under
  // way instead of one not yet started.
  ASSERT_TRUE(waitUntil([&] { return silent.accepted() == 1; }));
  signal.close();
  EXPECT_TRUE(events.disconnects.empty());
  ASSERT_TRUE(waitUntil([&] { return !events.disconnects.empty(); }));
  // Past the 2 s limit of the abandoned attempt: nothing more happens.
  spinFor(SimpleWebSocket::kConnectTimeout + 500ms);
  // A close by the caller is reported as a normal closure with 1000, not as a failed opening with
  // 500, and the timeout of the abandoned attempt must not add a second report.
  EXPECT_EQ(events.disconnects, (std::vector<std::pair<int, QString>>{{1000, QString()}}));
  EXPECT_EQ(events.connected, 0);
  // Giving up on request is not an error, so no error line may appear.
  EXPECT_TRUE(log.startingWith(QStringLiteral("[ion-sdk-orvane] ERROR:")).isEmpty());
  // Shows from the other side that the socket was really closed and not just forgotten by the
  // client.
  EXPECT_EQ(silent.closedByPeer(), 1);
}

TEST(SignalConnect, CloseBeforeConnectDisconnectsOnceAndNeverConnects) {
  SfuTestServer server;
  JsonRPCSignal signal(server.url());
  SignalEvents events;
  events.attach(signal);
  // The order is the point: once closed, a signal stays closed, and the connect that follows must
  // not open a socket.
  signal.close();
  signal.connect();
  ASSERT_TRUE(waitUntil([&] { return !events.disconnects.empty(); }));
  spinFor(200ms);
  // One disconnect is still reported although there never was a connection, so a caller that waits
  // for it after close is not left hanging.
  EXPECT_EQ(events.disconnects.size(), 1u);
  EXPECT_EQ(server.connections, 0);
}

TEST(Logger, WritesTaggedAndPlainLinesWithCredentialsMasked) {
  LogCapture log;
  Logger::instance().debug(QStringLiteral("hello"));
  Logger::instance().error(QStringLiteral("boom"));
  Logger::instance().plain(QStringLiteral("connect: error => x"));
  // Three forms of secret with three different ends: the ice-pwd value stops at the backslash of
  // the escaped line break, the token at the next ampersand, and the credential at its closing
  // quote. The raw literal keeps \r\n as visible characters, just as they stand in a logged JSON
  // frame.
  Logger::instance().debug(QStringLiteral(R"(sdp "a=ice-pwd:abc\r\n" url ws://h/p?room=1&token=tok&x=2 {"credential":"cred"})"));
  // Masking replaces the values only. The names, the separators and the neighbouring room and x
  // parameters stay, so the line can still be used for diagnosis. The plain line has neither tag
  // nor level.
  EXPECT_EQ(log.lines, (QStringList{
                           QStringLiteral("[ion-sdk-orvane] DEBUG: hello"),
                           QStringLiteral("[ion-sdk-orvane] ERROR: boom"),
                           QStringLiteral("connect: error => x"),
                           QStringLiteral(R"([ion-sdk-orvane] DEBUG: sdp "a=ice-pwd:***\r\n" url ws://h/p?room=1&token=***&x=2 {"credential":"***"})"),
                       }));
}

}  // namespace
