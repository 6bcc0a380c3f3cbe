/*
 * Encodes ids for URLs: each byte outside the unreserved set becomes %XX, and pathSegment also
 * refuses ids that name no segment.
 */
#include "rest/PercentEncoding.hpp"

namespace tarvolin {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so bytes above 0x7F index kHex correctly; 0xC3 gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      encoded += ch;
    } else {
      encoded += '%';
      // High digit first, then low: a space, 0x20, becomes "%20".
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::optional<std::string> pathSegment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  return percentEncoded(id);
}

}  // namespace tarvolin
