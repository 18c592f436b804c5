/*
 * Pins the method codec's byte format and what it refuses: values are encoded and decoded back,
 * some encodings are compared with hand-written bytes, and malformed input must be rejected.
 * Method calls and replies are then checked as sequences of such encoded values. Decoding reports
 * bad input through an empty result, so the tests assert that a result exists before reading it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvane/method_codec.h"

namespace orvane {
namespace {

const MethodCodec& codec = MethodCodec::Standard();

// Wraps an int32 in one list per level: depth 0 is 1 and depth 2 is [[1]].
EncodableValue Nested(int depth) {
  EncodableValue value = int32_t{1};
  for (int i = 0; i < depth; ++i) value = EncodableList{value};
  return value;
}

TEST(PluginCodec, ValuesSurviveARoundTrip) {
  EncodableMap map;
  map.Set("action", int32_t{0});
  map.Set("id", int32_t{-7});
  // 1 << 40 does not fit in an int32, so this key needs the 64-bit form and gives the map mixed
  // key types.
  const EncodableValue wideKey(int64_t{1} << 40);
  const EncodableValue listValue(EncodableList{EncodableValue(), true, false});
  map.push_back({wideKey, listValue});
  // The string with an embedded zero byte needs its explicit length, 3 + 3 + 1 + 1 = 8 bytes;
  // without it the text would end at the zero and hold only 6.
  const std::vector<EncodableValue> values = {
      EncodableValue(),
      true,
      false,
      int32_t{0},
      std::numeric_limits<int32_t>::min(),
      std::numeric_limits<int32_t>::max(),
      std::numeric_limits<int64_t>::min(),
      int64_t{0x0102030405060708},
      0.5,
      -std::numeric_limits<double>::infinity(),
      std::string(),
      std::string("Windows 10+"),
      std::string("\xe8\xa7\xb8\xe6\x8e\xa7\0x", 8),
      std::string(300, 'a'),  // a size that needs two LEB128 bytes
      EncodableList{},
      EncodableMap{},
      map,
      Nested(MethodCodec::kMaxDepth),
  };
  for (const auto& value : values) {
    const Bytes bytes = codec.EncodeValue(value);
    const auto decoded = codec.DecodeValue(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value()) << "index " << value.index();
    EXPECT_EQ(*decoded, value) << "index " << value.index();
    // Pins the stored type too: an int32 must not come back as an int64.
    EXPECT_EQ(decoded->index(), value.index());
  }
}

TEST(PluginCodec, NanKeepsItsBits) {
  const Bytes bytes = codec.EncodeValue(std::numeric_limits<double>::quiet_NaN());
  const auto decoded = codec.DecodeValue(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded && std::holds_alternative<double>(*decoded));
  // NaN is unequal to itself, so comparing with EXPECT_EQ cannot serve here.
  EXPECT_TRUE(std::isnan(std::get<double>(*decoded)));
}

TEST(PluginCodec, WireFormatIsLittleEndianWithLeb128Sizes) {
  EXPECT_EQ(codec.EncodeValue(int32_t{0x01020304}), (Bytes{3, 4, 3, 2, 1}));
  // One tag byte, two size bytes and the text: 200 is 0xC8 0x01 in LEB128, seven bits per byte
  // with the low bits first.
  EXPECT_EQ(codec.EncodeValue(std::string(200, 'x')).size(), 1u + 2u + 200u);
  EXPECT_EQ(codec.EncodeValue(EncodableValue("ab")), (Bytes{6, 2, 'a', 'b'}));
  EXPECT_EQ(codec.EncodeValue(EncodableValue()), (Bytes{0}));
}

TEST(PluginCodec, MalformedValuesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The huge list count decodes to 4,294,967,295 with no elements behind it, so it must be refused
  // without trusting the count for an allocation. In the trailing-bytes case the first byte is
  // already a whole null and the second is left over.
  const Case cases[] = {
      {"empty", {}},
      {"unknown tag", {9}},
      {"truncated int32", {3, 1, 2, 3}},
      {"truncated int64", {4, 1, 2, 3, 4, 5, 6, 7}},
      {"truncated float64", {5, 0, 0}},
      {"string longer than the message", {6, 5, 'a'}},
      {"size with a runaway continuation", {6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {"huge list count", {7, 0xff, 0xff, 0xff, 0xff, 0x0f}},
      {"list missing an element", {7, 2, 0}},
      {"map missing a value", {8, 1, 0}},
      {"map with a repeated key", {8, 2, 1, 0, 1, 1}},
      {"trailing bytes", {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(codec.DecodeValue(c.bytes.data(), c.bytes.size()).has_value()) << c.what;
  }
  // One level past the depth that the round-trip test accepts, so the two tests together fix the
  // limit exactly.
  const Bytes tooDeep = codec.EncodeValue(Nested(MethodCodec::kMaxDepth + 1));
  EXPECT_FALSE(codec.DecodeValue(tooDeep.data(), tooDeep.size()).has_value());
}

TEST(PluginCodec, MethodCallEnvelope) {
  EncodableMap args;
  args.Set("x", int32_t{5});
  const Bytes bytes = codec.EncodeMethodCall({"sendTouch", args});
  const auto call = codec.DecodeMethodCall(bytes.data(), bytes.size());
  ASSERT_TRUE(call);
  EXPECT_EQ(call->method, "sendTouch");
  EXPECT_EQ(call->arguments, EncodableValue(args));

  const Bytes noArgs = codec.EncodeMethodCall({"getPlatformVersion", {}});
  const auto bare = codec.DecodeMethodCall(noArgs.data(), noArgs.size());
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->arguments.IsNull());

  // A complete int32 followed by a null argument, so only the type of the name is wrong.
  const Bytes numberName = {3, 1, 0, 0, 0, 0};
  EXPECT_FALSE(codec.DecodeMethodCall(numberName.data(), numberName.size()));
  // A call without arguments still carries an encoded null, so a name alone counts as cut short.
  const Bytes nameOnly = {6, 1, 'a'};
  EXPECT_FALSE(codec.DecodeMethodCall(nameOnly.data(), nameOnly.size()));
}

TEST(PluginCodec, ReplyEnvelopes) {
  const Bytes ok = codec.EncodeSuccessEnvelope(true);
  auto reply = codec.DecodeEnvelope(ok.data(), ok.size());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, MethodReply::Kind::success);
  EXPECT_EQ(reply->result, EncodableValue(true));

  const Bytes error = codec.EncodeErrorEnvelope("InvalidArgument", "Invalid argument", {});
  reply = codec.DecodeEnvelope(error.data(), error.size());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, MethodReply::Kind::error);
  EXPECT_EQ(reply->errorCode, "InvalidArgument");
  EXPECT_EQ(reply->errorMessage, std::optional<std::string>("Invalid argument"));
  EXPECT_TRUE(reply->errorDetails.IsNull());

  const Bytes noMessage = codec.EncodeErrorEnvelope("E", std::nullopt, EncodableList{int32_t{1}});
  reply = codec.DecodeEnvelope(noMessage.data(), noMessage.size());
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->errorMessage.has_value());
  EXPECT_EQ(reply->errorDetails, EncodableValue(EncodableList{int32_t{1}}));

  // An empty reply is valid and means not implemented, unlike an empty value, which DecodeValue
  // refuses.
  reply = codec.DecodeEnvelope(nullptr, 0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, MethodReply::Kind::notImplemented);

  // The first byte is the kind, 0 for success and 1 for error, so 2 is unknown. The next two are
  // full errors (code, message, details) with an int32 where the code or message string belongs;
  // the last has a byte left after its value.
  const Bytes badKind = {2, 0};
  const Bytes numericCode = {1, 3, 0, 0, 0, 0, 0, 0};
  const Bytes numericMessage = {1, 6, 1, 'E', 3, 0, 0, 0, 0, 0};
  const Bytes successTrailing = {0, 1, 1};
  for (const Bytes* b : {&badKind, &numericCode, &numericMessage, &successTrailing}) {
    EXPECT_FALSE(codec.DecodeEnvelope(b->data(), b->size()));
  }
}

}  // namespace
}  // namespace orvane
