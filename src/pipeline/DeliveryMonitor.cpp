#include "tarvolin/DeliveryMonitor.hpp"

#include "pipeline/MQTTDataStorageManager.hpp"

namespace tarvolin {

std::vector<std::string> DeliveryMonitor::queuedLocationIds() {
  auto& queue = MQTTDataStorageManager::shared();
  std::vector<std::string> ids;
  queue.context()->performAndWait([&] {
    for (const auto& row : queue.fetchDeviceData()) ids.push_back(row.location_id().value_or(""));
  });
  return ids;
}

}  // namespace tarvolin
