/*
 * Sends method calls through the whole plug-in, from encoded message to recorded touch frame.
 * FakeHost encodes a call and delivers it to the handler that RegisterWithRegistrar installed, the
 * handler drives the TouchInjector, and a recording delegate keeps the frames that would have been
 * injected. The tests then compare both ends: the decoded reply and the contents of the recording.
 * Registration with an unsuitable host and the choice of the Windows version text are tested
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <tuple>
#include <vector>

#include "fake_host.h"
#include "orvane_input_injection/orvane_input_injection_plugin.h"
#include "recording_delegate.h"

namespace orvane_input_injection {
namespace {

using orvane::EncodableList;
using orvane::EncodableMap;
using orvane::EncodableValue;
using orvane::MethodReply;

// The actions are 0 for start, 1 for move, 2 for end and 3 for cancel. Values are stored as 32-bit
// integers; tests that need another type overwrite an entry.
EncodableValue TouchArgs(int32_t action, int32_t id, int32_t x, int32_t y) {
  EncodableMap map;
  map.Set("action", action);
  map.Set("id", id);
  map.Set("x", x);
  map.Set("y", y);
  return map;
}

class MethodHandlerTest : public ::testing::Test {
 protected:
  // Every test therefore begins with one initialisation already in the recording.
  void SetUp() override { RegisterWithRegistrar(host.registrar(), injector); }

  std::optional<MethodReply> Call(const std::string& method, const EncodableValue& args = {}) {
    return host.Call(kChannelName, method, args);
  }

  std::shared_ptr<test::Recording> recording = std::make_shared<test::Recording>();
  std::ostringstream log;
  TouchInjector injector{test::RecordingFactory(recording), log};
  // Declared after injector and so destroyed before it: the host's destructor releases the plug-in
  // while the injector it was registered with still exists.
  orvane::test::FakeHost host;
};

TEST_F(MethodHandlerTest, RegistrationInstallsTheChannelAndHandsOverThePlugin) {
  // Spelled out instead of using kChannelName, so that a change of the constant is noticed here.
  EXPECT_TRUE(host.hasHandler("orvane_input_injection"));
  EXPECT_EQ(host.pluginCount(), 1u);
  EXPECT_EQ(recording->initCalls.size(), 1u);
  // A second registration initialises the injector again and keeps its delegate.
  RegisterWithRegistrar(host.registrar(), injector);
  EXPECT_EQ(recording->initCalls.size(), 2u);
  EXPECT_EQ(recording->delegatesCreated, 1);
}

// 300 is 255 + 45 and gives 45; INT32_MAX is 255 * 8421504 + 127 and gives 127. Different ids can
// share a pointer id, as 0, 255 and 510 do.
TEST_F(MethodHandlerTest, SendTouchUsesTheIdModulo255) {
  const struct {
    int32_t id;
    uint32_t pointerId;
  } cases[] = {{300, 45},
               {254, 254},
               {255, 0},
               {0, 0},
               {510, 0},
               {INT32_MAX, 127},
               // The remainder keeps the sign of the id, and the pointer id is its unsigned form.
               {-1, static_cast<uint32_t>(-1)},
               {-300, static_cast<uint32_t>(-45)},
               {-255, 0},
               {INT32_MIN, static_cast<uint32_t>(-128)}};
  for (const auto& c : cases) {
    const auto reply = Call("sendTouch", TouchArgs(0, c.id, 12, 34));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::success);
    EXPECT_EQ(reply->result, EncodableValue(true));
    ASSERT_FALSE(recording->frames.empty());
    const PointerTouchRecord& down = recording->frames.back().back();
    EXPECT_EQ(down.pointerId, c.pointerId) << c.id;
    EXPECT_EQ(down.pointerFlags, kDownFlags);
    EXPECT_EQ(down.pixelX, 12);
    EXPECT_EQ(down.pixelY, 34);
    EXPECT_EQ(down.orientation, 0u);
    // Lifts the contact before the next case. Otherwise 255, 0 and 510 would start pointer id 0
    // while it is still down.
    Call("sendTouch", TouchArgs(2, c.id, 0, 0));
  }
  EXPECT_TRUE(injector.touchesInContact().empty());
}

TEST_F(MethodHandlerTest, ActionsReachTheInjectorInOrder) {
  Call("sendTouch", TouchArgs(0, 7, 1, 2));
  Call("sendTouch", TouchArgs(1, 7, 3, 4));
  Call("sendTouch", TouchArgs(3, 7, 9, 9));
  ASSERT_EQ(recording->frames.size(), 3u);
  EXPECT_EQ(recording->frames[1], (std::vector{MakeTouchRecord({3, 4, 0, 7}, kInContactFlags)}));
  // The cancel was sent with (9, 9), but the record keeps the position of the last move, (3, 4).
  EXPECT_EQ(recording->frames[2], (std::vector{MakeTouchRecord({3, 4, 0, 7}, kCancelledFlags)}));
}

TEST_F(MethodHandlerTest, ArgumentsThatAreNoMapAreAnInvalidArgument) {
  // The list holds four integers, as many as a valid call needs, and is still refused because it
  // is not a map.
  const EncodableValue notMaps[] = {EncodableValue(), EncodableList{int32_t{0}, int32_t{1}, int32_t{2}, int32_t{3}},
                                    int32_t{5}, "sendTouch"};
  for (const auto& args : notMaps) {
    const auto reply = Call("sendTouch", args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::error);
    EXPECT_EQ(reply->errorCode, "InvalidArgument");
    EXPECT_EQ(reply->errorMessage, std::optional<std::string>("Invalid argument"));
    EXPECT_TRUE(reply->errorDetails.IsNull());
  }
  EXPECT_TRUE(recording->frames.empty());
}

TEST_F(MethodHandlerTest, MapsWithMissingOrWrongEntriesAreRefusedToo) {
  EncodableMap missingY;
  missingY.Set("action", int32_t{0});
  missingY.Set("id", int32_t{0});
  missingY.Set("x", int32_t{0});
  EncodableMap textX = std::get<EncodableMap>(TouchArgs(0, 0, 0, 0));
  // Text is not converted, even when it spells a number.
  textX.Set("x", "12");
  EncodableMap hugeId = std::get<EncodableMap>(TouchArgs(0, 0, 0, 0));
  // The low 32 bits of this value are all zero, so cutting it down would yield the valid id 0; the
  // error shows that the range is checked.
  hugeId.Set("id", int64_t{1} << 33);
  for (const EncodableMap& args : {missingY, textX, hugeId}) {
    const auto reply = Call("sendTouch", args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::error);
    EXPECT_EQ(reply->errorCode, "InvalidArgument");
  }
  // A 64-bit integer that fits in 32 bits is the same number.
  EncodableMap wide = std::get<EncodableMap>(TouchArgs(0, 0, 5, 6));
  // Decides by value and not by stored width: 300 passes and becomes pointer id 45.
  wide.Set("id", int64_t{300});
  EXPECT_EQ(Call("sendTouch", wide)->result, EncodableValue(true));
  EXPECT_EQ(recording->frames.back().back().pointerId, 45u);
}

TEST_F(MethodHandlerTest, ActionOutsideTheCodesRepliesTrueAndInjectsNothing) {
  // 4 lies just above the last action code and -1 just below the first.
  for (const int32_t action : {7, 4, -1}) {
    const auto reply = Call("sendTouch", TouchArgs(action, 1, 1, 1));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, EncodableValue(true));
  }
  EXPECT_TRUE(recording->frames.empty());
  EXPECT_EQ(log.str(), "");
}

// The reply says that the call was well formed, not that the touch was injected. A refusal shows
// up only in the log, with the delegate's last error at the end of the line.
TEST_F(MethodHandlerTest, RefusedInjectionStillRepliesTrue) {
  recording->refuse = true;
  recording->lastError = 5;
  EXPECT_EQ(Call("sendTouch", TouchArgs(0, 1, 1, 1))->result, EncodableValue(true));
  EXPECT_EQ(log.str(), "Failed to inject a touch start event. 5\n");
}

TEST_F(MethodHandlerTest, OtherNamesAreNotImplemented) {
  // Names must match exactly, including case. The arguments would be valid for sendTouch, so the
  // name alone decides.
  for (const char* name : {"SendTouch", "sendtouch", "GetPlatformVersion", "getplatformversion", "", "inject"}) {
    const auto reply = Call(name, TouchArgs(0, 1, 1, 1));
    ASSERT_TRUE(reply) << name;
    EXPECT_EQ(reply->kind, MethodReply::Kind::notImplemented) << name;
  }
  EXPECT_TRUE(recording->frames.empty());
}

TEST_F(MethodHandlerTest, PlatformVersionIsText) {
  const auto reply = Call("getPlatformVersion");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, MethodReply::Kind::success);
  EXPECT_EQ(reply->result, EncodableValue(PlatformVersionText()));
#ifdef _WIN32
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(PlatformVersionText().rfind("Windows ", 0), 0u);
#else
  EXPECT_EQ(PlatformVersionText().rfind("Linux ", 0), 0u);
#endif
}

TEST_F(MethodHandlerTest, UndecodableCallsGetAnErrorReply) {
  // Goes through Send because Call would encode a valid message. Even without a readable method
  // name the caller gets an answer instead of silence.
  const auto reply = host.Send(kChannelName, orvane::Bytes{0xff, 0x00});
  ASSERT_TRUE(reply);
  const auto decoded = orvane::MethodCodec::Standard().DecodeEnvelope(reply->data(), reply->size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->kind, MethodReply::Kind::error);
  EXPECT_TRUE(recording->frames.empty());
}

TEST(PluginRegistration, AHostOfAnotherMajorVersionIsLeftAlone) {
  auto recording = std::make_shared<test::Recording>();
  std::ostringstream log;
  TouchInjector injector(test::RecordingFactory(recording), log);
  orvane::test::FakeHost host(ORVANE_PLUGIN_API_VERSION_MAJOR + 1);
  RegisterWithRegistrar(host.registrar(), injector);
  EXPECT_FALSE(host.hasHandler(kChannelName));
  EXPECT_EQ(host.pluginCount(), 0u);
  // Nothing is expected afterwards; the test passes if a null registrar is tolerated without a
  // crash.
  RegisterWithRegistrar(nullptr, injector);
}

TEST(PluginVersionText, FirstVersionThatHoldsWins) {
  using Probe = std::tuple<uint32_t, uint32_t, uint16_t>;
  const std::vector<Probe> allProbes = {{10, 0, 0}, {6, 2, 0}, {6, 1, 0}};
  struct Case {
    uint32_t major, minor;
    const char* text;
    size_t probesAsked;  // the tests stop at the first that holds
  } cases[] = {{11, 0, "Windows 10+", 1}, {10, 0, "Windows 10+", 1}, {6, 3, "Windows 8", 2}, {6, 2, "Windows 8", 2},
               {6, 1, "Windows 7", 3},    {6, 0, "Windows ", 3},     {5, 1, "Windows ", 3}};
  for (const auto& c : cases) {
    std::vector<Probe> asked;
    const auto text = WindowsVersionText([&](uint32_t major, uint32_t minor, uint16_t sp) {
      asked.emplace_back(major, minor, sp);
      // The service pack is recorded for the comparison below but does not affect the answer.
      return c.major > major || (c.major == major && c.minor >= minor);
    });
    EXPECT_EQ(text, c.text) << c.major << "." << c.minor;
    EXPECT_EQ(asked, std::vector<Probe>(allProbes.begin(), allProbes.begin() + c.probesAsked))
        << c.major << "." << c.minor;
  }
}

}  // namespace
}  // namespace orvane_input_injection
