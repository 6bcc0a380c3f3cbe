/*
 * Turns outside JSON text into a document only after a linear pre-scan shows no array or object
 * nests deeper than the limit, so the recursive parser never meets deep input; parseJsonObject
 * narrows the result to objects.
 */
#include "platform/storage/JsonText.hpp"

namespace tarvolin::platform {

bool jsonNestingWithin(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      // Brackets inside strings, and escaped quotes, never change the depth.
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With limit 64, the 65th unclosed opener fails at once.
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // A stray closer cannot underflow; the parser rejects it later.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<nlohmann::json> parseJson(std::string_view text, std::size_t limit) {
  if (!jsonNestingWithin(text, limit)) return std::nullopt;
  try {
    // Malformed text yields a discarded value rather than throwing.
    auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
  } catch (...) {
    // Allocation failure is the only way left to throw.
    return std::nullopt;
  }
}

std::optional<nlohmann::json> parseJsonObject(std::string_view text, std::size_t limit) {
  auto document = parseJson(text, limit);
  if (!document || !document->is_object()) return std::nullopt;
  return document;
}

}  // namespace tarvolin::platform
