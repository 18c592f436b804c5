// The standard method codec of the plug-in interface: a small typed binary
// format for values, and the envelopes of a method call and of its reply.
//
// Value   := tag payload
//   0 null | 1 true | 2 false | 3 int32 (4 bytes LE) | 4 int64 (8 bytes LE)
//   5 float64 (8 bytes LE, IEEE 754) | 6 string (size, UTF-8 bytes)
//   7 list (count, values) | 8 map (count, key value pairs)
//   sizes and counts are unsigned LEB128.
// Call    := Value(string method name) Value(arguments; null when none)
// Reply   := empty                                 -> not implemented
//          | 0x00 Value(result)                   -> success
//          | 0x01 Value(string code) Value(message: string or null) Value(details)
//
// Decoding never trusts the other side: every length is checked against the
// bytes that are left, nesting is limited, and trailing bytes are an error.
#ifndef ORVANE_METHOD_CODEC_H_
#define ORVANE_METHOD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/encodable_value.h"

namespace orvane {

using Bytes = std::vector<uint8_t>;

struct MethodCall {
  std::string method;
  EncodableValue arguments;  // null when the call has none
};

struct MethodReply {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::notImplemented;
  EncodableValue result;  // success
  std::string errorCode;  // error
  std::optional<std::string> errorMessage;
  EncodableValue errorDetails;
};

class MethodCodec {
 public:
  // Deepest nesting of lists and maps that a decoder accepts.
  static constexpr int kMaxDepth = 64;

  static const MethodCodec& Standard();

  Bytes EncodeValue(const EncodableValue& value) const;
  std::optional<EncodableValue> DecodeValue(const uint8_t* data, size_t size) const;

  Bytes EncodeMethodCall(const MethodCall& call) const;
  std::optional<MethodCall> DecodeMethodCall(const uint8_t* data, size_t size) const;

  Bytes EncodeSuccessEnvelope(const EncodableValue& result) const;
  Bytes EncodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message,
                            const EncodableValue& details) const;
  Bytes EncodeNotImplemented() const { return {}; }
  std::optional<MethodReply> DecodeEnvelope(const uint8_t* data, size_t size) const;
};

}  // namespace orvane

#endif  // ORVANE_METHOD_CODEC_H_
