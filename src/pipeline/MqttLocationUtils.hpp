// The live location message handed to the messaging link.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "messaging/MQTTManager.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin {

class MqttLocationUtils {
 public:
  MqttLocationUtils() = delete;

  /// Builds the message for the position (LocationUtils::getMQTTString) and publishes it on the
  /// shared link. `completionHandler` gets the link's hand-over answer before this returns; it
  /// is not called when no message could be made, nor when the link did not offer the message
  /// to its client (not connected, or the account's pub/sub state off). `acknowledged` follows
  /// later for a message that was handed over. True when a message was made and published.
  static bool mqttLocationData(const Location& location, const std::string& activity, bool isManual,
                               std::int64_t speed, const std::optional<std::string>& locationId,
                               const std::optional<std::string>& recordedAt,
                               const MQTTManager::PublishCompletion& completionHandler,
                               MQTTManager::AcknowledgementHandler acknowledged = {});
};

}  // namespace tarvolin
