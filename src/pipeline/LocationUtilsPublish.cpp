#include "pipeline/LocationUtilsPublish.hpp"

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::LocationUtils {

void sendOfflineMQTTLocationData(const platform::Value::Dictionary& message,
                                 const MQTTManager::PublishCompletion& completionHandler,
                                 MQTTManager::AcknowledgementHandler acknowledged) {
  const auto text = jsonString(message, JsonLayout::pretty);
  if (!text) return;
  MQTTManager::sharedInstance().publish(
      *text,
      [&](bool handedOver) {
        if (completionHandler) completionHandler(handedOver);
      },
      std::move(acknowledged));
}

void sendGpsStatus(const platform::Value::Dictionary& message, bool isDelete) {
  auto& link = MQTTManager::sharedInstance();
  if (!link.connected) {
    if (!isDelete) SharedUtil::setDefaultDictionary(message, kGPSStatus);
    link.connect();
    return;
  }
  const auto text = jsonString(message, JsonLayout::pretty);
  if (!text) return;
  MQTTManager::AcknowledgementHandler forgetParked;
  if (isDelete) {
    forgetParked = [message](bool acknowledged) {
      if (!acknowledged) return;
      // On the main queue, where statuses are parked, so a newer one is never removed.
      platform::Environment::current().mainQueue()->async([message] {
        if (SharedUtil::getDefaultDictionary(kGPSStatus) == message) {
          SharedUtil::removeKey(kGPSStatus);
        }
      });
    };
  }
  link.publish(
      *text, [](bool) {}, std::move(forgetParked));
}

}  // namespace tarvolin::LocationUtils
