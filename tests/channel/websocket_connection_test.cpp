// The transport against real TLS servers on 127.0.0.1, with its real timings.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "channel/log_redaction.h"
#include "channel/websocket_client_connection.h"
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

const QString kSecretToken = QStringLiteral("OTP-123456");

// The query follows the port directly, without a path. TestDisplay accepts only targets that start
// with "/", so tests that reach it also check that the transport adds the slash to its request.
QString urlFor(quint16 port) {
  return QStringLiteral("wss://127.0.0.1:%1?clientId=c-1&displayCode=7E&token=%2").arg(port).arg(kSecretToken);
}

// A transport whose owner behaves like the channel client: it closes the
// transport on a failed opening or a lost socket, and records everything.
class TransportTest : public ::testing::Test {
 protected:
  // The callbacks write to the fixture's members, so the connection must not outlive the fixture;
  // the tests hold it in a local variable. They take the raw pointer because the unique_ptr is
  // moved out to the caller, and it stays valid as long as the connection that owns the callbacks.
  std::unique_ptr<WebSocketClientConnection> make(const QString& url, bool acceptAny,
                                                  std::optional<QSslConfiguration> ssl = std::nullopt) {
    WebSocketConnectionSettings settings;
    settings.acceptAnyCertificate = acceptAny;
    settings.sslConfiguration = std::move(ssl);
    auto connection = std::make_unique<WebSocketClientConnection>(url, settings, log.sink());
    auto* raw = connection.get();
    connection->onConnecting = [this] { ++connecting; };
    connection->onConnected = [this] { ++connected; };
    connection->onConnectFailed = [this, raw](const ConnectError& error) {
      failures.push_back(error);
      failedAtMs = log.now();
      raw->close();
    };
    connection->onDisconnected = [this, raw] {
      ++disconnected;
      disconnectedAtMs = log.now();
      // Read when the socket is lost, not when the connection is made, so a test can still change
      // it after connecting.
      if (closeOnDisconnect) raw->close();
    };
    connection->onMessage = [this](const Json& object) { messages.push_back(object); };
    return connection;
  }

  // Times of the lines that report a failed attempt.
  std::vector<qint64> attemptFailureTimes() const {
    // Failures are found by exclusion: a line that is neither one of these steps nor starts with
    // one of the prefixes below counts as a failed attempt. A new kind of log line in the
    // transport has to be added here, or the attempt counts go wrong.
    static const QStringList known{"connect", "connecting", "connected", "disconnected", "websocket onDone"};
    std::vector<qint64> times;
    for (const auto& line : log.lines)
      if (!known.contains(line.text) && !line.text.startsWith("Sent ") && !line.text.startsWith("Received ") &&
          !line.text.startsWith("websocket onError"))
        times.push_back(line.ms);
    return times;
  }

  LogRecorder log;
  int connecting = 0;
  int connected = 0;
  int disconnected = 0;
  bool closeOnDisconnect = true;
  // Taken from the recorder's clock, like the times of the log lines, so the two can be
  // subtracted. It stays -1 until the callback has run.
  qint64 failedAtMs = -1;
  qint64 disconnectedAtMs = -1;
  std::vector<ConnectError> failures;
  std::vector<Json> messages;
};

TEST_F(TransportTest, NormalExchangeLogsEveryStepWithoutCredentials) {
  TestDisplay display(TestPki::instance().selfSignedServer());
  // Keeps the display quiet, so the frame sent by hand below is the only one the client receives
  // and the log order is fixed.
  display.sendChannelConnected = false;
  auto connection = make(urlFor(display.port()), /*acceptAny=*/true);
  connection->connect();
  // The two ends finish opening at different moments; both must be ready before either sends.
  ASSERT_TRUE(waitUntil([&] { return connected == 1 && display.hasClient(); }));

  connection->send(Json{{"action", "x"}, {"data", {{"credential", "TURN-SECRET"}, {"n", 1}}}});
  display.sendRaw(R"({"action":"channel-connected","data":{"reconnectionToken":"RECONNECT-SECRET","ack":0}})");
  ASSERT_TRUE(waitUntil([&] { return messages.size() == 1 && display.received.size() == 1; }));

  EXPECT_EQ(messages[0]["data"]["reconnectionToken"], "RECONNECT-SECRET") << "the owner gets the real value";
  EXPECT_TRUE(display.received[0].contains("TURN-SECRET")) << "the peer gets the real value";
  EXPECT_EQ(display.requestUrls.at(0).query(), "clientId=c-1&displayCode=7E&token=" + kSecretToken);

  const QStringList texts = log.texts();
  // Stops the test before the indexed reads below could run past the end of the list.
  ASSERT_GE(texts.size(), 5);
  EXPECT_EQ(texts.mid(0, 3), (QStringList{"connect", "connecting", "connected"}));
  EXPECT_TRUE(texts[3].startsWith("Sent {\"action\":\"x\""));
  EXPECT_TRUE(texts[4].startsWith("Received {\"action\":\"channel-connected\""));
  EXPECT_TRUE(log.revealsNone({kSecretToken, "TURN-SECRET", "RECONNECT-SECRET"}));
  EXPECT_TRUE(texts[3].contains(QString("\"credential\":\"%1\"").arg(kRedactedPlaceholder)));
  // The rest of the URL must survive unchanged; only the token value is replaced.
  EXPECT_EQ(
      log.lines[0].url,
      QString("wss://127.0.0.1:%1?clientId=c-1&displayCode=7E&token=%2").arg(display.port()).arg(kRedactedPlaceholder));
  EXPECT_EQ(connecting, 1);
  EXPECT_TRUE(failures.empty());
  connection->close();
}

TEST_F(TransportTest, RefusedConnectionIsRetriedWithBackOffThenReportedOnce) {
  auto connection = make(urlFor(unusedPort()), true);
  connection->connect();
  ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }, 5s));
  // Leaves time for a wrong second report to arrive before the failures are counted.
  spinFor(300ms);

  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].type, ConnectErrorType::socket);
  const auto times = attemptFailureTimes();
  // One failure reaches the owner, but the log shows the three attempts behind it.
  ASSERT_EQ(times.size(), 3u) << log.texts().join(" | ").toStdString();
  const qint64 firstGap = times[1] - times[0];
  const qint64 secondGap = times[2] - times[1];
  std::cout << "[figures] refused: attempt gaps " << firstGap << " ms, " << secondGap << " ms\n";
  // 300-500 ms and 600-1000 ms, with room for a loaded machine.
  EXPECT_GE(firstGap, 290);
  EXPECT_LE(firstGap, 900);
  EXPECT_GE(secondGap, 590);
  EXPECT_LE(secondGap, 1600);
  // The final reconnect stops at "connect" because the owner closed the transport.
  EXPECT_EQ(log.texts().last(), "connect");
  // The line is written once for the whole opening, not once for each of the three attempts.
  EXPECT_EQ(log.count("connecting"), 1);
  EXPECT_EQ(connected, 0);
}

// Hosts that never answer: one that drops the connection request, one that
// accepts TCP and stays silent, one that completes TLS and never answers the
// upgrade request. Each attempt gives up after about 1 s.
TEST_F(TransportTest, PeerThatNeverAnswersTimesOutEachAttempt) {
  UnansweringPort dropsRequests;
  SilentServer acceptsOnly;
  // Status 0 makes the responder read the request and keep the connection open without a reply.
  HttpsResponder neverUpgrades(TestPki::instance().selfSignedServer(), [](const QByteArray&) {
    return HttpsResponder::Response{0, {}};
  });
  const std::vector<std::pair<const char*, quint16>> hosts = {
      {"connection request dropped", dropsRequests.port()},
      {"TCP accepted, then silent", acceptsOnly.port()},
      {"upgrade request unanswered", neverUpgrades.port()},
  };
  for (const auto& [name, port] : hosts) {
    SCOPED_TRACE(name);
    // The cases share one fixture, so lines and failures of the case before must go, or the counts
    // below would add up.
    log.lines.clear();
    failures.clear();
    auto connection = make(urlFor(port), true);
    const qint64 start = log.now();
    connection->connect();
    // The limit lies well above the 6000 ms allowed below, so a slow run fails on its measured
    // time and not on this wait.
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }, 9s));
    spinFor(100ms);

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].type, ConnectErrorType::socket);
    // Only this host is held to an exact message; the other two are checked by error type alone.
    if (port == dropsRequests.port()) {
      EXPECT_EQ(failures[0].message, "Connection timed out after 1000 ms");
    }
    const auto times = attemptFailureTimes();
    ASSERT_EQ(times.size(), 3u);
    const qint64 total = failedAtMs - start;
    std::cout << "[figures] " << name << ": attempts failed at " << times[0] - start << ", " << times[1] - start << ", "
              << times[2] - start << " ms; opening failed after " << total << " ms\n";
    EXPECT_GE(times[0] - start, 950);
    EXPECT_LE(times[0] - start, 1600);
    // With pauses of 300-500 ms and 600-1000 ms, three time-outs of 1000 ms add up to between 3900
    // and 4500 ms. The bounds leave 100 ms below that and 1500 ms above it for a loaded machine.
    EXPECT_GE(total, 3800);  // three 1 s time-outs plus about 0.4 s and 0.8 s of pauses
    EXPECT_LE(total, 6000);
  }
  // Counted by the servers themselves: each attempt opens a connection of its own.
  EXPECT_EQ(acceptsOnly.accepted(), 3);
  EXPECT_EQ(neverUpgrades.requests.size(), 3u);
}

// A server that answers the upgrade request with an HTTP error refuses the
// WebSocket; one that breaks the HTTP exchange is an HTTP failure. Both are
// retried three times and reported once.
TEST_F(TransportTest, RefusedOrBrokenUpgradeIsClassified) {
  struct Case {
    const char* name;
    HttpsResponder::Response response;
    ConnectErrorType type;
  };
  const std::vector<Case> cases = {
      {"403", {403, "{}"}, ConnectErrorType::websocket},
      {"404", {404, "{}"}, ConnectErrorType::websocket},
      {"200 without upgrade", {200, "{}"}, ConnectErrorType::websocket},
      {"hang-up", {HttpsResponder::kHangUp, {}}, ConnectErrorType::http},
      {"not HTTP", {HttpsResponder::kGarbage, "SSH-2.0-OpenSSH_9.2\r\n\r\n"}, ConnectErrorType::http},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    failures.clear();
    // The handler refers to the case of this loop pass. That holds because the server ends with
    // the same pass, after the connection, which is declared later and so destroyed first.
    HttpsResponder server(TestPki::instance().selfSignedServer(), [&c](const QByteArray&) { return c.response; });
    auto connection = make(urlFor(server.port()), true);
    connection->connect();
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }, 5s));
    spinFor(100ms);

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].type, c.type) << failures[0].message.toStdString();
    // Shows that all three attempts got through TLS and sent their upgrade request, so the
    // failures come from the answer and not from an earlier step.
    EXPECT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(attemptFailureTimes().size(), 3u);
    EXPECT_EQ(connected, 0);
    EXPECT_TRUE(log.revealsNone({kSecretToken}));
    if (c.response.status == 403) {
      EXPECT_TRUE(failures[0].message.contains("403")) << failures[0].message.toStdString();
    }
  }
}

TEST_F(TransportTest, PeerThatStopsAnsweringPingsIsDetectedInAboutTwoSeconds) {
  TestDisplay display(TestPki::instance().selfSignedServer());
  // The relay sits between the two ends because freezing it silences the peer without closing a
  // socket; the transport can notice that only by the lack of answers.
  TcpRelay relay(display.port());
  auto connection = make(urlFor(relay.port()), true);
  connection->connect();
  ASSERT_TRUE(waitUntil([&] { return connected == 1; }));
  // The first ping goes out 1 s after opening and is answered while the relay
  // runs; stopping just after it is the slowest case to detect: the next ping
  // (at 2 s) goes unanswered and is found missing when the one after is due.
  spinFor(1100ms);
  EXPECT_EQ(disconnected, 0);

  closeOnDisconnect = false;  // an owner that does nothing gets a new opening at once
  relay.freeze();
  const qint64 frozenAt = log.now();
  ASSERT_TRUE(waitUntil([&] { return disconnected == 1; }, 5s));
  const qint64 detection = disconnectedAtMs - frozenAt;
  std::cout << "[figures] ping loss detected after " << detection << " ms\n";
  // Frozen about 1.1 s after opening, with the loss noticed at about 3 s, detection takes roughly
  // 1900 ms. The range around it allows for timers that drift.
  EXPECT_GE(detection, 900);
  EXPECT_LE(detection, 3200);
  const QStringList texts = log.texts();
  const qsizetype done = texts.indexOf("websocket onDone");
  ASSERT_GE(done, 0);
  EXPECT_EQ(texts.value(done + 1), "disconnected");
  // The new opening must follow the loss directly, with no pause and no failure line in between.
  EXPECT_EQ(texts.mid(done + 2, 2), (QStringList{"connect", "connecting"}));
  EXPECT_EQ(connecting, 2);
  // Losing an open socket is reported through onDisconnected, not as a failed opening. The check
  // comes right after the loss, before the new opening through the frozen relay has had time to
  // fail.
  EXPECT_TRUE(failures.empty());
  connection->close();
}

TEST_F(TransportTest, CloseDuringBackOffMakesOneMoreAttemptThatFailsOnce) {
  auto connection = make(urlFor(unusedPort()), true);
  // Replaces the fixture's callback, which would close the transport again; here the one close()
  // made during the pause has to be enough.
  connection->onConnectFailed = [this](const ConnectError& error) { failures.push_back(error); };
  connection->connect();
  // The first failure line marks the start of the pause, so the close() below falls inside it.
  ASSERT_TRUE(waitUntil([&] { return attemptFailureTimes().size() == 1; }));
  connection->close();
  ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }, 3s));
  // Longer than the second pause of at most 1000 ms, so a third attempt would show up in the
  // counts.
  spinFor(1500ms);

  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(attemptFailureTimes().size(), 2u) << "one more attempt after the pause, then no retry";
  EXPECT_EQ(log.texts().last(), "connect");
  EXPECT_EQ(log.count("connecting"), 1);
}

TEST_F(TransportTest, CloseDuringBackOffClosesASocketThatOpensAfterwards) {
  // The port refuses the first attempt and is then taken by the display. The display has to be
  // listening before the pause ends, which lasts at least 300 ms.
  const quint16 port = unusedPort();
  auto connection = make(urlFor(port), true);
  connection->connect();
  ASSERT_TRUE(waitUntil([&] { return attemptFailureTimes().size() == 1; }));
  connection->close();
  TestDisplay display(TestPki::instance().selfSignedServer(), port);  // the next attempt reaches it
  // A request URL is recorded together with the current socket, so once there is one, hasClient()
  // being false means that the socket was closed and not that it has yet to open.
  ASSERT_TRUE(waitUntil([&] { return !display.requestUrls.empty(); }, 3s));
  ASSERT_TRUE(waitUntil([&] { return !display.hasClient(); }, 3s)) << "the new socket is closed at once";
  spinFor(300ms);

  // After close() the owner hears nothing of the late socket, neither as a success nor as a
  // failure.
  EXPECT_EQ(connected, 0);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(log.count("connected"), 0);
}

TEST_F(TransportTest, CloseDuringAHandshakeEndsTheOpeningWithOneFailure) {
  SilentServer silent;
  auto connection = make(urlFor(silent.port()), true);
  connection->onConnectFailed = [this](const ConnectError& error) { failures.push_back(error); };
  connection->connect();
  // The server has accepted TCP but never speaks, so the transport is still waiting for the TLS
  // handshake when it is closed.
  ASSERT_TRUE(waitUntil([&] { return silent.accepted() == 1; }));
  connection->close();
  EXPECT_TRUE(failures.empty()) << "close() itself calls no callback";
  ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }, 2s));
  // Outlasts the first pause of at most 500 ms, after which a retry would raise the accepted count
  // to 2.
  spinFor(1500ms);

  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(silent.accepted(), 1) << "no further attempt";
  EXPECT_EQ(log.texts().last(), "connect");
  EXPECT_EQ(connected, 0);
}

TEST_F(TransportTest, CertificateDecision) {
  const auto& pki = TestPki::instance();
  struct Case {
    const char* name;
    QSslConfiguration server;
    bool acceptAny;
    std::optional<QSslConfiguration> client;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"self-signed, any accepted", pki.selfSignedServer(), true, std::nullopt, true},
      {"self-signed, verified", pki.selfSignedServer(), false, std::nullopt, false},
      {"CA-signed, CA trusted", pki.caSignedServer(), false, pki.clientTrustingCa(), true},
      {"CA-signed, CA unknown", pki.caSignedServer(), false, std::nullopt, false},
      {"self-signed, verified against the test CA", pki.selfSignedServer(), false, pki.clientTrustingCa(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    connected = 0;
    failures.clear();
    TestDisplay display(c.server);
    auto connection = make(urlFor(display.port()), c.acceptAny, c.client);
    connection->connect();
    // Either outcome ends the wait, so a wrong decision fails at the checks below and not by
    // running into the limit.
    ASSERT_TRUE(waitUntil([&] { return connected == 1 || !failures.empty(); }, 5s));
    spinFor(100ms);
    if (c.connects) {
      EXPECT_EQ(connected, 1);
      EXPECT_TRUE(failures.empty());
    } else {
      EXPECT_EQ(connected, 0);
      ASSERT_EQ(failures.size(), 1u);
      // A certificate that fails verification is not retried, and reads as a
      // failure to reach the peer.
      EXPECT_EQ(failures[0].type, ConnectErrorType::socket);
      EXPECT_EQ(attemptFailureTimes().size(), 1u);
      // The handshake failed before the upgrade request, and with it the token in its URL, was
      // sent.
      EXPECT_TRUE(display.requestUrls.empty());
    }
    connection->close();
  }
}

TEST_F(TransportTest, MalformedFramesAreDroppedAndTheSocketStaysOpen) {
  TestDisplay display(TestPki::instance().selfSignedServer());
  // The count of log lines at the end relies on this: an automatic channel-connected would add one
  // more Received line.
  display.sendChannelConnected = false;
  auto connection = make(urlFor(display.port()), true);
  connection->connect();
  ASSERT_TRUE(waitUntil([&] { return display.hasClient() && connected == 1; }));
  // Covers text that is not JSON, JSON that is not an object (array, string, number) and an object
  // that is cut short. None of these may reach onMessage.
  for (const char* text : {"not json", "[1,2]", "\"text\"", "42", "{\"unterminated\":"}) display.sendRaw(text);
  // Serves as a marker: frames arrive in order, so once this one is delivered the five before it
  // have been handled.
  display.sendRaw(R"({"action":"heartbeat","data":{"ack":0}})");
  ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
  spinFor(100ms);
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["action"], "heartbeat");
  EXPECT_EQ(disconnected, 0);
  EXPECT_TRUE(connection->isOpen());
  // Three lines for the opening (connect, connecting, connected) and six for the frames, five
  // malformed and one valid, make nine.
  EXPECT_EQ(log.lines.size(), 3u + 6u) << "one Received line per frame";
  connection->close();
}

TEST(LogRedaction, MasksTheTokenParameterOnly) {
  EXPECT_EQ(redactUrl("wss://10.0.0.1:5100?clientId=a&displayCode=7E&token=abc"),
            "wss://10.0.0.1:5100?clientId=a&displayCode=7E&token=***");
  // Here the token comes first and holds an escaped "&" (%26); the mask has to run up to the real
  // "&" and leave the parameters after it alone.
  EXPECT_EQ(redactUrl("wss://h/t?token=x%26y&role=client&instanceIndex=5"),
            "wss://h/t?token=***&role=client&instanceIndex=5");
  EXPECT_EQ(redactUrl("wss://h:5100?clientId=a"), "wss://h:5100?clientId=a");
  EXPECT_EQ(redactUrl("wss://h:5100"), "wss://h:5100");
}

TEST(LogRedaction, MasksCredentialValuesInFrames) {
  // The escaped quote in p\"q must not end the value early, or the rest of the secret would stay
  // readable. A number is replaced by a quoted placeholder, null stays as it is, and a string
  // without its closing quote is masked to the end of the text. Spacing around the colon is kept.
  const std::vector<std::pair<QString, QString>> cases = {
      {R"({"data":{"reconnectionToken":"abc","ack":1}})", R"({"data":{"reconnectionToken":"***","ack":1}})"},
      {R"({"iceServers":[{"username":"u","credential":"p\"q","urls":[]},{"credential":"z"}]})",
       R"({"iceServers":[{"username":"u","credential":"***","urls":[]},{"credential":"***"}]})"},
      {R"({"credential" : 12345})", R"({"credential" : "***"})"},
      {R"({"reconnectionToken":null})", R"({"reconnectionToken":null})"},
      {R"({"reconnectionToken":"cut off)", R"({"reconnectionToken":"***")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redactFrameText(in), out) << in.toStdString();
}

}  // namespace
