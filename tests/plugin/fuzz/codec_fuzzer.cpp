// libFuzzer target: bytes from the other side of the plug-in boundary, fed to
// every decoder of the method codec. Whatever decodes must encode again and
// decode to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "orvane/method_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orvane::MethodCodec& codec = orvane::MethodCodec::Standard();

  if (auto value = codec.DecodeValue(data, size)) {
    const orvane::Bytes once = codec.EncodeValue(*value);
    auto again = codec.DecodeValue(once.data(), once.size());
    if (!again || codec.EncodeValue(*again) != once) std::abort();
  }
  if (auto call = codec.DecodeMethodCall(data, size)) {
    const orvane::Bytes once = codec.EncodeMethodCall(*call);
    auto again = codec.DecodeMethodCall(once.data(), once.size());
    if (!again || codec.EncodeMethodCall(*again) != once) std::abort();
  }
  if (auto reply = codec.DecodeEnvelope(data, size)) {
    orvane::Bytes once;
    switch (reply->kind) {
      case orvane::MethodReply::Kind::success: once = codec.EncodeSuccessEnvelope(reply->result); break;
      case orvane::MethodReply::Kind::error:
        once = codec.EncodeErrorEnvelope(reply->errorCode, reply->errorMessage, reply->errorDetails);
        break;
      case orvane::MethodReply::Kind::notImplemented:
        if (size != 0) std::abort();
        break;
    }
    auto again = codec.DecodeEnvelope(once.data(), once.size());
    if (!again || again->kind != reply->kind) std::abort();
  }
  return 0;
}
