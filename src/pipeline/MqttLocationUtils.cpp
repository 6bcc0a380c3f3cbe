#include "pipeline/MqttLocationUtils.hpp"

#include "pipeline/LocationUtilsMessage.hpp"

namespace tarvolin {

bool MqttLocationUtils::mqttLocationData(const Location& location, const std::string& activity,
                                         bool isManual, std::int64_t speed,
                                         const std::optional<std::string>& locationId,
                                         const std::optional<std::string>& recordedAt,
                                         const MQTTManager::PublishCompletion& completionHandler,
                                         MQTTManager::AcknowledgementHandler acknowledged) {
  const auto text =
      LocationUtils::getMQTTString(location, activity, isManual, speed, locationId, recordedAt);
  if (!text) return false;
  MQTTManager::sharedInstance().publish(
      *text,
      [&](bool handedOver) {
        if (completionHandler) completionHandler(handedOver);
      },
      std::move(acknowledged));
  return true;
}

}  // namespace tarvolin
