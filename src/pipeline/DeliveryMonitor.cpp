/*
 * Gives the host the ids of positions still waiting in the shared offline MQTT queue.
 */
#include "tarvolin/DeliveryMonitor.hpp"

#include "pipeline/MQTTDataStorageManager.hpp"

namespace tarvolin {

std::vector<std::string> DeliveryMonitor::queuedLocationIds() {
  return MQTTDataStorageManager::shared().readLocationIds();
}

}  // namespace tarvolin
