#include "pipeline/MqttLocationUtils.hpp"

#include "pipeline/LocationUtilsMessage.hpp"

namespace tarvolin {

bool MqttLocationUtils::mqttLocationData(const Location& location, const std::string& activity,
                                         bool isManual, std::int64_t speed,
                                         const std::optional<std::string>& locationId,
                                         const std::optional<std::string>& recordedAt,
                                         const MQTTManager::PublishCompletion& completionHandler,
                                         MQTTManager::AcknowledgementHandler acknowledged) {
  // One text per thread, reused: the messaging client copies what it takes before publish
  // returns, and nothing reads the text once it was handed over.
  thread_local std::string text;
  if (!LocationUtils::writeMQTTString(text, location, activity, isManual, speed, locationId,
                                      recordedAt)) {
    return false;
  }
  MQTTManager::sharedInstance().publish(
      text,
      [&](bool handedOver) {
        if (completionHandler) completionHandler(handedOver);
      },
      std::move(acknowledged));
  return true;
}

}  // namespace tarvolin
