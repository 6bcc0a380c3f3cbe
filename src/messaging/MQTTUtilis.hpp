// Static helpers of the broker link: the connection's identity and password, the own-positions
// topic and the account shadow's switches. Stateless and safe from any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class MQTTUtilis {
 public:
  MQTTUtilis() = delete;

  /// The stored user id, "_" and the device's vendor identifier.
  static std::string generate_client();
  /// "sdk_" + the time stamp.
  static std::string generate_username(const std::string& timeStamp);
  /// The SHA-512 hex digest of the stored user id (as stored), the time stamp and the salt,
  /// joined without a separator. A secret: never log it.
  static std::string generate_password(const std::string& timeStamp);

  /// "locations/A/P/U", or "test_locations/A/P/U" in the test environment (chosen at each call);
  /// absent when an id cannot stand in a topic.
  static std::optional<std::string> toTopicSubscribe();

  /// Stores the account shadow's "location_tracking" and "pub/sub" switches that the document
  /// holds; an absent one keeps its stored value.
  static void pubsubState(const nlohmann::json& shadowDocument);
};

}  // namespace tarvolin
