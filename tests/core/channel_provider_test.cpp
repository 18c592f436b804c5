// The session controller against a scripted display: a real secure WebSocket
// server on 127.0.0.1 that plays the display's side of the channel, a fake
// capture under the real peer connection for sharing, and an SFU signalling
// stand-in for receiving. What the controller shows, sends and records.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <iostream>

#include "core/channel_provider.h"
#include "core/data_display_code.h"
#include "present/support/connector_harness.h"
#include "support/event_loop.h"
#include "support/sfu_test_server.h"
#include "support/temp_home.h"
#include "test_pki.h"
#include "test_servers.h"

using namespace lumora;
using namespace lumora::core;
using channel::ChannelConnectorError;
using channel::ChannelState;
using channel::test::HttpsResponder;
using channel::test::TestDisplay;
using channel::test::TestPki;
using lumora::test::spinFor;
using lumora::test::waitUntil;
using namespace std::chrono_literals;

namespace {

// Every console line (qDebug/qInfo/qWarning) written while it lives.
class ConsoleCapture {
 public:
  // One instance may live at a time, because the handler finds its object through a single static
  // pointer. That pointer is set before the handler is installed, so the first message already has
  // somewhere to go.
  ConsoleCapture() {
    _active = this;
    _previous = qInstallMessageHandler(&ConsoleCapture::handle);
  }
  // The earlier handler goes back in before the pointer is cleared, so no message is routed to
  // this object once it is on its way out.
  ~ConsoleCapture() {
    qInstallMessageHandler(_previous);
    _active = nullptr;
  }
  // Matches the whole line, so a line with extra text before or after does not count.
  // countStartingWith is the looser check for lines whose tail varies.
  int count(const QString& line) const { return static_cast<int>(lines.count(line)); }
  int countStartingWith(const QString& prefix) const {
    int n = 0;
    for (const QString& line : lines) n += line.startsWith(prefix) ? 1 : 0;
    return n;
  }
  QStringList lines;

 private:
  // Static because Qt takes a plain function pointer, which carries no object. The text is stored
  // first and then passed on, so the captured lines still show up in the test's output.
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (_active) _active->lines << text;
    if (_active && _active->_previous) _active->_previous(type, context, text);
  }
  static inline ConsoleCapture* _active = nullptr;
  QtMessageHandler _previous = nullptr;
};

// Builds a refusal or close message as the display words it. reasonFrame("present-rejected", 401)
// gives action "present-rejected" with data.reason.code 401 and a fixed text. The code goes in as
// a bare number, not as a string.
QString reasonFrame(const char* action, int code) {
  return QStringLiteral(R"({"action":"%1","data":{"reason":{"code":%2,"text":"from the display"}}})")
      .arg(QLatin1String(action))
      .arg(code);
}

// The id "0" matters: the sharing test expects touch-back to be offered for this source.
webrtc::CaptureSource wholeScreen() { return {"0", "Screen 1", webrtc::CaptureSourceKind::Screen, {}}; }

// Each test gets a new fixture, so the records below start empty. Tests that loop over cases share
// one fixture and must replace the display and the provider and clear the records themselves.
class ProviderTest : public ::testing::Test {
 protected:
  // The saved-code store is a singleton that outlives a test, so it is pointed at this test's
  // temporary home first. Codes saved by one test therefore do not show up in the next.
  void SetUp() override {
    DataDisplayCode::instance().initialize(home.documents());
    display = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer());
    makeProvider(display->baseUri());
  }

  // The provider goes first, while the display and the records its callbacks write to still exist.
  void TearDown() override {
    provider.reset();
    display.reset();
    // Objects handed to deleteLater are freed by an event loop, and none runs between tests.
    // Sending the deferred deletes here frees them before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Wires the controller to the real channel factories and a real peer connection. What is
  // replaced is the direct address, the tunnel lookup and the capture.
  ChannelProvider::Dependencies dependencies(const QUrl& directBase) {
    ChannelProvider::Dependencies d;
    d.directFactory = channel::makeDirectFactory();
    d.tunnelFactory = channel::makeTunnelFactory({}, TestPki::instance().clientTrustingCa());
    d.directBaseUri = directBase;
    // Captures the fixture, so the lookup settings are read when the provider asks for a tunnel
    // URL. A test may assign them after the provider is built, as long as it does so before
    // startConnect.
    d.fetchTunnelUrl = [this](std::int64_t index) { return channel::fetchChannelTunnelUrl(lookup, index); };
    // The shared pointer is copied here. A test that swaps in another FakeCapture has to build the
    // provider after that, or the provider keeps using the former one.
    d.webrtcEngine.capture = capture;
    d.webrtcEngine.createPeerConnection = [](const nlohmann::json& configuration) {
      return std::make_unique<webrtc::PeerConnection>(configuration);
    };
    return d;
  }

  // The new provider is constructed before the assignment destroys the one it replaces. Tests that
  // rebuild it call provider.reset() first, so two controllers are not alive at once.
  void makeProvider(const QUrl& directBase) {
    // Names under .invalid are reserved and do not resolve. The tunnel lookup in these tests goes
    // through the lookup settings instead.
    provider = std::make_unique<ChannelProvider>(QStringLiteral("https://gateway.invalid/instances"),
                                                 dependencies(directBase));
    provider->makeToast = [this](const QString& text) { toasts << text; };
    provider->closeStackedPages = [this] { ++stackedPagesClosed; };
    // Stores the view and the error as they stand at the moment of the notification, so a test can
    // tell what was already updated when listeners were told. The provider is also the context
    // object, which ends the connection with it.
    QObject::connect(provider.get(), &ChannelProvider::changed, provider.get(),
                     [this] { changes.emplace_back(provider->viewState(), provider->connectError()); });
  }

  // Keeps one entry per notification, even when the view is the same as before. Comparing with a
  // one-element list therefore also proves that there was no second notification.
  std::vector<ViewState> viewChanges() const {
    std::vector<ViewState> views;
    for (const auto& change : changes) views.push_back(change.first);
    return views;
  }

  // Connects as the connect screen does and answers with display-status.
  void connectTo(bool moderated, const QString& code = QStringLiteral("7-E")) {
    // Ends whatever session the provider still has, which lets a test call this helper again on
    // the same provider. The task is kept in a local but not awaited.
    auto ending = provider->presentEnd(false);
    provider->startConnect(code, QStringLiteral("OTP-1"));
    // A failed ASSERT returns from this helper alone, so the calling test carries on with its next
    // line. The display may speak only once the channel is connected, hence the wait before
    // display-status.
    ASSERT_TRUE(
        waitUntil([&] { return provider->channel() && provider->channel()->state() == ChannelState::connected; }));
    display->sendOrdinary(moderated
                              ? R"({"action":"display-status","data":{"name":"Room","status":{"moderator":true}}})"
                              : R"({"action":"display-status","data":{"name":"Room","status":{"moderator":false}}})");
    ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::selectRole; }));
    // Drops the notifications made on the way here. What a test finds in changes afterwards
    // happened after the role screen appeared.
    changes.clear();
  }

  // A new display process on the same address (a display numbers its messages
  // afresh for every client); what the old one received is kept.
  void freshDisplay() {
    // Copied before the display is destroyed, because its list of received frames goes with it.
    // framesOf and channelClosedSent search this copy too, so their results add up over both
    // displays.
    earlierFrames.insert(earlierFrames.end(), display->received.begin(), display->received.end());
    // The port has to be read while the old display lives, and the old display has to be gone
    // before the new one can listen on that port. The provider's base address then stays valid.
    const quint16 port = display->port();
    display.reset();
    display = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer(), port);
  }

  // The raw frames of one action the display received, in order.
  QStringList framesOf(const char* action) const {
    QStringList frames;
    // A plain text search that relies on compact JSON without spaces. The closing quote keeps
    // names apart: looking for "join-display" does not match "join-display-rejected".
    const QString key = QStringLiteral(R"("action":"%1")").arg(QLatin1String(action));
    // The braced list needs one pointer type. earlierFrames is const inside this const method, but
    // the display reached through the unique_ptr is not, so as_const brings the second pointer to
    // the same type.
    for (const std::vector<QString>* list : {&earlierFrames, &std::as_const(display->received)})
      for (const QString& frame : *list)
        if (frame.contains(key)) frames << frame;
    return frames;
  }
  // After freshDisplay this still reports a channel-closed that the previous display received.
  // Loops that need a fresh answer per case replace the display directly instead.
  bool channelClosedSent() const { return !framesOf("channel-closed").isEmpty(); }

  // Runs presentStart as the picker does and waits for it to end.
  void presentFrom(webrtc::CaptureSource source) {
    // The flag and the closure are locals that the coroutine reaches by reference, so they have to
    // outlive it; the wait below sees to that. The source is a by-value parameter, which puts it
    // in the coroutine's own frame.
    bool done = false;
    auto run = [&](webrtc::CaptureSource s) -> QCoro::Task<> {
      co_await provider->presentStart(std::move(s));
      done = true;
    };
    auto running = run(std::move(source));
    ASSERT_TRUE(waitUntil([&] { return done; }, 10s));
  }

  // Declared first and so destroyed last, after the provider and the display.
  test::TempHome home;
  // Settings for the tunnel URL request. They are left at their defaults where the code under test
  // has no instance index.
  channel::TunnelLookupSettings lookup;
  // Shared with the provider, so a test can make it fail, hold requests back or count them while
  // the provider uses it.
  std::shared_ptr<present::test::FakeCapture> capture = std::make_shared<present::test::FakeCapture>();
  std::unique_ptr<TestDisplay> display;
  std::vector<QString> earlierFrames;
  std::unique_ptr<ChannelProvider> provider;
  // One pair per changed notification, in order: the view shown at that moment and the connect
  // error, if there was one.
  std::vector<std::pair<ViewState, std::optional<ChannelConnectError>>> changes;
  QStringList toasts;
  int stackedPagesClosed = 0;
};

// The table is written out by hand, so a new connector error is covered once it has a row here.
// rateLimitExceeded keeps its name in this mapping, while the display's own close code 8 reaches
// the user as unknownError in the next test.
TEST(ChannelProviderMapping, EveryConnectorErrorHasItsConnectError) {
  const std::vector<std::pair<ChannelConnectorError, ChannelConnectError>> table = {
      {ChannelConnectorError::instanceNotFound, ChannelConnectError::instanceNotFound},
      {ChannelConnectorError::authenticationError, ChannelConnectError::invalidOtp},
      {ChannelConnectorError::networkError, ChannelConnectError::networkError},
      {ChannelConnectorError::invalidDisplayCode, ChannelConnectError::invalidDisplayCode},
      {ChannelConnectorError::rateLimitExceeded, ChannelConnectError::rateLimitExceeded},
      {ChannelConnectorError::unknownError, ChannelConnectError::unknownError},
  };
  for (const auto& [from, to] : table) EXPECT_EQ(toConnectError(from), to) << channel::toString(from);
}

// Connects that fail against real servers: one log line, one notification
// carrying the error, and the view never leaves idle.
TEST_F(ProviderTest, FailedConnectsReportOneMappedErrorAndStayIdle) {
  // How the direct way to the display fails: nobody listens, the display closes the channel with a
  // numbered reason before it is connected, or the server turns the WebSocket upgrade down.
  enum class Direct { refused, closesWith3, closesWith7, closesWith8, refusesUpgrade };
  enum class Gateway { none, unreachable, answers404 };
  struct Case {
    const char* name;
    // The code decides which ways are tried. "7-E" leads to the display directly, while
    // "E7U-RI2-V7" carries an instance index, so the gateway is asked for a tunnel as well.
    const char* code;
    Direct direct;
    Gateway gateway;
    ChannelConnectError expected;
    const char* logged;  // the connector error's name
  };
  // With two ways the more telling error wins. A refused direct connection plus a 404 from the
  // gateway gives instanceNotFound, but with an unreachable gateway the result stays networkError.
  const std::vector<Case> cases = {
      {"refused, direct only", "7-E", Direct::refused, Gateway::none, ChannelConnectError::networkError,
       "networkError"},
      {"refused, gateway unreachable", "E7U-RI2-V7", Direct::refused, Gateway::unreachable,
       ChannelConnectError::networkError, "networkError"},
      {"refused, gateway 404", "E7U-RI2-V7", Direct::refused, Gateway::answers404,
       ChannelConnectError::instanceNotFound, "instanceNotFound"},
      {"display refuses the upgrade", "7-E", Direct::refusesUpgrade, Gateway::none,
       ChannelConnectError::instanceNotFound, "instanceNotFound"},
      {"wrong password", "7-E", Direct::closesWith3, Gateway::none, ChannelConnectError::invalidOtp,
       "authenticationError"},
      {"code refused by the display", "7-E", Direct::closesWith7, Gateway::none,
       ChannelConnectError::invalidDisplayCode, "invalidDisplayCode"},
      {"rate limited by the display", "7-E", Direct::closesWith8, Gateway::none, ChannelConnectError::unknownError,
       "unknownError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestDisplay> closing;
    // Answers the WebSocket upgrade with an ordinary 404, so TCP and TLS succeed and the failure
    // comes from the HTTP layer. That is why instanceNotFound is expected and not networkError.
    HttpsResponder refusing(TestPki::instance().selfSignedServer(), [](const QByteArray&) {
      return HttpsResponder::Response{404, "{}"};
    });
    // Its certificate comes from the test authority, which the lookup settings below are made to
    // trust. The lookup thus gets as far as reading the 404.
    HttpsResponder gateway(TestPki::instance().caSignedServer(), [](const QByteArray&) {
      return HttpsResponder::Response{404, "{}"};
    });
    // The default is a port nobody listens on, which refuses the connection at once. The other
    // cases overwrite it.
    QUrl base = QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(channel::test::unusedPort()));
    if (c.direct == Direct::refusesUpgrade) base = QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(refusing.port()));
    if (c.direct == Direct::closesWith3 || c.direct == Direct::closesWith7 || c.direct == Direct::closesWith8) {
      closing = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer());
      // The display holds back its channel-connected message and sends the close frame in its
      // place, so the channel ends while it is still opening.
      closing->sendChannelConnected = false;
      const int code = c.direct == Direct::closesWith3 ? 3 : c.direct == Direct::closesWith7 ? 7 : 8;
      closing->framesBeforeChannelConnected = {reasonFrame("channel-closed", code)};
      base = closing->baseUri();
    }
    // Every case gets a gateway that answers, even those that must not use it. The request count
    // at the end then shows whether it was asked.
    lookup = {gateway.url(QStringLiteral("/v1/instances")), TestPki::instance().clientTrustingCa()};
    if (c.gateway == Gateway::unreachable)
      lookup.apiGateway = QStringLiteral("https://127.0.0.1:%1/instances").arg(channel::test::unusedPort());
    // Order matters: the old provider goes before the record is cleared, so nothing it reports
    // while being destroyed lands in this case's record.
    provider.reset();
    changes.clear();
    makeProvider(base);

    ConsoleCapture console;
    provider->startConnect(QString::fromLatin1(c.code), QStringLiteral("OTP-1"));
    // The client id is there as soon as startConnect returns, before any outcome is known.
    EXPECT_EQ(provider->clientId().size(), 36);
    ASSERT_TRUE(waitUntil([&] { return !changes.empty(); }, 15s));
    // The wait above ends at the first notification. These extra milliseconds give a second
    // notification or log line the time to appear, which the counts below would catch.
    spinFor(300ms);

    ASSERT_EQ(changes.size(), 1u) << "one notification, by setChannelConnectError";
    EXPECT_EQ(changes[0].first, ViewState::idle);
    EXPECT_EQ(changes[0].second, c.expected);
    EXPECT_EQ(provider->viewState(), ViewState::idle);
    EXPECT_EQ(provider->connectError(), c.expected);
    EXPECT_EQ(provider->channel(), nullptr);
    // The exact line must appear once, and the prefix count that follows must be one as well.
    // Together they rule out a second failure line that carries another error name.
    EXPECT_EQ(console.count(QStringLiteral("Failed to open channel ChannelConnectorError.") + c.logged), 1)
        << console.lines.join('\n').toStdString();
    EXPECT_EQ(console.countStartingWith(QStringLiteral("Failed to open channel")), 1);
    // One request where the gateway answers 404 and none elsewhere. A code without an instance
    // index does not ask for a tunnel, and in the unreachable case the lookup is sent to a dead
    // port.
    EXPECT_EQ(gateway.requests.size(), c.gateway == Gateway::answers404 ? 1u : 0u);
    // Pages are closed when a session ends, and a connect that failed had no session yet.
    EXPECT_EQ(stackedPagesClosed, 0);
  }
}

TEST_F(ProviderTest, ACodeThatDoesNotDecodeIsAnInvalidCodeWithoutAConnector) {
  ConsoleCapture console;
  provider->startConnect(QStringLiteral("7E!"), QStringLiteral("OTP-1"));
  // Checked without waiting: a code that cannot be decoded is reported from within startConnect
  // itself.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].second, ChannelConnectError::invalidDisplayCode);
  EXPECT_EQ(provider->connector(), nullptr);
  EXPECT_FALSE(provider->displayCode());
  EXPECT_EQ(console.countStartingWith(QStringLiteral("Failed to open channel")), 1);
  // Leaves time for a connection that should not exist. An empty list of request URLs afterwards
  // shows that nothing was sent to the display.
  spinFor(200ms);
  EXPECT_TRUE(display->requestUrls.empty());
}

// A display that accepts TCP and never answers: the loop keeps turning and the
// connect ends in the channel layer's network error. With an instance index the
// outcome also waits for the tunnel way; here its gateway never answers either.
TEST_F(ProviderTest, ADisplayThatNeverAnswersEndsInANetworkErrorWithoutBlocking) {
  struct Case {
    const char* name;
    const char* code;
  };
  // The second code has an instance index, so its connect has two ways that both hang. The first
  // has the direct way alone.
  for (const Case& c : {Case{"direct only", "7-E"}, Case{"direct and a silent gateway", "E7U-RI2-V7"}}) {
    SCOPED_TRACE(c.name);
    channel::test::SilentServer silent;
    channel::test::SilentServer silentGateway;
    lookup = {QStringLiteral("https://127.0.0.1:%1/instances").arg(silentGateway.port()),
              TestPki::instance().clientTrustingCa()};
    provider.reset();
    changes.clear();
    makeProvider(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(silent.port())));
    // Counts timer ticks up to the moment an error is set, which shows whether the event loop kept
    // running during the connect. It is declared before the timer, so it outlives the callback
    // that refers to it.
    int ticksWhileConnecting = 0;
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      if (!provider->connectError()) ++ticksWhileConnecting;
    });
    ticker.start();

    ConsoleCapture console;
    QElapsedTimer clock;
    clock.start();
    provider->startConnect(QString::fromLatin1(c.code), QStringLiteral("OTP-1"));
    EXPECT_FALSE(provider->connectError()) << "startConnect returns before any outcome";
    // The limit is generous because the outcome comes from the channel layer's own timeouts, which
    // this test measures but does not fix.
    ASSERT_TRUE(waitUntil([&] { return provider->connectError().has_value(); }, 30s));
    const qint64 elapsed = clock.elapsed();
    std::cout << "[ measured ] " << c.name << ": no answer -> connect error after " << elapsed << " ms, "
              << silent.accepted() << " TCP connections to the display\n";
    // The case name is part of the key because a repeated key would overwrite the value of the
    // first case.
    RecordProperty(std::string("connect_error_after_ms ") + c.name, static_cast<int>(elapsed));

    EXPECT_EQ(provider->connectError(), ChannelConnectError::networkError);
    EXPECT_EQ(viewChanges(), std::vector<ViewState>{ViewState::idle});
    EXPECT_EQ(console.count(QStringLiteral("Failed to open channel ChannelConnectorError.networkError")), 1);
    // The same number holds for both codes, so waiting for the tunnel adds no further connections
    // to the display.
    EXPECT_EQ(silent.accepted(), 3) << "three attempts";
    // The loop ran all along: a 50 ms timer fired many times before the outcome.
    EXPECT_GE(ticksWhileConnecting, 20);
  }
}

// Both passes use one provider and one code store. The second pass therefore also shows that
// moderator is updated by a later display-status.
TEST_F(ProviderTest, DisplayStatusRecordsModeratorSavesTheTypedCodeAndShowsTheRoles) {
  for (const bool moderated : {false, true}) {
    SCOPED_TRACE(moderated ? "moderated" : "not moderated");
    const QString code = moderated ? QStringLiteral("000-7E") : QStringLiteral("7-E");
    // True on the second pass only, when the first session is still open. Its channel-closed has
    // to reach the old display before freshDisplay destroys that display.
    if (provider->channel()) {
      auto ending = provider->presentEnd(false);
      ASSERT_TRUE(waitUntil([&] { return channelClosedSent(); }));
      freshDisplay();
    }
    provider->startConnect(code, QStringLiteral("OTP-1"));
    ASSERT_TRUE(
        waitUntil([&] { return provider->channel() && provider->channel()->state() == ChannelState::connected; }));
    // The list is cleared right after this, so setting the error leaves no trace in it. If the
    // later reset of the error notified as well, the list would hold two entries and the
    // comparison below would fail.
    provider->setChannelConnectError(ChannelConnectError::unknownError);  // left from an earlier attempt
    changes.clear();
    display->sendOrdinary(moderated ? R"({"action":"display-status","data":{"status":{"moderator":true}}})"
                                    : R"({"action":"display-status","data":{"status":{"moderator":false}}})");
    ASSERT_TRUE(waitUntil([&] { return !changes.empty(); }));
    // Gives a second notification time to show up before the list is compared with exactly one
    // view.
    spinFor(100ms);
    EXPECT_EQ(viewChanges(), std::vector<ViewState>{ViewState::selectRole});
    EXPECT_EQ(changes[0].second, std::nullopt) << "the old error was reset (silently) before the view changed";
    EXPECT_EQ(provider->moderator(), moderated);
    EXPECT_TRUE(DataDisplayCode::instance().load().contains(code)) << "typed code, dashes kept";
    EXPECT_TRUE(framesOf("join-display").isEmpty()) << "the display speaks first; nothing is sent";
  }
  // The two typed forms are kept as separate entries in the order they were used; neither replaces
  // the other.
  EXPECT_EQ(DataDisplayCode::instance().load(), (QStringList{"7-E", "000-7E"}));
  EXPECT_TRUE(QFile::exists(QDir(home.documents()).filePath("display_code_db")));
}

// Messages the controller cannot use: an error line, no state change.
TEST_F(ProviderTest, IncompleteMessagesChangeNothing) {
  // The setup gives each bad message something to damage: moderator is true, a remote screen
  // request is waiting for its room, and the name page is showing. Starting from defaults, a wrong
  // reset would go unnoticed.
  connectTo(true);
  provider->setJoinIntent(JoinIntentType::remoteScreen);
  provider->presentModeratorNamePage();
  provider->setSenderName(QStringLiteral("Bob"));
  // A listening server, so that a room address used in spite of the missing roomId would show up
  // as a connection.
  remote::test::SfuTestServer sfu;
  changes.clear();
  // An allow-present that has no sessionId must not replace this value, so it is compared again at
  // the end.
  const std::string sessionBefore = provider->sessionId();
  struct Case {
    const char* name;
    std::string frame;
    const char* action;
  };
  const std::string url = sfu.url(QStringLiteral("/ws")).toStdString();
  const std::vector<Case> cases = {
      {"display-status without moderator", R"({"action":"display-status","data":{"status":{}}})", "display-status"},
      {"display-status without status", R"({"action":"display-status","data":{"name":"Room"}})", "display-status"},
      {"allow-present without sessionId", R"({"action":"allow-present","data":{}})", "allow-present"},
      {"remote-screen-info without roomId",
       R"({"action":"remote-screen-info","data":{"ionSfuRoom":{"url":")" + url + R"("}}})", "remote-screen-info"},
      {"remote-screen-info without url", R"({"action":"remote-screen-info","data":{"ionSfuRoom":{"roomId":"r"}}})",
       "remote-screen-info"},
      {"remote-screen-info without ionSfuRoom", R"({"action":"remote-screen-info","data":{}})", "remote-screen-info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture per case, so the wait below is met by this message's line and not by one from
    // the case before.
    ConsoleCapture console;
    display->sendOrdinary(c.frame);
    ASSERT_TRUE(waitUntil([&] { return console.countStartingWith(QStringLiteral("Handling ")) > 0; }));
    EXPECT_TRUE(console.lines.filter(QStringLiteral("Handling ")).first().contains(QLatin1String(c.action)));
  }
  spinFor(300ms);
  // Checked once after all the messages, so a late effect of any of them is caught here too.
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(provider->viewState(), ViewState::moderatorName);
  EXPECT_TRUE(provider->moderator()) << "the last complete display-status";
  EXPECT_EQ(provider->sessionId(), sessionBefore);
  EXPECT_TRUE(framesOf("start-present").isEmpty());
  EXPECT_EQ(sfu.connections, 0);
  EXPECT_FALSE(channelClosedSent());
}

TEST_F(ProviderTest, SharingOnADisplayWithoutModeratorSendsJoinThenStartWithoutAViewChange) {
  connectTo(false);
  provider->setJoinIntent(JoinIntentType::present);
  // Sends both messages in one go. The display is not moderated, so start-present does not wait
  // for permission.
  provider->beginBasicMode();
  ASSERT_TRUE(waitUntil([&] { return framesOf("start-present").size() == 1; }));
  const QString clientId = provider->clientId();
  const QString sessionId = QString::fromStdString(provider->sessionId());
  // Only numbered messages are compared. Other traffic, such as channel-closed, has no seq and is
  // left out of the list.
  QStringList ordinary;
  for (const QString& frame : display->received)
    if (frame.contains(QLatin1String("\"seq\""))) ordinary << frame;
  // Compared as raw text, so key order and explicit nulls are checked too. The numbers run from 0,
  // and the name is null because none was typed in this flow.
  EXPECT_EQ(ordinary,
            (QStringList{
                QStringLiteral(R"({"action":"join-display","seq":0,"data":{"clientId":"%1","name":null,)"
                               R"("version":null,"platform":null,"intent":"present"}})")
                    .arg(clientId),
                QStringLiteral(R"({"action":"start-present","seq":1,"data":{"sessionId":"%1"}})").arg(sessionId),
            }));
  spinFor(100ms);
  EXPECT_TRUE(changes.empty());

  // The two entries differ on purpose: the first has no credentials, and the second lists its urls
  // after them. Both have to be read, in the order sent.
  display->sendOrdinary(
      R"({"action":"present-accepted","data":{"sessionId":"x","iceServers":[{"urls":["stun:127.0.0.1:3478"]},)"
      R"({"username":"u","credential":"c","urls":["turn:127.0.0.1:3479"]}]}})");
  ASSERT_TRUE(waitUntil([&] { return !changes.empty(); }));
  EXPECT_EQ(viewChanges(), std::vector<ViewState>{ViewState::selectScreen});
  ASSERT_TRUE(provider->iceServers());
  ASSERT_EQ(provider->iceServers()->size(), 2u);
  EXPECT_EQ((*provider->iceServers())[0].urls, std::vector<std::string>{"stun:127.0.0.1:3478"});
  EXPECT_EQ((*provider->iceServers())[1].username, "u");
  EXPECT_EQ((*provider->iceServers())[1].credential, "c");

  presentFrom(wholeScreen());
  // A display without moderator leads to presentStart. The moderated flow below reaches
  // moderatorStart from the same call.
  EXPECT_EQ(viewChanges(), (std::vector<ViewState>{ViewState::selectScreen, ViewState::presentStart}));
  EXPECT_TRUE(provider->showTouchBack()) << "screen \"0\" offers touch-back";
  provider->setTouchBack(true);
  EXPECT_TRUE(provider->webRTCConnector()->touchBackEnabled);

  // The basic presenting screen's stop.
  provider->presentStop();
  // Called after presentStop, as the screen does. The stop has already sent its stop-present, so
  // ending must not add another, which the count of one below confirms.
  auto ending = provider->presentEnd();
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::idle && channelClosedSent(); }));
  ASSERT_EQ(framesOf("stop-present").size(), 1);
  // Only data is compared, after parsing, so the check does not depend on the running seq number.
  EXPECT_EQ(channel::Json::parse(framesOf("stop-present")[0].toStdString())["data"].dump(),
            QStringLiteral(R"({"sessionId":"%1"})").arg(sessionId).toStdString());
  EXPECT_EQ(framesOf("channel-closed"),
            QStringList{QStringLiteral(R"({"action":"channel-closed","data":{"reason":{"code":0,"text":null}}})")});
  // In that order, and the channel-closed last of all.
  EXPECT_EQ(display->received.back(), framesOf("channel-closed")[0]);
  // Searches for the first occurrence of each frame, so a smaller position means it reached the
  // display earlier.
  EXPECT_LT(std::find(display->received.begin(), display->received.end(), framesOf("stop-present")[0]),
            std::find(display->received.begin(), display->received.end(), framesOf("channel-closed")[0]));
  EXPECT_EQ(provider->webRTCConnector(), nullptr);
  EXPECT_EQ(provider->channel(), nullptr);
  EXPECT_EQ(stackedPagesClosed, 1);
}

// The moderated flow from the name to the end, then a second connect of the
// same run: the moderator's session id stays in every present message.
TEST_F(ProviderTest, TheModeratorsSessionIdIsUsedByEveryLaterPresentMessageAlsoInALaterConnect) {
  connectTo(true);
  const QString firstClientId = provider->clientId();
  provider->setJoinIntent(JoinIntentType::present);
  provider->presentModeratorNamePage();
  provider->setSenderName(QStringLiteral("Ann"));
  EXPECT_EQ(viewChanges(), (std::vector<ViewState>{ViewState::moderatorName, ViewState::moderatorWait}));
  ASSERT_TRUE(waitUntil([&] { return framesOf("join-display").size() == 1; }));
  EXPECT_EQ(framesOf("join-display")[0],
            QStringLiteral(R"({"action":"join-display","seq":0,"data":{"clientId":"%1","name":"Ann",)"
                           R"("version":null,"platform":null,"intent":"present"}})")
                .arg(firstClientId));
  EXPECT_TRUE(framesOf("start-present").isEmpty()) << "the moderator's allow-present is waited for";

  std::vector<SessionEvent> events;
  provider->onSessionEvent = [&](SessionEvent event) { events.push_back(event); };
  display->sendOrdinary(R"({"action":"allow-present","data":{"sessionId":"S-moderator"}})");
  ASSERT_TRUE(waitUntil([&] { return framesOf("start-present").size() == 1; }));
  EXPECT_EQ(events, std::vector<SessionEvent>{SessionEvent::moderatorAllowed});
  EXPECT_EQ(framesOf("start-present")[0], R"({"action":"start-present","seq":1,"data":{"sessionId":"S-moderator"}})");
  EXPECT_EQ(provider->sessionId(), "S-moderator");

  display->sendOrdinary(R"({"action":"present-accepted","data":{"sessionId":"S-moderator"}})");
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::selectScreen; }));
  presentFrom(wholeScreen());
  EXPECT_EQ(provider->viewState(), ViewState::moderatorStart);

  // The offer goes out as present-signal with the session id...
  ASSERT_TRUE(waitUntil([&] { return !framesOf("present-signal").isEmpty(); }, 10s));
  const channel::Json offerFrame = channel::Json::parse(framesOf("present-signal")[0].toStdString());
  EXPECT_EQ(offerFrame["data"]["sessionId"], "S-moderator");
  EXPECT_EQ(offerFrame["data"]["type"], "offer");
  // ...and the display's answer, as present-signal, reaches the connector.
  webrtc::PeerConnection answering(nlohmann::json{{"sdpSemantics", "unified-plan"}});
  std::optional<webrtc::VoidResult> applied;
  answering.setRemoteDescription({offerFrame["data"]["sdp"].get<std::string>(), "offer"},
                                 [&](webrtc::VoidResult r) { applied = r; });
  ASSERT_TRUE(waitUntil([&] { return applied.has_value(); }, 10s));
  std::optional<webrtc::Result<webrtc::SessionDescription>> answer;
  answering.createAnswer([&](auto r) { answer = r; });
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10s));
  ASSERT_TRUE(answer->ok());
  channel::Json answerFrame = {
      {"action", "present-signal"},
      {"data", {{"sessionId", "S-moderator"}, {"type", "answer"}, {"sdp", answer->value->sdp}}}};
  display->sendOrdinary(answerFrame.dump());
  ASSERT_TRUE(waitUntil(
      [&] {
        auto* connector = provider->webRTCConnector();
        return connector && connector->peerConnection() && connector->peerConnection()->remoteDescription();
      },
      10s));
  EXPECT_EQ(provider->webRTCConnector()->peerConnection()->remoteDescription()->sdp, answer->value->sdp);

  // change-present-quality reaches the connector with its whole envelope.
  display->sendOrdinary(
      R"({"action":"change-present-quality","data":{"sessionId":"S-moderator","constraints":{"frameRate":15,"height":720}}})");
  ASSERT_TRUE(waitUntil([&] { return provider->webRTCConnector()->captureHeight() == 720; }, 10s));
  EXPECT_EQ(provider->webRTCConnector()->captureWidth(), 1280);
  EXPECT_DOUBLE_EQ(provider->webRTCConnector()->frameRate(), 15);
  EXPECT_EQ(capture->asked.size(), 2u);

  provider->presentPause();
  provider->presentResume();
  // The display's stop-present on a moderated display: stop, then wait again.
  changes.clear();
  display->sendOrdinary(R"({"action":"stop-present","data":{"sessionId":"S-moderator"}})");
  ASSERT_TRUE(waitUntil([&] { return !framesOf("stop-present").isEmpty(); }));
  EXPECT_EQ(viewChanges(), std::vector<ViewState>{ViewState::moderatorWait});
  ASSERT_NE(provider->webRTCConnector(), nullptr) << "kept until presentEnd";
  EXPECT_TRUE(waitUntil([&] { return provider->webRTCConnector()->peerConnection() == nullptr; })) << "but hung up";
  EXPECT_FALSE(channelClosedSent());

  // The waiting screen's exit, then a new connect in the same run.
  auto ending = provider->presentEnd();
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::idle && channelClosedSent(); }));
  EXPECT_EQ(events, (std::vector<SessionEvent>{SessionEvent::moderatorAllowed, SessionEvent::displayStoppedPresenting}))
      << "the user's own exit is no news";
  provider->onSessionEvent = nullptr;
  freshDisplay();
  connectTo(false);
  EXPECT_NE(provider->clientId(), firstClientId) << "a new client id per connect";
  provider->beginBasicMode();
  ASSERT_TRUE(waitUntil([&] { return framesOf("start-present").size() == 2; }));
  EXPECT_EQ(framesOf("start-present")[1], R"({"action":"start-present","seq":1,"data":{"sessionId":"S-moderator"}})");
  provider->presentPause();
  ASSERT_TRUE(waitUntil([&] { return framesOf("pause-present").size() == 2; }));

  QStringList sessionIds;
  for (const char* action : {"start-present", "pause-present", "resume-present", "stop-present", "present-signal"})
    for (const QString& frame : framesOf(action))
      sessionIds << QString::fromStdString(
          channel::Json::parse(frame.toStdString())["data"]["sessionId"].get<std::string>());
  EXPECT_GE(sessionIds.size(), 7);
  EXPECT_EQ(sessionIds.count(QStringLiteral("S-moderator")), sessionIds.size()) << sessionIds.join(' ').toStdString();
  EXPECT_EQ(framesOf("resume-present").size(), 1);
  EXPECT_EQ(framesOf("join-display")[1],
            QStringLiteral(R"({"action":"join-display","seq":0,"data":{"clientId":"%1","name":null,)"
                           R"("version":null,"platform":null,"intent":"present"}})")
                .arg(provider->clientId()));
}

// One message from the display after the role screen, on a display moderated
// or not, with the user sharing or receiving.
TEST_F(ProviderTest, DispatcherRowsThatEndOrKeepTheSession) {
  enum class Ends { no, toIdle };
  struct Case {
    const char* name;
    bool moderated;
    JoinIntentType intent;
    QString frame;  // empty: the display closes the channel
    QString toast;
    Ends ends;
    bool stopPresentSent;
  };
  const QString split = QStringLiteral("Has reached maximum split screen amount.");
  const QString moderatedFull = QStringLiteral("Has reached maximum moderated session amount.");
  const QString remoteFull = QStringLiteral("Has reached maximum shared screen amount.");
  const auto present = JoinIntentType::present;
  const auto receive = JoinIntentType::remoteScreen;
  const std::vector<Case> cases = {
      {"present-rejected 401 while sharing", false, present, reasonFrame("present-rejected", 401), split, Ends::toIdle,
       false},
      {"present-rejected 403 while sharing",
       false,
       present,
       reasonFrame("present-rejected", 403),
       {},
       Ends::toIdle,
       false},
      {"present-rejected while receiving", false, receive, reasonFrame("present-rejected", 401), {}, Ends::no, false},
      {"join-display-rejected 401 while sharing", true, present, reasonFrame("join-display-rejected", 401),
       moderatedFull, Ends::toIdle, false},
      {"join-display-rejected 403 while sharing",
       true,
       present,
       reasonFrame("join-display-rejected", 403),
       {},
       Ends::toIdle,
       false},
      {"join-display-rejected 401 while receiving", true, receive, reasonFrame("join-display-rejected", 401),
       remoteFull, Ends::no, false},
      {"join-display-rejected 403 while receiving",
       true,
       receive,
       reasonFrame("join-display-rejected", 403),
       {},
       Ends::no,
       false},
      {"stop-present, not moderated",
       false,
       present,
       QStringLiteral(R"({"action":"stop-present","data":{"sessionId":"s"}})"),
       {},
       Ends::no,
       false},
      {"stop-present from a moderated display",
       true,
       present,
       QStringLiteral(R"({"action":"stop-present","data":{"sessionId":"s"}})"),
       {},
       Ends::no,
       true},
      {"an action the controller does not handle",
       false,
       present,
       QStringLiteral(R"({"action":"stop-remote-screen","data":{"sessionId":"s"}})"),
       {},
       Ends::no,
       false},
      {"channel closed by the display", false, present, QString(), {}, Ends::toIdle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer());
    provider.reset();
    makeProvider(display->baseUri());
    connectTo(c.moderated);
    provider->setJoinIntent(c.intent);
    toasts.clear();
    stackedPagesClosed = 0;
    std::vector<SessionEvent> events;
    provider->onSessionEvent = [&](SessionEvent event) { events.push_back(event); };
    if (c.frame.isEmpty())
      display->sendChannelClosed(channel::Reason{1, std::nullopt});
    else
      display->sendOrdinary(c.frame.toStdString());
    if (c.ends == Ends::toIdle) {
      ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::idle; }));
    } else if (c.stopPresentSent) {
      ASSERT_TRUE(waitUntil([&] { return !framesOf("stop-present").isEmpty(); }));
    }
    spinFor(300ms);

    EXPECT_EQ(toasts, c.toast.isEmpty() ? QStringList{} : QStringList{c.toast});
    if (c.ends == Ends::toIdle) {
      EXPECT_EQ(viewChanges(), std::vector<ViewState>{ViewState::idle});
      EXPECT_EQ(provider->channel(), nullptr);
      EXPECT_EQ(stackedPagesClosed, 1);
      // The app writes channel-closed only on a channel it closes itself.
      EXPECT_EQ(channelClosedSent(), !c.frame.isEmpty());
    } else if (c.stopPresentSent) {
      EXPECT_EQ(viewChanges(), std::vector<ViewState>{ViewState::moderatorWait});
      EXPECT_NE(provider->channel(), nullptr);
    } else {
      EXPECT_TRUE(changes.empty());
      EXPECT_EQ(provider->viewState(), ViewState::selectRole);
      EXPECT_NE(provider->channel(), nullptr);
      EXPECT_FALSE(channelClosedSent());
    }
    EXPECT_EQ(framesOf("stop-present").size(), c.stopPresentSent ? 1 : 0);
    // What a user with a hidden window hears of: the display's own stop and its own
    // ending, once each; a session the app ends itself is no news.
    const std::vector<SessionEvent> expected =
        c.frame.isEmpty()   ? std::vector<SessionEvent>{SessionEvent::displayClosedChannel}
        : c.stopPresentSent ? std::vector<SessionEvent>{SessionEvent::displayStoppedPresenting}
                            : std::vector<SessionEvent>{};
    EXPECT_EQ(events, expected);
    provider->onSessionEvent = nullptr;
  }
}

// Receiving: the name, the display's answers about the remote screen, and the
// SFU room it names.
TEST_F(ProviderTest, RemoteScreenRows) {
  // The last step sends the same room message as info but skips the name, so the provider has no
  // remote screen request it could belong to.
  enum class Step { accepted, rejected, kicked, info, noClientInfo };
  struct Case {
    const char* name;
    Step step;
    QString toast;
    ViewState view;
    bool channelClosed;
  };
  // Rejected and kicked both end on the idle view but differ in the channel: after a rejection it
  // stays open, after a kick it is closed.
  const std::vector<Case> cases = {
      {"status accepted", Step::accepted, {}, ViewState::moderatorName, false},
      {"status rejected", Step::rejected, QStringLiteral("Please enable share to sender in Lumora."), ViewState::idle,
       false},
      {"status kicked", Step::kicked, {}, ViewState::idle, true},
      {"info, then the room's signalling ends", Step::info, {}, ViewState::idle, true},
      {"info without a remote screen request", Step::noClientInfo, {}, ViewState::moderatorName, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer());
    provider.reset();
    makeProvider(display->baseUri());
    connectTo(false);
    remote::test::SfuTestServer sfu;
    toasts.clear();
    provider->setJoinIntent(JoinIntentType::remoteScreen);
    provider->presentModeratorNamePage();
    changes.clear();
    if (c.step != Step::noClientInfo) {
      // With the receiving intent this creates the remote screen client and sends join-display
      // followed by start-remote-screen. On the sharing path the same call leads to the waiting
      // view.
      provider->setSenderName(QStringLiteral("Bob"));
      ASSERT_NE(provider->remoteScreenClient(), nullptr);
      ASSERT_TRUE(waitUntil([&] { return framesOf("start-remote-screen").size() == 1; }));
      EXPECT_EQ(framesOf("join-display")[0],
                QStringLiteral(R"({"action":"join-display","seq":0,"data":{"clientId":"%1","name":"Bob",)"
                               R"("version":null,"platform":null,"intent":"remoteScreen"}})")
                    .arg(provider->clientId()));
      // The id comes from the remote screen client, not from the provider's own present session.
      EXPECT_EQ(framesOf("start-remote-screen")[0],
                QStringLiteral(R"({"action":"start-remote-screen","seq":1,"data":{"sessionId":"%1"}})")
                    .arg(QString::fromStdString(provider->remoteScreenClient()->sessionId())));
      EXPECT_TRUE(changes.empty()) << "the name screen stays until the stream arrives";
    }
    switch (c.step) {
      case Step::accepted:
        display->sendOrdinary(R"({"action":"remote-screen-status","data":{"sessionId":"s","status":"accepted"}})");
        break;
      case Step::rejected:
        display->sendOrdinary(R"({"action":"remote-screen-status","data":{"sessionId":"s","status":"rejected"}})");
        break;
      case Step::kicked:
        display->sendOrdinary(R"({"action":"remote-screen-status","data":{"sessionId":"s","status":"kicked"}})");
        break;
      case Step::info:
      case Step::noClientInfo: {
        // Brace lists made of pairs that start with a string become JSON objects, so data and
        // ionSfuRoom come out nested the way the display sends them.
        const channel::Json info = {
            {"action", "remote-screen-info"},
            {"data",
             {{"sessionId", "s"},
              {"ionSfuRoom", {{"url", sfu.url(QStringLiteral("/ws")).toStdString()}, {"roomId", "room-7"}}}}}};
        display->sendOrdinary(info.dump());
        break;
      }
    }
    if (c.step == Step::info) {
      // The client joins the room the display named...
      ASSERT_TRUE(waitUntil(
          [&] {
            // Both words must be in one frame: a join for another room, or the room name in some
            // other message, does not count.
            for (const QString& frame : sfu.received)
              if (frame.contains(QLatin1String("\"join\"")) && frame.contains(QLatin1String("room-7"))) return true;
            return false;
          },
          10s));
      // Joining the room alone must not change the view. No stream arrives here, so the name
      // screen has to remain.
      spinFor(500ms);
      EXPECT_TRUE(changes.empty());
      // ...and the end of the room's signalling ends the session.
      sfu.closeClient(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("room closed"));
    }
    if (c.view == ViewState::idle) {
      ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::idle; }, 10s));
    }
    // For the cases that keep the view this is the entire wait. For the others it gives a second
    // notification time to appear.
    spinFor(300ms);
    EXPECT_EQ(toasts, c.toast.isEmpty() ? QStringList{} : QStringList{c.toast});
    EXPECT_EQ(provider->viewState(), c.view);
    if (c.view == ViewState::moderatorName) {
      EXPECT_TRUE(changes.empty());
    } else {
      EXPECT_EQ(viewChanges(), std::vector<ViewState>{ViewState::idle});
    }
    EXPECT_EQ(channelClosedSent(), c.channelClosed);
    EXPECT_EQ(provider->channel() == nullptr, c.channelClosed);
    if (c.step == Step::noClientInfo) {
      EXPECT_EQ(sfu.connections, 0);
    }
  }
}

// The display vanishes (its process gone, nothing listens on its port any more): the
// re-opening finds nobody, and the session ends on the connect screen with the network
// error, not silently as a stop by the user does.
TEST_F(ProviderTest, AChannelThatCannotBeReopenedEndsOnTheConnectScreenWithTheNetworkError) {
  connectTo(false);
  // Destroys the server and its socket without a channel-closed, so the app sees a broken
  // connection and tries to re-open it.
  display.reset();
  ASSERT_TRUE(waitUntil([&] { return provider->connectError().has_value(); }, 15s));
  spinFor(300ms);
  EXPECT_EQ(provider->viewState(), ViewState::idle);
  EXPECT_EQ(provider->connectError(), ChannelConnectError::networkError);
  EXPECT_EQ(provider->channel(), nullptr);
  EXPECT_EQ(stackedPagesClosed, 1) << "the picker or any page above is closed as on every ending";
  // Only the last entry is pinned down. How many notifications lead up to it is left open.
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), std::make_pair(ViewState::idle, std::optional(ChannelConnectError::networkError)));
}

// The display's socket drops and the channel re-opens with the reconnection
// token: the user sees nothing of it and the session goes on.
TEST_F(ProviderTest, ASocketReopeningChangesNeitherTheViewNorTheConnectError) {
  connectTo(true);
  // Set as a marker. A re-opening that cleared the error would go unseen if there were none to
  // clear.
  provider->setChannelConnectError(ChannelConnectError::networkError);
  provider->presentModeratorNamePage();
  provider->setSenderName(QStringLiteral("Ann"));
  changes.clear();
  // Kept to show that the same channel object lives on and that only its socket was replaced.
  const auto channelBefore = provider->channel();
  display->dropConnection();
  // The second request URL is the re-opened socket. Waiting for the client as well makes sure the
  // display can send again.
  ASSERT_TRUE(waitUntil([&] { return display->requestUrls.size() == 2 && display->hasClient(); }, 10s));
  spinFor(300ms);
  EXPECT_TRUE(display->requestUrls[1].query().contains(QLatin1String("token=R-reconnect-secret")));
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(provider->viewState(), ViewState::moderatorWait);
  EXPECT_EQ(provider->connectError(), ChannelConnectError::networkError);
  EXPECT_EQ(provider->channel(), channelBefore);

  // Shows that the session still works over the new socket: the moderator's permission arrives and
  // is answered.
  display->sendOrdinary(R"({"action":"allow-present","data":{"sessionId":"S-after"}})");
  ASSERT_TRUE(waitUntil([&] { return framesOf("start-present").size() == 1; }));
  EXPECT_TRUE(framesOf("start-present")[0].contains(QLatin1String("S-after")));
  EXPECT_EQ(framesOf("join-display").size(), 1) << "sent once (re-sent only if the display had lost it)";
}

// Starting to present fails, or is stopped while the capture is still being
// set up: one stop-present, and the view goes where the one who stopped it
// decided.
TEST_F(ProviderTest, PresentingThatFailsOrIsStoppedWhileStarting) {
  // Who ends the start: the capture itself, the display, or the user closing the window.
  enum class How { captureFails, displayStops, windowCloses };
  struct Case {
    const char* name;
    bool moderated;
    How how;
    std::vector<ViewState> views;  // after selectScreen
    bool channelClosed;
  };
  // A display without moderator ends the session when the capture fails, while a moderated one
  // goes back to waiting with its channel open. Closing the window uses presentEnd(false), which
  // records no view change at all.
  const std::vector<Case> cases = {
      {"capture fails, not moderated", false, How::captureFails, {ViewState::idle}, true},
      {"capture fails, moderated", true, How::captureFails, {ViewState::moderatorWait}, false},
      {"display stops during the capture", true, How::displayStops, {ViewState::moderatorWait}, false},
      {"window closes during the capture", false, How::windowCloses, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer());
    provider.reset();
    capture = std::make_shared<present::test::FakeCapture>();
    // The two switches exclude each other here: the capture either fails outright or is held until
    // release() is called. They are set before the provider is built, because it takes the capture
    // at that point.
    capture->fail = c.how == How::captureFails;
    capture->hold = c.how != How::captureFails;
    makeProvider(display->baseUri());
    connectTo(c.moderated);
    // Sent right after connecting, without a start-present before it. The provider accepts that on
    // both kinds of display.
    display->sendOrdinary(R"({"action":"present-accepted","data":{"sessionId":"x"}})");
    ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::selectScreen; }));
    changes.clear();

    bool done = false;
    // Written out here instead of using presentFrom, because the test has to act while
    // presentStart is still suspended.
    auto run = [&]() -> QCoro::Task<> {
      co_await provider->presentStart(wholeScreen());
      done = true;
    };
    auto running = run();
    if (c.how != How::captureFails) {
      // A held request means presentStart is waiting for the capture at this very point. Stopping
      // earlier would test a different moment.
      ASSERT_TRUE(waitUntil([&] { return capture->held.size() == 1; }));
      if (c.how == How::displayStops) {
        display->sendOrdinary(R"({"action":"stop-present","data":{"sessionId":"x"}})");
        // The stop is sent while the capture is still pending; it does not wait for it to
        // complete.
        ASSERT_TRUE(waitUntil([&] { return !framesOf("stop-present").isEmpty(); }));
      } else {
        // The window-close handler.
        provider->presentStop();
        auto ending = provider->presentEnd(false);
        capture->release();  // the capture completes while the hang-up runs
        // The capture is released right after presentEnd starts, so its late result meets a
        // session that is being taken down. The channel still has to close.
        ASSERT_TRUE(waitUntil([&] { return provider->channel() == nullptr; }, 10s));
      }
      // Lets presentStart finish after the display's stop. The result comes too late to be used
      // and must cause neither an offer nor a second stop-present.
      capture->release();
    }
    ASSERT_TRUE(waitUntil([&] { return done; }, 10s));
    spinFor(300ms);
    // Holds for each case, including the failed capture, where the provider sends the stop without
    // being asked.
    EXPECT_EQ(framesOf("stop-present").size(), 1);
    EXPECT_EQ(viewChanges(), c.views);
    EXPECT_EQ(channelClosedSent(), c.channelClosed);
    EXPECT_TRUE(framesOf("present-signal").isEmpty()) << "no offer without a capture";
  }
}

// The connector's end callback ends the session.
TEST_F(ProviderTest, TheEndOfTheStreamEndsTheSession) {
  connectTo(false);
  // Empty data is enough to reach the picker; neither a session id nor ICE servers are required.
  display->sendOrdinary(R"({"action":"present-accepted","data":{}})");
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::selectScreen; }));
  presentFrom(wholeScreen());
  ASSERT_EQ(provider->viewState(), ViewState::presentStart);
  changes.clear();
  // The provider has to have set this callback. It is then called directly, which spares the test
  // from ending a real stream.
  ASSERT_TRUE(provider->webRTCConnector()->onStreamEnded);
  provider->webRTCConnector()->onStreamEnded();
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::idle; }));
  // A separate wait, because the view changes inside the app while channel-closed still has to
  // travel to the display.
  ASSERT_TRUE(waitUntil([&] { return channelClosedSent(); }));
  EXPECT_EQ(viewChanges(), std::vector<ViewState>{ViewState::idle});
  EXPECT_EQ(provider->webRTCConnector(), nullptr);
  EXPECT_EQ(provider->channel(), nullptr);
}

}  // namespace

// A receive session belongs to its channel: when the display closes the channel the
// room is left at once, and nothing the old room does later reaches the user's next
// session.
TEST_F(ProviderTest, AReceiveSessionEndsWithItsChannelAndNeverTouchesTheNextSession) {
  connectTo(false);
  remote::test::SfuTestServer sfu;
  provider->setJoinIntent(JoinIntentType::remoteScreen);
  provider->presentModeratorNamePage();
  provider->setSenderName(QStringLiteral("Bob"));
  const channel::Json info = {
      {"action", "remote-screen-info"},
      {"data",
       {{"sessionId", "s"}, {"ionSfuRoom", {{"url", sfu.url(QStringLiteral("/ws")).toStdString()}, {"roomId", "r"}}}}}};
  display->sendOrdinary(info.dump());
  // Waits until the client has really spoken to the room. A connection that was still opening
  // would not show that an active room is left.
  ASSERT_TRUE(waitUntil([&] { return sfu.hasClient() && !sfu.received.empty(); }, 10s));
  // The pointer is read again after the session has ended, so the test relies on the provider
  // keeping the ended client until then.
  auto* ended = provider->remoteScreenClient();

  // The close comes from the display, so the user does nothing here to leave the room.
  display->sendChannelClosed(channel::Reason{1, std::nullopt});
  ASSERT_TRUE(waitUntil([&] { return provider->viewState() == ViewState::idle; }));
  EXPECT_TRUE(waitUntil([&] { return !sfu.hasClient(); }, 5s)) << "the room was left with the channel";
  EXPECT_TRUE(ended->removed());
  EXPECT_EQ(ended->sfuClient(), nullptr);

  // The user's next session; the old room ending now (if it still could) changes nothing.
  freshDisplay();
  // Runs on the same provider, so anything left of the old room would still have an owner it could
  // report to.
  connectTo(false);
  sfu.closeClient(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("room closed"));
  // Long enough for the end of the old room to get through, if something were still listening for
  // it.
  spinFor(1s);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(provider->viewState(), ViewState::selectRole);
  ASSERT_NE(provider->channel(), nullptr);
  EXPECT_EQ(provider->channel()->state(), ChannelState::connected);
}

// Leaving the connect screen while a connect is still on its way ends it: its channel
// is closed and never handed over later.
TEST_F(ProviderTest, WhateverLeavesARunningConnectEndsIt) {
  struct Case {
    const char* name;
    // A way to leave, applied to the provider while its connect is running.
    std::function<void(ChannelProvider&)> leave;
    ViewState view;
  };
  const std::vector<Case> cases = {
      {"the session ends", [](ChannelProvider& p) { auto ending = p.presentEnd(false); }, ViewState::idle},
      {"settings are opened", [](ChannelProvider& p) { p.presentSettingPage(); }, ViewState::settings},
      {"a code that does not decode is tried",
       [](ChannelProvider& p) { p.startConnect(QStringLiteral("7E!"), QStringLiteral("OTP-1")); }, ViewState::idle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display = std::make_unique<TestDisplay>(TestPki::instance().selfSignedServer());
    // Stretches the gap between the open socket and the connected channel to 1.5 seconds, so that
    // leaving falls reliably inside it.
    display->channelConnectedDelay = 1500ms;
    provider.reset();
    makeProvider(display->baseUri());
    provider->startConnect(QStringLiteral("7-E"), QStringLiteral("OTP-1"));
    // Leaving before the socket is open would test something else, so the test waits for the
    // display to see a client.
    ASSERT_TRUE(waitUntil([&] { return display->hasClient(); }, 10s)) << "the socket is open, the channel not yet";
    c.leave(*provider);
    // Checked right after leaving, without waiting: the connector is dropped at once, while
    // closing its socket may take a moment longer.
    EXPECT_EQ(provider->connector(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !display->hasClient(); }, 5s)) << "its socket was closed";
    // At 2500 ms this outlasts the 1500 ms delay by a second. A late channel-connected would have
    // arrived by then and shown up as a channel.
    spinFor(2500ms);
    EXPECT_EQ(provider->channel(), nullptr) << "a channel was handed over after the user left";
    EXPECT_EQ(provider->viewState(), c.view);
  }
}
