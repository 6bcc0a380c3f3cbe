// The one way outside JSON text (REST replies, broker messages, shadow documents, stored
// settings) becomes a document. Nothing nested deeper than the limit is ever built, so no
// printer, reader or destructor further on can run out of stack on hostile input.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvolin::platform {

/// Deeper than any document the backend, the broker or the settings store produce.
inline constexpr std::size_t kJsonNestingLimit = 64;

/// True when no array or object in the text (strings excluded) opens more than `limit` levels
/// deep. Linear, allocation-free; it does not check that the text is JSON.
bool jsonNestingWithin(std::string_view text, std::size_t limit = kJsonNestingLimit);

/// The document the text holds; absent when it is not JSON, or nests deeper than `limit`.
/// Never throws.
std::optional<nlohmann::json> parseJson(std::string_view text,
                                        std::size_t limit = kJsonNestingLimit);

/// As parseJson, but only a JSON object counts.
std::optional<nlohmann::json> parseJsonObject(std::string_view text,
                                              std::size_t limit = kJsonNestingLimit);

}  // namespace tarvolin::platform
