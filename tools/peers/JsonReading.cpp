/*
 * Passes the text unchanged to the library's bounded JSON object reader.
 */
#include "peers/JsonReading.hpp"

#include "platform/storage/JsonText.hpp"

namespace tarvolin::peers {

std::optional<nlohmann::json> readJsonObject(std::string_view text) {
  return platform::parseJsonObject(text);
}

}  // namespace tarvolin::peers
