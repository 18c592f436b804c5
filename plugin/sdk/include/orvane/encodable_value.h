// Values that cross the plug-in boundary. The alternatives are exactly the
// types the method codec can carry.
#ifndef ORVANE_ENCODABLE_VALUE_H_
#define ORVANE_ENCODABLE_VALUE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
// Entries in the order they were written. Keys are unique: the decoder
// refuses a repeated key, and Set() replaces an existing one.
class EncodableMap : public std::vector<std::pair<EncodableValue, EncodableValue>> {
 public:
  using std::vector<std::pair<EncodableValue, EncodableValue>>::vector;
  const EncodableValue* Get(const EncodableValue& key) const;
  void Set(EncodableValue key, EncodableValue value);
};

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // A string literal would otherwise pick the bool alternative.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // Looks a text key up in a map value; null when this is no map or the key is absent.
  const EncodableValue* Find(const std::string& key) const {
    const auto* map = std::get_if<EncodableMap>(this);
    return map ? map->Get(EncodableValue(key)) : nullptr;
  }

  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return static_cast<const EncodableVariant&>(a) == static_cast<const EncodableVariant&>(b);
  }
};

inline const EncodableValue* EncodableMap::Get(const EncodableValue& key) const {
  for (const auto& entry : *this) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

inline void EncodableMap::Set(EncodableValue key, EncodableValue value) {
  for (auto& entry : *this) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  emplace_back(std::move(key), std::move(value));
}

}  // namespace orvane

#endif  // ORVANE_ENCODABLE_VALUE_H_
