#include "pipeline/MqttOfflineLocationUtils.hpp"

#include "foundation/ReplaceableInstance.hpp"

namespace tarvolin {

MqttOfflineLocationUtils& MqttOfflineLocationUtils::sharedInstance() {
  return ReplaceableInstance<MqttOfflineLocationUtils>::process().get();
}

void MqttOfflineLocationUtils::setSharedForTesting(
    std::shared_ptr<MqttOfflineLocationUtils> replacement) {
  ReplaceableInstance<MqttOfflineLocationUtils>::process().replace(std::move(replacement));
}

void MqttOfflineLocationUtils::replayStoredMessages() {
  // TODO(seam): replayStoredMessages
}

}  // namespace tarvolin
