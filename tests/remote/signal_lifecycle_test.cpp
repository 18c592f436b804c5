// Owners that let go of the signalling client from inside its callbacks or
// request completions, and requests still waiting when it goes. The rules:
// the object may be destroyed from inside any of its callbacks, nothing of it
// runs afterwards, and every request completes exactly once. Each owner keeps
// the events it saw; a callback that reaches it after the destruction shows
// up as an extra event here and as a use-after-free under AddressSanitizer
// (this program also runs in the sanitizer build).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "remote/signal/json_rpc_signal.h"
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
using Events = std::vector<std::string>;

// An upper limit only: the waits return as soon as their condition holds.
constexpr auto kLongWait = 10s;
const SessionDescription kOffer{"v=0", "offer"};

// Lets sockets that were let go be freed (they are deleted on the loop).
void settle() {
  // The loop runs first, so that network events still queued can do their work and ask for
  // deletions. These are then flushed explicitly, because Qt may leave a deferred delete queued
  // when it was requested outside the nested loop that is running.
  spinFor(150ms);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Turns the end of a request into the text used in the expected events: the answer's sdp, else the
// name of the error, else "?".
std::string outcomeText(const RequestOutcome& outcome) {
  if (outcome.answer) return outcome.answer->sdp;
  return outcome.error ? std::string(toString(*outcome.error)) : "?";
}

std::string lastRequestId(const SfuTestServer& server) {
  // Callers first wait until the server has received a message, since back() needs a list that is
  // not empty. A message without an id gives an empty string.
  return OrderedJson::parse(server.received.back().toStdString()).value("id", "");
}

// JsonRPCSignal -----------------------------------------------------------------

enum class Trigger {
  // This one and connectionRefused need no further step in the test: connecting already produces
  // the event in which the owner lets go.
  opened,
  serverOffers,
  serverTrickles,
  serverCloses,
  connectionRefused,
  ownerCloses,
  joinAnswered,
  joinRefusedByServer,
  closedWithTwoRequestsWaiting,
};

struct SignalCase {
  const char* name;
  Trigger trigger;
  // The text of the event in which the signal is destroyed, spelled exactly as record() receives
  // it. The expected list holds the whole history, including that event and anything still allowed
  // after it.
  std::string destroyIn;
  Events expected;
};
// Makes GoogleTest print the case by its name instead of dumping the bytes of the struct.
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalDestroyedInCallback : public ::testing::TestWithParam<SignalCase> {
 protected:
  // Owns the signal and destroys it from within its own callbacks. Everything that must survive
  // that moment, the events and the request outcomes, lives here and not in the signal.
  struct Owner {
    std::unique_ptr<JsonRPCSignal> signal;
    std::string destroyIn;
    Events events;
    std::vector<std::shared_ptr<RequestOutcome>> requests;

    // The event is stored before the signal goes, and no member is touched after the reset: this
    // usually runs with the signal's own code still on the call stack.
    void record(const std::string& event) {
      events.push_back(event);
      if (event == destroyIn) signal.reset();
    }
    void attach() {
      signal->onConnected = [this] { record("connected"); };
      signal->onRemoteOffer = [this](const SessionDescription& offer) { record("offer:" + offer.sdp); };
      signal->onRemoteCandidate = [this](const Trickle& trickle) {
        record("candidate:" + trickle.candidate.candidate.value_or(""));
      };
      signal->onDisconnected = [this](int code, const QString&) { record("disconnected:" + std::to_string(code)); };
    }
    // The outcome is shared between this list and the completion, so the completions can still be
    // counted after the signal has gone.
    void request(const std::string& name, QCoro::Task<SessionDescription> task) {
      auto outcome = std::make_shared<RequestOutcome>();
      requests.push_back(outcome);
      collect(std::move(task), outcome, [this, name, outcome] { record(name + ":" + outcomeText(*outcome)); });
    }
  };

  // Part of the fixture, so it outlives the owner that the test body creates.
  SfuTestServer server;
};

TEST_P(SignalDestroyedInCallback, NothingRunsAfterwardsAndEveryRequestEndsOnce) {
  const SignalCase& c = GetParam();
  Owner owner;
  owner.destroyIn = c.destroyIn;
  // The refused case dials a port on which nobody listens; every other case uses the test server.
  const QString url = c.trigger == Trigger::connectionRefused ? QStringLiteral("ws://127.0.0.1:%1/").arg(unusedPort())
                                                              : server.url(QStringLiteral("/ws"));
  owner.signal = std::make_unique<JsonRPCSignal>(url);
  owner.attach();
  owner.signal->connect();
  // The first event is "connected", or "disconnected:500" in the refused case.
  ASSERT_TRUE(waitUntil([&] { return !owner.events.empty(); }, kLongWait));

  // Skipped when the first event has already destroyed the signal, as in the opened and refused
  // cases.
  if (owner.signal && owner.events.back() == "connected") {
    // The client may learn of the connection before the server side has taken it up, and the
    // server cannot send until it has.
    ASSERT_TRUE(waitUntil([&] { return server.hasClient(); }));
    // Frames are sent back to back, so that the ones after the destroying
    // callback are likely already read in the same batch.
    switch (c.trigger) {
      case Trigger::serverOffers:
        server.send(QStringLiteral(R"({"method":"offer","params":{"sdp":"1","type":"offer"}})"));
        server.send(QStringLiteral(R"({"method":"offer","params":{"sdp":"2","type":"offer"}})"));
        break;
      case Trigger::serverTrickles:
        server.send(QStringLiteral(R"({"method":"trickle","params":{"target":0,"candidate":{"candidate":"1"}}})"));
        server.send(QStringLiteral(R"({"method":"trickle","params":{"target":0,"candidate":{"candidate":"2"}}})"));
        break;
      case Trigger::serverCloses: server.closeClient(QWebSocketProtocol::CloseCode(4000), QStringLiteral("bye")); break;
      // Closing from the owner's side is reported as well, with code 1000, and the owner lets go
      // inside that report.
      case Trigger::ownerCloses: owner.signal->close(); break;
      case Trigger::joinAnswered:
      case Trigger::joinRefusedByServer: {
        owner.request("join", owner.signal->join("room", "user", kOffer));
        // The reply has to repeat the id that the client chose, so the request must have arrived
        // before its id can be read.
        ASSERT_TRUE(waitUntil([&] { return server.received.size() == 1; }));
        const std::string id = lastRequestId(server);
        if (c.trigger == Trigger::joinAnswered)
          server.send(QString::fromStdString(R"({"id":")" + id + R"(","result":{"sdp":"answer","type":"answer"}})"));
        else
          server.send(QString::fromStdString(R"({"id":")" + id + R"(","error":{"code":1,"message":"no"}})"));
        // Sent right behind the reply. The owner lets go when the join completes, so this offer
        // must never show up as an event.
        server.send(QStringLiteral(R"({"method":"offer","params":{"sdp":"behind","type":"offer"}})"));
        break;
      }
      // Both requests have to be waiting when the socket closes. They fail in the order in which
      // they were made: the join's failure destroys the signal, and the offer must still get its
      // own.
      case Trigger::closedWithTwoRequestsWaiting:
        owner.request("join", owner.signal->join("room", "user", kOffer));
        owner.request("offer", owner.signal->offer(kOffer));
        ASSERT_TRUE(waitUntil([&] { return server.received.size() == 2; }));
        server.closeClient(QWebSocketProtocol::CloseCodeGoingAway, QString());
        break;
      case Trigger::opened:
      case Trigger::connectionRefused: break;
    }
  }
  // Every case must reach its destroying event; otherwise the comparison below would only describe
  // a signal that is still alive.
  ASSERT_TRUE(waitUntil([&] { return !owner.signal; }, kLongWait)) << "never destroyed";
  // Whatever was still on its way must not reach the owner.
  server.send(QStringLiteral(R"({"method":"offer","params":{"sdp":"late","type":"offer"}})"));
  settle();
  // Compares the complete history, so an extra event, a missing one or a changed order all fail.
  EXPECT_EQ(owner.events, c.expected);
  for (const auto& request : owner.requests) EXPECT_EQ(request->completions, 1);
}

// The last argument makes each name part of the test's name, so the names may hold only letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignalDestroyedInCallback,
    ::testing::Values(
        SignalCase{"InConnected", Trigger::opened, "connected", {"connected"}},
        SignalCase{"InRemoteOffer", Trigger::serverOffers, "offer:1", {"connected", "offer:1"}},
        SignalCase{"InRemoteCandidate", Trigger::serverTrickles, "candidate:1", {"connected", "candidate:1"}},
        SignalCase{"InDisconnectedFromServerClose", Trigger::serverCloses, "disconnected:4000",
                   {"connected", "disconnected:4000"}},
        SignalCase{"InDisconnectedFromFailedOpening", Trigger::connectionRefused, "disconnected:500",
                   {"disconnected:500"}},
        SignalCase{"InDisconnectedAfterOwnClose", Trigger::ownerCloses, "disconnected:1000",
                   {"connected", "disconnected:1000"}},
        SignalCase{"InJoinCompletion", Trigger::joinAnswered, "join:answer", {"connected", "join:answer"}},
        SignalCase{"InJoinFailureFromErrorObject", Trigger::joinRefusedByServer, "join:serverError",
                   {"connected", "join:serverError"}},
        // The second request still fails (once) after the owner let go in
        // the first one's failure; the disconnect is not reported any more.
        SignalCase{"InFirstOfTwoFailuresFromServerClose", Trigger::closedWithTwoRequestsWaiting, "join:closed",
                   {"connected", "join:closed", "offer:closed"}}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST(SignalDestroyed, WaitingRequestsFailOnceWithClosedAfterTheDestructorReturns) {
  SfuTestServer server;
  auto signal = std::make_unique<JsonRPCSignal>(server.url(QStringLiteral("/ws")));
  SignalEvents events;
  events.attach(*signal);
  signal->connect();
  ASSERT_TRUE(waitUntil([&] { return events.connected == 1; }, kLongWait));
  auto join = std::make_shared<RequestOutcome>();
  auto offer = std::make_shared<RequestOutcome>();
  // The tasks start running when they are called, so both requests are already waiting when the
  // signal is destroyed.
  QCoro::Task<SessionDescription> joinTask = signal->join("room", "user", kOffer);
  QCoro::Task<SessionDescription> offerTask = signal->offer(kOffer);
  collect(std::move(joinTask), join);
  collect(std::move(offerTask), offer);
  signal.reset();
  // The destructor only arranges the failures. They are delivered from the event loop, so no
  // completion runs while the signal is being taken apart.
  EXPECT_FALSE(join->done());
  ASSERT_TRUE(waitUntil([&] { return join->done() && offer->done(); }));
  settle();
  EXPECT_EQ(join->completions, 1);
  EXPECT_EQ(join->error, SignalErrorType::closed);
  EXPECT_EQ(offer->completions, 1);
  EXPECT_EQ(offer->error, SignalErrorType::closed);
  // Destroying the signal is not a disconnect: the requests are told, the callbacks are not.
  EXPECT_TRUE(events.disconnects.empty());
}

TEST(SignalDestroyed, WhileConnectingCallsNothingAndDropsTheAttempt) {
  // This server accepts the TCP connection but does not answer the TLS handshake, which holds the
  // client in the middle of connecting.
  SilentServer silent;
  auto signal = std::make_unique<JsonRPCSignal>(QStringLiteral("wss://127.0.0.1:%1/ws").arg(silent.port()));
  SignalEvents events;
  events.attach(*signal);
  signal->connect();
  // Makes sure that there is a real attempt to drop; before this point the destruction might come
  // before the connection.
  ASSERT_TRUE(waitUntil([&] { return silent.accepted() == 1; }));
  signal.reset();
  // Waits past the connect timeout, so that a timer which outlived the signal would have fired and
  // been seen.
  spinFor(SimpleWebSocket::kConnectTimeout + 500ms);
  EXPECT_EQ(events.connected, 0);
  EXPECT_TRUE(events.disconnects.empty());
  // The server sees its one connection closed, which shows that the attempt was given up and not
  // merely forgotten.
  EXPECT_EQ(silent.closedByPeer(), 1);
}

// A request whose task is dropped unawaited still ends: the awaiting frame is
// freed when the answer comes (a leak otherwise, which LeakSanitizer reports).
TEST(SignalDestroyed, UnawaitedRequestTasksEndWithTheirSignal) {
  SfuTestServer server;
  auto signal = std::make_unique<JsonRPCSignal>(server.url(QStringLiteral("/ws")));
  SignalEvents events;
  events.attach(*signal);
  signal->connect();
  ASSERT_TRUE(waitUntil([&] { return events.connected == 1; }, kLongWait));
  {
    // The request has been started by the time the task object is dropped at the end of this
    // scope, so it stays pending with nobody waiting for it.
    QCoro::Task<SessionDescription> dropped = signal->join("room", "user", kOffer);
  }
  EXPECT_EQ(signal->pendingRequests(), 1u);
  // Ends the pending request; settle() then gives the loop time to resume and free the coroutine
  // frame.
  signal.reset();
  settle();
}

// SimpleWebSocket ----------------------------------------------------------------

enum class SocketCallback { open, message, closeFromServer, closeFromFailure };

// The events are the whole expected history, with the one in which the socket is destroyed at the
// end.
struct SocketCase {
  const char* name;
  SocketCallback destroyIn;
  Events expected;
};
void PrintTo(const SocketCase& c, std::ostream* out) { *out << c.name; }

class SocketDestroyedInCallback : public ::testing::TestWithParam<SocketCase> {};

TEST_P(SocketDestroyedInCallback, NothingRunsAfterwards) {
  const SocketCase& c = GetParam();
  SfuTestServer server;
  // Declared after the server, so the socket is gone before the server is.
  struct Owner {
    std::unique_ptr<SimpleWebSocket> socket;
    Events events;
  } owner;
  const bool failing = c.destroyIn == SocketCallback::closeFromFailure;
  owner.socket = std::make_unique<SimpleWebSocket>(
      failing ? QStringLiteral("ws://127.0.0.1:%1/").arg(unusedPort()) : server.url(QStringLiteral("/")));
  // The reset comes last in each of these callbacks, because it may destroy the very lambda that
  // is running.
  owner.socket->onOpen = [&] {
    owner.events.push_back("open");
    if (c.destroyIn == SocketCallback::open) owner.socket.reset();
  };
  owner.socket->onMessage = [&](const WebSocketPayload& payload) {
    // Only text is sent in this test; std::get would throw for a binary payload.
    owner.events.push_back("message:" + std::get<QString>(payload).toStdString());
    if (c.destroyIn == SocketCallback::message) owner.socket.reset();
  };
  // Lets go in every case, so a socket that closes unexpectedly ends the wait below and shows up
  // as a wrong event list.
  owner.socket->onClose = [&](int code, const QString&) {
    owner.events.push_back("close:" + std::to_string(code));
    owner.socket.reset();
  };
  owner.socket->connect();
  ASSERT_TRUE(waitUntil([&] { return !owner.events.empty(); }, kLongWait));
  // Already empty when the socket was destroyed in onOpen or after the refused opening.
  if (owner.socket) {
    ASSERT_TRUE(waitUntil([&] { return server.hasClient(); }));
    // Both messages are sent without waiting in between. In the message case the first one
    // destroys the socket, and the second must not be delivered.
    server.send(QStringLiteral("1"));
    server.send(QStringLiteral("2"));
    // The close follows the two messages, so here they are both expected before "close:1000".
    if (c.destroyIn == SocketCallback::closeFromServer)
      server.closeClient(QWebSocketProtocol::CloseCodeNormal, QString());
  }
  ASSERT_TRUE(waitUntil([&] { return !owner.socket; }, kLongWait)) << "never destroyed";
  server.send(QStringLiteral("late"));
  settle();
  EXPECT_EQ(owner.events, c.expected);
}

// The failed opening reports only its close, with code 500 and no "open" before it. The other
// three start with "open" and differ in how far they get before the socket goes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SocketDestroyedInCallback,
    ::testing::Values(SocketCase{"InOpen", SocketCallback::open, {"open"}},
                      SocketCase{"InMessage", SocketCallback::message, {"open", "message:1"}},
                      SocketCase{"InCloseFromServer", SocketCallback::closeFromServer,
                                 {"open", "message:1", "message:2", "close:1000"}},
                      SocketCase{"InCloseFromFailedOpening", SocketCallback::closeFromFailure, {"close:500"}}),
    [](const ::testing::TestParamInfo<SocketCase>& info) { return std::string(info.param.name); });

}  // namespace
