/*
 * Turns values, method calls and replies into bytes and back. Encoding appends to one growing
 * buffer through Writer, and decoding walks a borrowed buffer through Reader, whose position only
 * moves forward. Both recurse through their Value() for lists and maps. Calls and envelopes are
 * values laid end to end without field names, so the decoders must read them in exactly the order
 * the encoders write them.
 */
#include "orvane/method_codec.h"

#include <cstring>
#include <type_traits>

namespace orvane {
namespace {

// These numbers are the wire format, so both sides must agree on them. A bool has no payload
// because the tag itself carries its value.
enum Tag : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 5,
  kString = 6,
  kList = 7,
  kMap = 8,
};

// Same-sized unsigned integer, so that byte order is explicit and not the host's.
template <typename T>
using UnsignedOf = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void Byte(uint8_t b) { out_.push_back(b); }

  // Writes seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
  // 0xAC 0x02. Testing at the end of the loop lets 0 still produce one byte.
  void Size(size_t n) {
    do {
      uint8_t b = n & 0x7f;
      n >>= 7;
      if (n) b |= 0x80;
      out_.push_back(b);
    } while (n);
  }

  template <typename T>
  void Fixed(T v) {
    // Copying the bits keeps a double's exact pattern, and shifting them out puts the low byte
    // first: the int32 258 is written as 02 01 00 00.
    UnsignedOf<T> raw;
    std::memcpy(&raw, &v, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<uint8_t>(raw >> (8 * i)));
  }

  void Value(const EncodableValue& value) {
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            Byte(kNull);
          } else if constexpr (std::is_same_v<T, bool>) {
            Byte(v ? kTrue : kFalse);
          } else if constexpr (std::is_same_v<T, int32_t>) {
            Byte(kInt32);
            Fixed(v);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            Byte(kInt64);
            Fixed(v);
          } else if constexpr (std::is_same_v<T, double>) {
            Byte(kFloat64);
            Fixed(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            Byte(kString);
            Size(v.size());
            out_.insert(out_.end(), v.begin(), v.end());
          } else if constexpr (std::is_same_v<T, EncodableList>) {
            Byte(kList);
            Size(v.size());
            for (const auto& item : v) Value(item);
          } else {
            // Makes a new variant alternative fail to compile here instead of being written as a
            // map.
            static_assert(std::is_same_v<T, EncodableMap>);
            Byte(kMap);
            Size(v.size());
            for (const auto& [key, item] : v) {
              Value(key);
              Value(item);
            }
          }
        },
        static_cast<const EncodableVariant&>(value));
  }

 private:
  Bytes& out_;
};

class Reader {
 public:
  // Null data counts as empty, so the first read fails instead of dereferencing it.
  Reader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  bool AtEnd() const { return pos_ == size_; }
  // Cannot wrap below zero, because pos_ advances only after a check that enough bytes are left.
  size_t Left() const { return size_ - pos_; }

  bool Byte(uint8_t& b) {
    if (Left() < 1) return false;
    b = data_[pos_++];
    return true;
  }

  // Joins the seven-bit groups again: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. Fails when the input
  // ends early or when ten bytes in a row all announce another one. Sets n only on success.
  bool Size(size_t& n) {
    uint64_t result = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b;
      if (!Byte(b)) return false;
      result |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        // Every element takes at least one byte, so no honest size can exceed what is left.
        if (result > Left()) return false;
        n = static_cast<size_t>(result);
        return true;
      }
    }
    return false;
  }

  template <typename T>
  bool Fixed(T& v) {
    if (Left() < sizeof(T)) return false;
    UnsignedOf<T> raw = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      raw |= static_cast<UnsignedOf<T>>(static_cast<UnsignedOf<T>>(data_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    std::memcpy(&v, &raw, sizeof(T));
    return true;
  }

  // Reads one value, with depth counting the lists and maps around it. After a failure the
  // position may be in the middle of a value, so callers must abandon the whole message.
  bool Value(EncodableValue& out, int depth) {
    uint8_t tag;
    if (!Byte(tag)) return false;
    switch (tag) {
      case kNull: out = EncodableValue(); return true;
      case kTrue: out = true; return true;
      case kFalse: out = false; return true;
      case kInt32: {
        int32_t v;
        if (!Fixed(v)) return false;
        out = v;
        return true;
      }
      case kInt64: {
        int64_t v;
        if (!Fixed(v)) return false;
        out = v;
        return true;
      }
      case kFloat64: {
        double v;
        if (!Fixed(v)) return false;
        out = v;
        return true;
      }
      case kString: {
        size_t n;
        if (!Size(n)) return false;
        // Size() has already checked n against the bytes left, so this range lies inside the
        // buffer.
        out = std::string(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return true;
      }
      case kList: {
        size_t n;
        // The outermost container has depth 0, so 64 nested ones pass and a 65th fails, even an
        // empty one. This bounds the recursion.
        if (!Size(n) || depth >= MethodCodec::kMaxDepth) return false;
        EncodableList list;
        list.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          EncodableValue item;
          if (!Value(item, depth + 1)) return false;
          list.push_back(std::move(item));
        }
        out = std::move(list);
        return true;
      }
      case kMap: {
        size_t n;
        // Size() allows one byte per entry although a key and its value need two or more; a count
        // that is too high fails in the reads below.
        if (!Size(n) || depth >= MethodCodec::kMaxDepth) return false;
        EncodableMap map;
        for (size_t i = 0; i < n; ++i) {
          EncodableValue key, item;
          if (!Value(key, depth + 1) || !Value(item, depth + 1)) return false;
          // A repeated key would make the meaning depend on which copy wins.
          if (map.Get(key)) return false;
          map.emplace_back(std::move(key), std::move(item));
        }
        out = std::move(map);
        return true;
      }
      // The length of an unknown value cannot be told, so it cannot be skipped.
      default: return false;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

const MethodCodec& MethodCodec::Standard() {
  static const MethodCodec codec;
  return codec;
}

Bytes MethodCodec::EncodeValue(const EncodableValue& value) const {
  Bytes out;
  Writer(out).Value(value);
  return out;
}

std::optional<EncodableValue> MethodCodec::DecodeValue(const uint8_t* data, size_t size) const {
  Reader reader(data, size);
  EncodableValue value;
  // An empty optional means refused input, while a decoded null is a present value.
  if (!reader.Value(value, 0) || !reader.AtEnd()) return std::nullopt;
  return value;
}

Bytes MethodCodec::EncodeMethodCall(const MethodCall& call) const {
  Bytes out;
  Writer writer(out);
  writer.Value(EncodableValue(call.method));
  writer.Value(call.arguments);
  return out;
}

std::optional<MethodCall> MethodCodec::DecodeMethodCall(const uint8_t* data, size_t size) const {
  Reader reader(data, size);
  EncodableValue name;
  MethodCall call;
  // Null arguments still take a tag byte, so a message that ends after the name is refused.
  if (!reader.Value(name, 0) || !reader.Value(call.arguments, 0) || !reader.AtEnd()) return std::nullopt;
  auto* text = std::get_if<std::string>(&name);
  if (!text) return std::nullopt;
  call.method = std::move(*text);
  return call;
}

Bytes MethodCodec::EncodeSuccessEnvelope(const EncodableValue& result) const {
  Bytes out;
  Writer writer(out);
  writer.Byte(kEnvelopeSuccess);
  writer.Value(result);
  return out;
}

Bytes MethodCodec::EncodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message,
                                       const EncodableValue& details) const {
  Bytes out;
  Writer writer(out);
  writer.Byte(kEnvelopeError);
  writer.Value(EncodableValue(code));
  // A missing message is written as null so that the details stay the third value.
  writer.Value(message ? EncodableValue(*message) : EncodableValue());
  writer.Value(details);
  return out;
}

std::optional<MethodReply> MethodCodec::DecodeEnvelope(const uint8_t* data, size_t size) const {
  MethodReply reply;
  // An empty reply is a valid answer, not a decoding failure. Returning here also guarantees that
  // the read of the kind byte below succeeds.
  if (size == 0 || !data) {
    reply.kind = MethodReply::Kind::notImplemented;
    return reply;
  }
  Reader reader(data, size);
  uint8_t kind;
  reader.Byte(kind);
  if (kind == kEnvelopeSuccess) {
    reply.kind = MethodReply::Kind::success;
    if (!reader.Value(reply.result, 0) || !reader.AtEnd()) return std::nullopt;
    return reply;
  }
  if (kind != kEnvelopeError) return std::nullopt;
  reply.kind = MethodReply::Kind::error;
  EncodableValue code, message;
  if (!reader.Value(code, 0) || !reader.Value(message, 0) || !reader.Value(reply.errorDetails, 0) || !reader.AtEnd()) {
    return std::nullopt;
  }
  auto* codeText = std::get_if<std::string>(&code);
  if (!codeText) return std::nullopt;
  reply.errorCode = std::move(*codeText);
  // Null leaves errorMessage unset, which keeps it distinct from an empty text; any other type is
  // refused.
  if (auto* messageText = std::get_if<std::string>(&message)) {
    reply.errorMessage = std::move(*messageText);
  } else if (!message.IsNull()) {
    return std::nullopt;
  }
  return reply;
}

}  // namespace orvane
