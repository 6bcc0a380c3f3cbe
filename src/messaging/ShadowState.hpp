// The account shadow's desired switches. Only "state" -> "desired" of a shadow document is read;
// everything else in it is ignored.
#pragma once

#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class ShadowState {
 public:
  /// Reads "location_tracking" and "pub/sub"; a missing object, a missing key or a value that is
  /// not a boolean leaves that switch absent. Never throws.
  static ShadowState fromDictionary(const nlohmann::json& shadowDocument);

  /// The object under "state" -> "desired"; nullptr when either is missing or not an object.
  static const nlohmann::json* desired(const nlohmann::json& shadowDocument);
  /// The boolean under the key of a desired object; absent for anything else.
  static std::optional<bool> flag(const nlohmann::json& desired, const char* key);

  std::optional<bool> location_tracking;
  std::optional<bool> pub_sub;

 private:
  ShadowState() = default;
};

}  // namespace tarvolin
