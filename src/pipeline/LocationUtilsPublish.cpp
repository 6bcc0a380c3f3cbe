#include "pipeline/LocationUtilsPublish.hpp"

#include <atomic>
#include <cstdint>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AcknowledgementDeadline.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::LocationUtils {

void sendOfflineMQTTLocationData(const std::string& messageText,
                                 const MQTTManager::PublishCompletion& completionHandler,
                                 MQTTManager::AcknowledgementHandler acknowledged) {
  MQTTManager::sharedInstance().publish(
      messageText,
      [&](bool handedOver) {
        if (completionHandler) completionHandler(handedOver);
      },
      std::move(acknowledged));
}

namespace {

// Fresh statuses made in this process (main queue): a status whose delivery failed is parked only
// while no newer one was made.
std::atomic<std::uint64_t> statusesMade{0};

// Removes the parked status if it is still this one.
void forgetParked(const platform::Value::Dictionary& message) {
  if (SharedUtil::getDefaultDictionary(kGPSStatus) == message) SharedUtil::removeKey(kGPSStatus);
}

}  // namespace

void parkGpsStatus(const platform::Value::Dictionary& message) {
  ++statusesMade;
  SharedUtil::setDefaultDictionary(message, kGPSStatus);
}

void sendGpsStatus(const platform::Value::Dictionary& message, bool isDelete) {
  auto& link = MQTTManager::sharedInstance();
  if (!link.connected) {
    if (!isDelete) parkGpsStatus(message);
    link.connect();
    return;
  }
  const auto text = jsonString(message, JsonLayout::pretty);
  if (!text) return;
  if (isDelete) {
    link.publish(
        *text, [](bool) {},
        AcknowledgementDeadline::handler({
            // On the main queue, where statuses are parked, so a newer one is never
            // removed.
            [message] {
              platform::Environment::current().mainQueue()->async(
                  [message] { forgetParked(message); });
            },
            {},
            [message] { forgetParked(message); },
        }));
    return;
  }

  const std::uint64_t number = ++statusesMade;
  const auto park = [message, number] {
    if (statusesMade == number) SharedUtil::setDefaultDictionary(message, kGPSStatus);
  };
  bool answered = false;
  link.publish(
      *text,
      [&](bool handedOver) {
        answered = true;
        if (!handedOver) park();
      },
      AcknowledgementDeadline::handler({{}, park, [message] { forgetParked(message); }}));
  // Not offered although connected a moment ago: the link dropped in between. With the
  // account's pub/sub state off nothing is sent on purpose.
  if (!answered && TokenManager::getPubSubState()) {
    park();
    link.connect();
  }
}

}  // namespace tarvolin::LocationUtils
