// The JSON-RPC dialect without a network: the exact texts the client writes,
// and how each kind of server frame is read or refused.
#include "remote/signal/json_rpc_message.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using namespace lumora::remote;

// The line breaks here are real CR and LF characters. In the raw string literals below, \r\n is
// four characters, namely the JSON escapes the encoder has to produce for them.
const SessionDescription kOffer{"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n", "offer"};

// Whole texts are compared, so a change in member order or an added space fails the test even
// though the JSON would mean the same.
TEST(JsonRpcEncoding, WritesEachMessageCompactlyWithMembersInWireOrder) {
  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
  };
  // Requests end with an id after their params, while answer and trickle carry none and so expect
  // no reply. Empty candidate members are written as null, not left out. In the last row the lone
  // byte FF becomes EF BF BD, the UTF-8 form of the replacement character, instead of making the
  // encoder fail.
  const Case cases[] = {
      {"join", encodeJoinRequest("room-1", "user-1", kOffer, "id-1"),
       R"({"method":"join","params":{"sid":"room-1","uid":"user-1","offer":{"sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n","type":"offer"}},"id":"id-1"})"},
      {"offer", encodeOfferRequest(kOffer, "id-2"),
       R"({"method":"offer","params":{"desc":{"sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n","type":"offer"}},"id":"id-2"})"},
      {"answer", encodeAnswerNotification({"a", "answer"}),
       R"({"method":"answer","params":{"desc":{"sdp":"a","type":"answer"}}})"},
      {"trickle", encodeTrickleNotification({1, {"candidate:1 1 udp 1 127.0.0.1 5000 typ host", "0", 0}}),
       R"({"method":"trickle","params":{"target":1,"candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0}}})"},
      {"trickle with null members", encodeTrickleNotification({0, {std::nullopt, std::nullopt, std::nullopt}}),
       R"({"method":"trickle","params":{"target":0,"candidate":{"candidate":null,"sdpMid":null,"sdpMLineIndex":null}}})"},
      {"text that is not UTF-8", encodeAnswerNotification({"\xff", "answer"}),
       "{\"method\":\"answer\",\"params\":{\"desc\":{\"sdp\":\"\xEF\xBF\xBD\",\"type\":\"answer\"}}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(JsonRpcParsing, ReadsServerMessages) {
  {
    // A server offer has the description directly in params, unlike the client's own offer, which
    // wraps it in desc. The numeric id does not stop the frame from being read as an offer.
    const auto message = parseIncomingMessage(R"({"method":"offer","params":{"type":"offer","sdp":"x"},"id":7})");
    // The check is fatal because std::get on another alternative would throw and end the test with
    // a less useful message.
    ASSERT_TRUE(std::holds_alternative<RemoteOfferMessage>(message));
    EXPECT_EQ(std::get<RemoteOfferMessage>(message).description, (SessionDescription{"x", "offer"}));
  }
  {
    // A null sdpMid reads as an empty optional, while the index beside it keeps its value; each
    // member is handled separately.
    const auto message = parseIncomingMessage(
        R"({"method":"trickle","params":{"target":1,"candidate":{"candidate":"c","sdpMid":null,"sdpMLineIndex":3}}})");
    ASSERT_TRUE(std::holds_alternative<RemoteTrickleMessage>(message));
    EXPECT_EQ(std::get<RemoteTrickleMessage>(message).trickle, (Trickle{1, {"c", std::nullopt, 3}}));
  }
  {
    // With no method, the result member is what makes this a response. The jsonrpc member is
    // accepted, though the client does not write one itself.
    const auto message = parseIncomingMessage(R"({"jsonrpc":"2.0","id":"r1","result":{"sdp":"s","type":"answer"}})");
    ASSERT_TRUE(std::holds_alternative<ResponseMessage>(message));
    const auto& response = std::get<ResponseMessage>(message);
    EXPECT_EQ(response.id, "r1");
    EXPECT_EQ(response.description, (SessionDescription{"s", "answer"}));
  }
  {
    // A result that is not a description is still a response, so that the
    // request it answers can be failed.
    const auto message = parseIncomingMessage(R"({"id":"r2","result":true})");
    ASSERT_TRUE(std::holds_alternative<ResponseMessage>(message));
    const auto& response = std::get<ResponseMessage>(message);
    EXPECT_EQ(response.id, "r2");
    EXPECT_FALSE(response.description);
    EXPECT_FALSE(response.resultError.empty());
  }
  {
    const auto message = parseIncomingMessage(R"({"id":"r3","error":{"code":-32601,"message":"no such method"}})");
    ASSERT_TRUE(std::holds_alternative<ErrorMessage>(message));
    const auto& error = std::get<ErrorMessage>(message);
    EXPECT_EQ(error.id, "r3");
    // The numeric code is kept as text, which lets the same field hold whatever the server puts
    // there, as the next block shows.
    EXPECT_EQ(error.code, "-32601");
    EXPECT_EQ(error.message, "no such method");
  }
  {
    const auto message = parseIncomingMessage(R"({"error":{"message":{"why":1}}})");
    ASSERT_TRUE(std::holds_alternative<ErrorMessage>(message));
    // Nothing is required inside the error object: a missing id stays empty, a missing code reads
    // as the text null, and a message that is not a string is kept as its compact JSON.
    EXPECT_EQ(std::get<ErrorMessage>(message).id, std::nullopt);
    EXPECT_EQ(std::get<ErrorMessage>(message).code, "null");
    EXPECT_EQ(std::get<ErrorMessage>(message).message, R"({"why":1})");
  }
}

TEST(JsonRpcParsing, IgnoresMessagesWithNothingToActOn) {
  // A null member counts as absent. The last text shows that a method takes precedence: an error
  // object next to an unknown method does not make the frame an error message.
  for (const char* text : {R"({})", R"({"method":"ping","params":{}})", R"({"method":null,"result":null,"error":null})",
                           R"({"method":"bye","error":{"code":1}})"})
    EXPECT_TRUE(std::holds_alternative<IgnoredMessage>(parseIncomingMessage(text))) << text;
}

TEST(JsonRpcParsing, RefusesFramesOfTheWrongShape) {
  // The numbers sit at type limits: 18446744073709551615 is 2^64 - 1, too large for a signed
  // 64-bit integer, and 4294967296 is 2^32, which would turn into 0 if cut to 32 bits. Fractions,
  // booleans and numeric strings are refused too, not converted. The last row is well formed apart
  // from a byte that is not UTF-8.
  const char* cases[] = {
      "",
      "not json",
      R"([1,2])",
      R"("text")",
      R"({"method":5})",
      R"({"method":"offer"})",
      R"({"method":"offer","params":{"sdp":"x"}})",
      R"({"method":"offer","params":{"sdp":1,"type":"offer"}})",
      R"({"method":"trickle","params":{"target":"1","candidate":{}}})",
      R"({"method":"trickle","params":{"target":1.5,"candidate":{}}})",
      R"({"method":"trickle","params":{"target":true,"candidate":{}}})",
      R"({"method":"trickle","params":{"target":null,"candidate":{}}})",
      R"({"method":"trickle","params":{"target":18446744073709551615,"candidate":{}}})",
      R"({"method":"trickle","params":{"target":0}})",
      R"({"method":"trickle","params":{"target":0,"candidate":{"candidate":7}}})",
      R"({"method":"trickle","params":{"target":0,"candidate":{"sdpMLineIndex":"0"}}})",
      R"({"method":"trickle","params":{"target":0,"candidate":{"sdpMLineIndex":4294967296}}})",
      R"({"error":"boom"})",
      "{\"method\":\"offer\",\"params\":{\"sdp\":\"\xff\",\"type\":\"offer\"}}",
  };
  // The exact exception type matters: callers catch MessageFormatError alone, so an error of the
  // JSON library leaking through would fail here.
  for (const char* text : cases) EXPECT_THROW(parseIncomingMessage(text), MessageFormatError) << text;
}

TEST(JsonRpcParsing, TrickleCandidateMembersMayBeNullOrMissing) {
  // An empty candidate object is accepted, whereas a trickle without the candidate member itself
  // is among the refused frames above.
  const auto message = parseIncomingMessage(R"({"method":"trickle","params":{"target":0,"candidate":{}}})");
  ASSERT_TRUE(std::holds_alternative<RemoteTrickleMessage>(message));
  EXPECT_EQ(std::get<RemoteTrickleMessage>(message).trickle, (Trickle{0, {std::nullopt, std::nullopt, std::nullopt}}));
}

}  // namespace
