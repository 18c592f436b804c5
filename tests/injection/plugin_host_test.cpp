// The host side of the plug-in interface with plug-ins registered in-process:
// delivery on the event loop, replies in order and exactly once, ownership.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "injection/method_channel.h"
#include "injection/orvane_input_injection.h"
#include "injection/plugin_host.h"
#include "orvane/plugin_registrar.h"
#include "support/event_loop.h"

namespace lumora::injection {
namespace {

using orvane::EncodableValue;
using test::waitUntil;

// What the test plug-in does is decided per test through these globals: the
// registration export is a plain C function.
struct TestPluginState {
  // Looked up on each delivered call and not at registration, so a test can set it after SetUp has
  // registered the plug-in. It must be set before a call is delivered, since calling an empty
  // std::function throws.
  std::function<void(const orvane::MethodCall&, std::unique_ptr<orvane::MethodResult>)> handler;
  int pluginsReleased = 0;
  int registrations = 0;
  std::string channel = "test_channel";
  // A copy of the registrar's messenger, since the registrar itself is a local of the registration
  // function. Tests use it to set raw message handlers on the channel.
  std::optional<orvane::BinaryMessenger> messenger;  // kept from the last registration
};
// Points at the running fixture's state, from SetUp until TearDown has destroyed the host.
TestPluginState* gState = nullptr;

struct TestPlugin : orvane::Plugin {
  // Dereferences gState, so a plug-in must be released while gState is still set; TearDown resets
  // the host first for this reason.
  ~TestPlugin() override { ++gState->pluginsReleased; }
};

// Runs inside registerPlugin. Registrar and channel are locals, yet the handler keeps serving
// calls after they are gone. The ASSERT ends only this function, not the test that caused the
// registration.
void RegisterTestPlugin(OrvanePluginRegistrarRef ref) {
  ++gState->registrations;
  orvane::PluginRegistrar registrar(ref);
  ASSERT_TRUE(registrar.valid());
  gState->messenger.emplace(*registrar.messenger());
  orvane::MethodChannel channel(registrar.messenger(), gState->channel);
  // Captures nothing and goes through gState, so replacing state.handler changes the behaviour
  // without registering again.
  channel.SetMethodCallHandler([](const orvane::MethodCall& call, std::unique_ptr<orvane::MethodResult> result) {
    gState->handler(call, std::move(result));
  });
  registrar.AddPlugin(std::make_unique<TestPlugin>());
}

class PluginHostTest : public ::testing::Test {
 protected:
  // gState is set before registerPlugin because the registration function counts itself and stores
  // the messenger through it.
  void SetUp() override {
    gState = &state;
    host = std::make_unique<PluginHost>();
    host->registerPlugin(&RegisterTestPlugin);
  }
  // The host goes first: releasing its plug-ins runs ~TestPlugin, which still writes through
  // gState.
  void TearDown() override {
    host.reset();
    gState = nullptr;
  }

  TestPluginState state;
  std::unique_ptr<PluginHost> host;
};

TEST_F(PluginHostTest, CallsAreDeliveredLaterAndRepliesComeBackInOrder) {
  std::vector<std::string> seen;
  state.handler = [&](const orvane::MethodCall& call, std::unique_ptr<orvane::MethodResult> result) {
    seen.push_back(call.method);
    result->Success(EncodableValue(call.method + "!"));
  };
  MethodChannel channel("test_channel");
  std::vector<std::string> replies;
  for (const char* name : {"a", "b", "c"}) {
    // The callback refers to locals of the test, which is why the test waits for all three replies
    // before it ends.
    channel.invokeMethod(name, {}, [&](MethodCallOutcome outcome) {
      ASSERT_FALSE(outcome.error);
      replies.push_back(std::get<std::string>(outcome.value));
    });
  }
  EXPECT_TRUE(seen.empty());  // nothing runs inside the caller's own call
  // Running the event loop is what delivers the calls. Each reply is the method name plus "!", so
  // "a" comes back as "a!", and comparing whole vectors checks the order as well as the content.
  ASSERT_TRUE(waitUntil([&] { return replies.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(replies, (std::vector<std::string>{"a!", "b!", "c!"}));
}

TEST_F(PluginHostTest, ALateReplyStillArrivesAndASecondReplyIsDropped) {
  // Keeping the result object alive keeps the call open, because dropping it unanswered would
  // itself be an answer.
  std::unique_ptr<orvane::MethodResult> held;
  state.handler = [&](const orvane::MethodCall&, std::unique_ptr<orvane::MethodResult> result) {
    held = std::move(result);
  };
  MethodChannel channel("test_channel");
  int replies = 0;
  EncodableValue value;
  channel.invokeMethod("later", {}, [&](MethodCallOutcome outcome) {
    ++replies;
    value = outcome.value;
  });
  ASSERT_TRUE(waitUntil([&] { return held != nullptr; }));
  // The handler has returned without answering; these 50 ms of event loop would expose a reply
  // sent on its behalf.
  test::spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(replies, 0);
  // Three answers to one call: the first one counts. The callback must run once with 42, and
  // neither 43 nor the error may reach it.
  held->Success(int32_t{42});
  held->Success(int32_t{43});
  held->Error("late", "too late");
  ASSERT_TRUE(waitUntil([&] { return replies == 1; }));
  // Waiting for replies == 1 stops at the first reply, so the loop runs on to let a wrongly
  // forwarded second one show up.
  test::spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(value, EncodableValue(int32_t{42}));
}

TEST_F(PluginHostTest, ErrorAndNotImplementedRepliesBecomeExceptions) {
  state.handler = [](const orvane::MethodCall& call, std::unique_ptr<orvane::MethodResult> result) {
    if (call.method == "fail") result->Error("Code", "Message", EncodableValue(int32_t{9}));
    // other methods: the result is dropped unanswered, which answers "not implemented"
  };
  MethodChannel channel("test_channel");
  bool done = false;
  // The coroutine reaches the test's locals through this closure, so the closure is a named
  // variable that outlives the coroutine, and the returned task is kept as well while the loop
  // runs.
  auto run = [&]() -> QCoro::Task<void> {
    try {
      co_await channel.invokeMethod("fail");
      ADD_FAILURE() << "no exception";
    } catch (const PlatformException& e) {
      EXPECT_EQ(e.code(), "Code");
      EXPECT_EQ(e.message(), std::optional<std::string>("Message"));
      EXPECT_EQ(e.details(), EncodableValue(int32_t{9}));
    }
    EXPECT_THROW(co_await channel.invokeMethod("other"), MissingPluginException);
    // A channel without a handler ends the call in the same way as a handler that leaves it
    // unanswered.
    EXPECT_THROW(co_await MethodChannel("nobody_listens").invokeMethod("x"), MissingPluginException);
    done = true;
  };
  auto task = run();
  ASSERT_TRUE(waitUntil([&] { return done; }));
}

TEST_F(PluginHostTest, ReplacingAHandlerReleasesTheOldOneAndTheHostReleasesThePlugins) {
  state.handler = [](const orvane::MethodCall&, std::unique_ptr<orvane::MethodResult> result) { result->Success(); };
  // Adds a second plug-in object while the channel keeps one handler. Replacing the handler
  // releases no plug-in: the count stays 0 until the host goes, then reaches 2, one for SetUp's
  // registration and one for this.
  host->registerPlugin(&RegisterTestPlugin);  // same channel again
  EXPECT_EQ(state.registrations, 2);
  EXPECT_TRUE(host->hasHandler("test_channel"));
  EXPECT_EQ(state.pluginsReleased, 0);
  host.reset();
  EXPECT_EQ(state.pluginsReleased, 2);
  EXPECT_EQ(defaultBinaryMessenger(), nullptr);
}

TEST_F(PluginHostTest, AHandlerThatRemovesItselfWhileRunningIsReleasedAfterItReturns) {
  // Reports when the handler's closure is destroyed. It is held through a shared_ptr, so copying
  // or moving the closure does not trigger it, only the end of the last copy.
  struct Sentinel {
    bool* destroyed;
    ~Sentinel() { *destroyed = true; }
  };
  bool destroyed = false;
  // Starts as true so that the final check fails if the handler never ran.
  bool destroyedWhileRunning = true;
  // Points into state.messenger, which stays in place because this test does not register again.
  const orvane::BinaryMessenger* messenger = &*state.messenger;
  messenger->SetMessageHandler("test_channel", [messenger, &destroyed, &destroyedWhileRunning,
                                                sentinel = std::make_shared<Sentinel>(&destroyed)](
                                                   const uint8_t*, size_t, orvane::BinaryMessenger::Reply reply) {
    // A null handler unregisters the channel, here from within the very handler being removed. The
    // reply sent after it must still reach the caller.
    messenger->SetMessageHandler("test_channel", nullptr);
    destroyedWhileRunning = destroyed;  // this closure, sentinel included, must still be alive
    orvane::MethodResult(std::move(reply)).Success(sentinel != nullptr);
  });
  int replies = 0;
  MethodChannel("test_channel").invokeMethod("x", {}, [&](MethodCallOutcome outcome) {
    EXPECT_FALSE(outcome.error);
    ++replies;
  });
  ASSERT_TRUE(waitUntil([&] { return replies == 1; }));
  EXPECT_FALSE(destroyedWhileRunning);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(host->hasHandler("test_channel"));
}

TEST_F(PluginHostTest, ACallPendingWhenTheHostGoesAwayIsDroppedSilently) {
  std::unique_ptr<orvane::MethodResult> held;
  state.handler = [&](const orvane::MethodCall&, std::unique_ptr<orvane::MethodResult> result) {
    held = std::move(result);
  };
  int replies = 0;
  MethodChannel("test_channel").invokeMethod("x", {}, [&](MethodCallOutcome) { ++replies; });
  ASSERT_TRUE(waitUntil([&] { return held != nullptr; }));
  // The host is destroyed while the call is open. Releasing the held result afterwards makes it
  // answer "not implemented" to a messenger whose host no longer exists, and the callback must
  // stay silent.
  host.reset();
  held.reset();  // answers into a host that is gone: must not crash or call back
  test::spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(replies, 0);
}

// The call side as touch-back uses it: what crosses the channel, and how each
// kind of reply ends the call.
TEST_F(PluginHostTest, SendTouchSendsFourInt32sAndFailsOnlyOnAnErrorReply) {
  enum class Reply { successTrue, successFalse, error, none };
  // The values show truncation and lost signs: an id of 300 cut to 8 bits would arrive as 44, and
  // -5 must stay negative.
  const struct Case {
    int action, id, x, y;
    Reply reply;
    std::string outcome;  // empty: completed
  } cases[] = {
      {0, 300, -5, 7, Reply::successTrue, ""},
      // The reply value is not used.
      {1, 2, 1919, 1079, Reply::successFalse, ""},
      {2, 0, 0, 0, Reply::error, "PlatformException InvalidArgument Invalid argument"},
      {3, 254, 1, 2, Reply::none, "MissingPluginException"},
  };
  // Set before registering, since the registration function reads the channel name from the state.
  // SetUp's registration already took "test_channel", so this one adds a second channel.
  state.channel = kInputInjectionChannel;
  host->registerPlugin(&RegisterTestPlugin);
  std::vector<orvane::MethodCall> calls;
  // Tells the handler which reply to give; the loop sets it before each call and waits for that
  // call to finish before moving on.
  const Case* current = nullptr;
  state.handler = [&](const orvane::MethodCall& call, std::unique_ptr<orvane::MethodResult> result) {
    calls.push_back(call);
    switch (current->reply) {
      case Reply::successTrue: result->Success(true); break;
      case Reply::successFalse: result->Success(false); break;
      case Reply::error: result->Error("InvalidArgument", "Invalid argument"); break;
      case Reply::none: result->NotImplemented(); break;
    }
  };
  OrvaneInputInjection injection;
  for (const Case& c : cases) {
    current = &c;
    calls.clear();
    bool finished = false;
    std::string outcome;
    // Turns the way the call ended into text: an exception becomes its name, with code and message
    // for a PlatformException, and normal completion leaves the text empty.
    auto call = [&]() -> QCoro::Task<void> {
      try {
        co_await injection.sendTouch(c.action, c.id, c.x, c.y);
      } catch (const PlatformException& e) {
        outcome = "PlatformException " + e.code() + " " + e.message().value_or("");
      } catch (const MissingPluginException&) {
        outcome = "MissingPluginException";
      }
      finished = true;
    };
    auto task = call();
    ASSERT_TRUE(waitUntil([&] { return finished; })) << c.action;
    EXPECT_EQ(outcome, c.outcome) << c.action;
    ASSERT_EQ(calls.size(), 1u) << c.action;
    EXPECT_EQ(calls[0].method, "sendTouch");
    // Keys in this order, each a 32-bit integer (not a wider one), the id as given.
    EXPECT_EQ(calls[0].arguments,
              EncodableValue(orvane::EncodableMap{
                  {"action", int32_t{c.action}}, {"id", int32_t{c.id}}, {"x", int32_t{c.x}}, {"y", int32_t{c.y}}}))
        << c.action;
  }
}

// Uses its own host without the fixture, so no in-process plug-in is registered. Both failures
// must return false and leave neither a counted library nor a handler behind.
TEST(PluginHostLoading, AMissingLibraryOrExportIsReportedAndLeavesNoHandler) {
  PluginHost host;
  EXPECT_FALSE(host.loadPlugin(QStringLiteral("/nonexistent/orvane_input_injection_plugin"),
                               ORVANE_INPUT_INJECTION_REGISTER_SYMBOL));
  // A real library without the export.
  EXPECT_FALSE(host.loadPlugin(QStringLiteral("libm.so.6"), ORVANE_INPUT_INJECTION_REGISTER_SYMBOL));
  EXPECT_EQ(host.loadedLibraryCount(), 0);
  EXPECT_FALSE(host.hasHandler("orvane_input_injection"));
}

}  // namespace
}  // namespace lumora::injection
