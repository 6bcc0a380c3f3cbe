#include "messaging/MQTTManager.hpp"

#include "foundation/ReplaceableInstance.hpp"

namespace tarvolin {

MQTTManager& MQTTManager::sharedInstance() {
  return ReplaceableInstance<MQTTManager>::process().get();
}

void MQTTManager::setSharedForTesting(std::shared_ptr<MQTTManager> replacement) {
  ReplaceableInstance<MQTTManager>::process().replace(std::move(replacement));
}

void MQTTManager::connect() {
  // TODO(seam): connect
}

void MQTTManager::disconnect() {
  // TODO(seam): disconnect
}

void MQTTManager::publish(const std::string& /*message*/, PublishCompletion /*completion*/,
                          AcknowledgementHandler /*acknowledged*/) {
  // TODO(seam): publish
}

void MQTTManager::sendOfflineDataIfAny() {
  // TODO(seam): sendOfflineDataIfAny
}

}  // namespace tarvolin
