/*
 * Pins the JSON wire text of channel messages by exact string comparison, so key order, explicit
 * nulls and the presence of "seq" all count. Encoding tests fill message structs by hand and
 * compare encode() with a literal. Parsing tests feed literals to ChannelMessage::parseFrame,
 * which has three outcomes: a message, nullptr for an action it does not know, or
 * std::invalid_argument for a frame it cannot read; messageAs then narrows the result to one kind.
 * The remaining tests cover the enum readers, the numeric close codes and the action table. The
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/messages/channel_message.h"
#include "channel/util/close_reason.h"

using namespace lumora::channel;

namespace {

// Name, version and platform are left unset and must still appear as null. Sequence number 0 must
// be written too, since it is a real number and not the same as unset.
TEST(ChannelMessageEncoding, JoinDisplayWithoutNameWritesEveryKeyInOrder) {
  auto join = std::make_shared<JoinDisplayMessage>();
  join->seq = 0;
  join->clientId = "c-1";
  join->intent = JoinIntentType::present;
  EXPECT_EQ(join->encode(), R"({"action":"join-display","seq":0,"data":{"clientId":"c-1","name":null,"version":null,)"
                            R"("platform":null,"intent":"present"}})");
}

// Unlike an unset data field, a missing seq is not written as null: the key is left out
// altogether.
TEST(ChannelMessageEncoding, ControlMessagesCarryNoSeq) {
  EXPECT_EQ(ClientConnectedMessage(3).encode(), R"({"action":"client-connected","data":{"ack":3}})");
  EXPECT_EQ(HeartbeatMessage(0).encode(), R"({"action":"heartbeat","data":{"ack":0}})");
  EXPECT_EQ(ChannelClosedMessage(Reason{0, std::nullopt}).encode(),
            R"({"action":"channel-closed","data":{"reason":{"code":0,"text":null}}})");
  // Null appears at two levels: a Reason without text keeps its object and writes "text":null,
  // while no Reason at all turns the whole "reason" value into null.
  EXPECT_EQ(ChannelClosedMessage().encode(), R"({"action":"channel-closed","data":{"reason":null}})");
}

TEST(ChannelMessageEncoding, NestedRecordsKeepTheirOrder) {
  PresentAcceptedMessage accepted;
  accepted.seq = 4;
  accepted.sessionId = "s";
  accepted.iceServers.push_back(RtcIceServer{"u", "p", {"turn:a", "stun:b"}});
  EXPECT_EQ(accepted.encode(), R"({"action":"present-accepted","seq":4,"data":{"sessionId":"s","iceServers":)"
                               R"([{"username":"u","credential":"p","urls":["turn:a","stun:b"]}]}})");

  // No seq is set here, so the key is absent even though display-status can carry one. The empty
  // configuration is set explicitly and comes out as {}, not null.
  DisplayStatusMessage status;
  status.configuration = DisplayConfiguration{};
  status.status = DisplayStatus{true};
  EXPECT_EQ(status.encode(), R"({"action":"display-status","data":{"name":null,"version":null,"platform":null,)"
                             R"("configuration":{},"status":{"moderator":true}}})");

  PresentSignalMessage candidate;
  candidate.sessionId = "s";
  candidate.signalType = SignalMessageType::candidate;
  candidate.candidate = "candidate:1";
  candidate.sdpMid = "0";
  // Index 0 has to be written as 0; a truth test in place of a has-value test would turn it into
  // null.
  candidate.sdpMLineIndex = 0;
  EXPECT_EQ(candidate.encode(), R"({"action":"present-signal","data":{"sessionId":"s","type":"candidate","sdp":null,)"
                                R"("candidate":"candidate:1","sdpMid":"0","sdpMLineIndex":0}})");
}

// Every kind read from a frame as a display writes it, then written back: the
// text must come out the same (all keys present, in order).
TEST(ChannelMessageParsing, EveryKindRoundTrips) {
  // The final comparison is on text, so a frame here must list its keys in the encoder's order and
  // spell out nulls; a key left out would come back as null and fail. In the raw literals \r\n
  // stays as backslash sequences, so the parser has to unescape them and the encoder escape them
  // again. The table is written by hand: a new message kind is covered once a row is added for it.
  const std::vector<std::pair<ChannelMessageType, std::string>> frames = {
      {ChannelMessageType::channelConnected,
       R"({"action":"channel-connected","data":{"heartbeatInterval":5000,"heartbeatTimeout":15000,"reconnectionToken":"R","ack":2}})"},
      {ChannelMessageType::clientConnected, R"({"action":"client-connected","data":{"ack":0}})"},
      {ChannelMessageType::displayStatus,
       R"({"action":"display-status","seq":0,"data":{"name":"Room 1","version":"2.1","platform":"android","configuration":{},"status":{"moderator":false}}})"},
      {ChannelMessageType::joinDisplay,
       R"({"action":"join-display","seq":1,"data":{"clientId":"c","name":"Ann","version":null,"platform":null,"intent":"remoteScreen"}})"},
      {ChannelMessageType::startPresent, R"({"action":"start-present","seq":2,"data":{"sessionId":"s"}})"},
      {ChannelMessageType::presentAccepted,
       R"({"action":"present-accepted","seq":3,"data":{"sessionId":"s","iceServers":[{"username":null,"credential":null,"urls":["stun:x"]}]}})"},
      {ChannelMessageType::presentRejected,
       R"({"action":"present-rejected","seq":4,"data":{"sessionId":"s","reason":{"code":401,"text":"full"}}})"},
      {ChannelMessageType::stopPresent, R"({"action":"stop-present","seq":5,"data":{"sessionId":null}})"},
      {ChannelMessageType::pausePresent, R"({"action":"pause-present","seq":6,"data":{"sessionId":"s"}})"},
      {ChannelMessageType::resumePresent, R"({"action":"resume-present","seq":7,"data":{"sessionId":"s"}})"},
      {ChannelMessageType::presentSignal,
       R"({"action":"present-signal","seq":8,"data":{"sessionId":"s","type":"answer","sdp":"v=0\r\n","candidate":null,"sdpMid":null,"sdpMLineIndex":null}})"},
      {ChannelMessageType::changePresentQuality,
       R"({"action":"change-present-quality","seq":9,"data":{"sessionId":"s","constraints":{"frameRate":15,"height":720}}})"},
      {ChannelMessageType::allowPresent, R"({"action":"allow-present","seq":10,"data":{"sessionId":"S2"}})"},
      {ChannelMessageType::heartbeat, R"({"action":"heartbeat","data":{"ack":11}})"},
      {ChannelMessageType::channelClosed, R"({"action":"channel-closed","data":{"reason":{"code":3,"text":"otp"}}})"},
      {ChannelMessageType::startRemoteScreen, R"({"action":"start-remote-screen","seq":11,"data":{"sessionId":"r"}})"},
      {ChannelMessageType::stopRemoteScreen, R"({"action":"stop-remote-screen","seq":12,"data":{"sessionId":"r"}})"},
      {ChannelMessageType::remoteScreenStatus,
       R"({"action":"remote-screen-status","seq":13,"data":{"sessionId":"r","status":"kicked"}})"},
      {ChannelMessageType::remoteScreenInfo,
       R"({"action":"remote-screen-info","seq":14,"data":{"sessionId":"r","ionSfuRoom":{"url":"wss://sfu/ws","roomId":"room"}}})"},
      {ChannelMessageType::joinDisplayRejected,
       R"({"action":"join-display-rejected","seq":15,"data":{"reason":{"code":401,"text":null}}})"},
  };
  for (const auto& [type, text] : frames) {
    SCOPED_TRACE(text);
    ChannelMessagePtr message = ChannelMessage::parseFrame(text);
    // Stops before the null pointer is used below. It ends the whole test, so the frames after the
    // failing one are not tried.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->type, type);
    // Reads the action with the plain JSON parser, so actionName is checked against the wire text
    // and not against the message code's own reading.
    EXPECT_EQ(actionName(type), Json::parse(text)["action"].get<std::string>());
    EXPECT_EQ(message->encode(), text);
  }
}

TEST(ChannelMessageParsing, ReadsFieldValuesAndTreatsAbsentLikeNull) {
  auto accepted = messageAs<PresentAcceptedMessage>(
      ChannelMessage::parseFrame(R"({"action":"present-accepted","seq":7,"data":{"sessionId":"s"}})"));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->seq, 7);
  EXPECT_TRUE(accepted->iceServers.empty());

  // Here null stands where the first frame had a number or no key: a null seq reads as unset and a
  // null server list as an empty one.
  auto nullServers = messageAs<PresentAcceptedMessage>(
      ChannelMessage::parseFrame(R"({"action":"present-accepted","seq":null,"data":{"iceServers":null}})"));
  ASSERT_TRUE(nullServers);
  EXPECT_FALSE(nullServers->seq.has_value());
  EXPECT_TRUE(nullServers->iceServers.empty());

  // Each "urls" element is taken in its text form.
  auto urls = messageAs<PresentAcceptedMessage>(ChannelMessage::parseFrame(
      R"({"action":"present-accepted","data":{"iceServers":[{"urls":["turn:h:3478",5]}]}})"));
  ASSERT_TRUE(urls);
  // The number 5 becomes "5" here, whereas a number in a plain text field such as "name" makes the
  // frame unreadable.
  EXPECT_EQ(urls->iceServers.at(0).urls, (std::vector<std::string>{"turn:h:3478", "5"}));

  auto connected = messageAs<ChannelConnectedMessage>(
      ChannelMessage::parseFrame(R"({"action":"channel-connected","data":{"reconnectionToken":"T"}})"));
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->reconnectionToken, "T");
  // An absent ack must stay unset and not become 0, which is a valid ack value.
  EXPECT_FALSE(connected->ack.has_value());

  auto status = messageAs<DisplayStatusMessage>(
      ChannelMessage::parseFrame(R"({"action":"display-status","seq":0,"data":{"status":{"moderator":true}}})"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status->moderator, true);
  EXPECT_FALSE(status->configuration.has_value());
}

// An unknown action yields nullptr, and a throw would fail the test, so callers can tell it from a
// broken frame. Matching is case-sensitive: "Heartbeat" is unknown although "heartbeat" exists.
TEST(ChannelMessageParsing, UnknownActionIsIgnoredWithoutError) {
  EXPECT_EQ(ChannelMessage::parseFrame(R"({"action":"foo","seq":1,"data":{}})"), nullptr);
  EXPECT_EQ(ChannelMessage::parseFrame(R"({"action":"Heartbeat","data":{}})"), nullptr);
}

TEST(ChannelMessageParsing, MalformedFramesCannotBeRead) {
  // The rows go from outside in: broken JSON, a top level that is not an object, a missing or
  // non-text action, missing or non-object data, a bad seq, then wrong field types. Null is
  // accepted for optional fields inside data, but not for data itself, a reason's code or, by the
  // same rule of required members, a server's missing urls. Enum texts are case-sensitive. The
  // last seq is 2^63, one more than a signed 64-bit integer can hold, and must be refused, not
  // wrapped.
  const std::vector<std::string> frames = {
      R"(not json)",
      R"({"action":"heartbeat","data":{})",
      R"([1,2,3])",
      R"("heartbeat")",
      R"({"data":{"ack":1}})",
      R"({"action":7,"data":{}})",
      R"({"action":"heartbeat"})",
      R"({"action":"heartbeat","data":[]})",
      R"({"action":"heartbeat","data":null})",
      R"({"action":"heartbeat","seq":"1","data":{}})",
      R"({"action":"display-status","seq":1.5,"data":{}})",
      R"({"action":"heartbeat","data":{"ack":"3"}})",
      R"({"action":"heartbeat","data":{"ack":3.5}})",
      R"({"action":"display-status","seq":0,"data":{"name":42}})",
      R"({"action":"display-status","seq":0,"data":{"status":{"moderator":"yes"}}})",
      R"({"action":"display-status","seq":0,"data":{"status":[]}})",
      R"({"action":"channel-closed","data":{"reason":{"text":"no code"}}})",
      R"({"action":"channel-closed","data":{"reason":{"code":"3"}}})",
      R"({"action":"present-rejected","seq":0,"data":{"reason":{"code":null}}})",
      R"({"action":"present-accepted","seq":0,"data":{"iceServers":[{"username":"u"}]}})",
      R"({"action":"present-accepted","seq":0,"data":{"iceServers":[{"urls":"stun:x"}]}})",
      R"({"action":"present-accepted","seq":0,"data":{"iceServers":{"urls":[]}}})",
      R"({"action":"present-signal","seq":0,"data":{"type":"Offer"}})",
      R"({"action":"join-display","seq":0,"data":{"intent":"share"}})",
      R"({"action":"remote-screen-status","seq":0,"data":{"status":"ACCEPTED"}})",
      R"({"action":"remote-screen-info","seq":0,"data":{"ionSfuRoom":"wss://x"}})",
      R"({"action":"heartbeat","seq":9223372036854775808,"data":{}})",
  };
  for (const auto& text : frames) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ChannelMessage::parseFrame(text), std::invalid_argument);
  }
}

TEST(ChannelMessageEnums, ReadersNameTheBadText) {
  EXPECT_EQ(stringToJoinIntentType("remoteScreen"), JoinIntentType::remoteScreen);
  EXPECT_EQ(stringToSdpType("offer"), SignalMessageType::offer);
  EXPECT_EQ(stringToRemoteScreenStatus("rejected"), RemoteScreenStatus::rejected);
  // The error text must end with the rejected input as it was given, so an empty input leaves the
  // message ending in a colon and a space.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { stringToJoinIntentType("Present"); }, "Invalid JoinIntentType string: Present"},
      {[] { stringToSdpType("Offer"); }, "Invalid SdpType string: Offer"},
      {[] { stringToRemoteScreenStatus(""); }, "Invalid RemoteScreenStatus string: "},
  };
  for (const auto& [call, message] : cases) {
    try {
      call();
      // Reached when the reader returns without throwing; without this line such a case would pass
      // unnoticed.
      ADD_FAILURE() << "no error for " << message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

TEST(ChannelCloseReasons, RemoteCodesConvertByPosition) {
  // Codes 0 and 1 share one result. Code 6 and the values outside the known range, here 9, 42 and
  // -1, fall back to remoteUnknown, so a code must be range-checked before it selects an entry.
  const std::vector<std::pair<std::int64_t, ChannelCloseCode>> cases = {
      {0, ChannelCloseCode::remoteClose},       {1, ChannelCloseCode::remoteClose},
      {2, ChannelCloseCode::instanceNotFound},  {3, ChannelCloseCode::authenticationError},
      {4, ChannelCloseCode::networkError},      {5, ChannelCloseCode::heartbeatTimeout},
      {6, ChannelCloseCode::remoteUnknown},     {7, ChannelCloseCode::invalidDisplayCode},
      {8, ChannelCloseCode::rateLimitExceeded}, {9, ChannelCloseCode::remoteUnknown},
      {42, ChannelCloseCode::remoteUnknown},    {-1, ChannelCloseCode::remoteUnknown},
  };
  for (const auto& [code, expected] : cases) {
    SCOPED_TRACE(code);
    ChannelCloseReason reason = convertRemoteReasonToChannelCloseReason(Reason{code, "why"});
    EXPECT_EQ(reason.code, expected);
    EXPECT_EQ(reason.text, "why");
  }
  // The two conversions are not inverses: a local close is sent as 0, and 0 is read back as
  // remoteClose.
  EXPECT_EQ(convertChannelCloseReasonToReason({ChannelCloseCode::close, std::nullopt}), (Reason{0, std::nullopt}));
  EXPECT_EQ(convertChannelCloseReasonToReason({ChannelCloseCode::rateLimitExceeded, "slow"}), (Reason{8, "slow"}));
}

TEST(ChannelMessageTypes, ActionTableAndControlKinds) {
  EXPECT_EQ(channelMessageTypeFromAction("join-display-rejected"), ChannelMessageType::joinDisplayRejected);
  EXPECT_EQ(channelMessageTypeFromAction(""), ChannelMessageType::unknown);
  EXPECT_EQ(actionName(ChannelMessageType::unknown), "");
  int control = 0;
  // Walks the enum by number, which requires values without gaps from 0 and unknown as the last
  // enumerator. A kind placed after unknown would be skipped.
  for (int i = 0; i < static_cast<int>(ChannelMessageType::unknown); ++i) {
    auto type = static_cast<ChannelMessageType>(i);
    // Going to text and back also proves the action names distinct: if two kinds shared a name,
    // the lookup could return just one of them and the other would fail.
    EXPECT_EQ(channelMessageTypeFromAction(actionName(type)), type) << toString(type);
    if (isControlMessage(type)) ++control;
  }
  EXPECT_TRUE(isControlMessage(ChannelMessageType::channelClosed));
  EXPECT_FALSE(isControlMessage(ChannelMessageType::displayStatus));
  EXPECT_EQ(control, 4);
}

}  // namespace
