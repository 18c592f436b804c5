#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumora::channel {

// A decoded display code: the display's private IPv4 address and its instance
// index (0 = no tunnel lookup).
struct DisplayCode {
  std::string ipAddress;
  std::int64_t instanceIndex = 0;

  bool operator==(const DisplayCode&) const = default;
};

struct IpIndex {
  int segment = 0;
  std::uint32_t index = 0;
};

enum class Ipv4Class { classC, classB, classA };

// Raised when the code text cannot be read as a display code.
class DisplayCodeFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Decodes a code whose dashes have already been removed. Letters may be of
// either case. Throws DisplayCodeFormatError for an empty code, a character that
// is not a base-36 digit, or a value whose instance index does not fit in 64 bits.
DisplayCode decodeDisplayCode(std::string_view code);

// Removes every '-' from a code as typed by the user.
std::string stripDashes(std::string_view typed);

int findSegmentIndex(std::uint64_t remainder);
std::string mapIpIndexToIpAddress(IpIndex ipIndex);
std::string intToIPv4(std::uint32_t value);

}  // namespace lumora::channel
