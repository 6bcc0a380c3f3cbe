// JSON text from outside (a broker message, a deployment file) read for a peer or a host
// program, through the library's bounded reader: nothing nested deeper than it allows is built.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvolin::peers {

/// The JSON object the text holds; absent when it is not one or nests too deep. Never throws.
std::optional<nlohmann::json> readJsonObject(std::string_view text);

}  // namespace tarvolin::peers
