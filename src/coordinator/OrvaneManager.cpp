#include "coordinator/OrvaneManager.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "pipeline/HTTPDataStorageManager.hpp"
#include "pipeline/HttpOfflineLocationUtils.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

OrvaneManager& OrvaneManager::sharedInstance() {
  return ReplaceableInstance<OrvaneManager>::process().get();
}

void OrvaneManager::setSharedForTesting(std::shared_ptr<OrvaneManager> replacement) {
  ReplaceableInstance<OrvaneManager>::process().replace(std::move(replacement));
}

void OrvaneManager::stopTracking() {
  // TODO(seam): stopTracking
}

void OrvaneManager::updateTrackingAsPerOfflineSettings() {
  // TODO(seam): updateTrackingAsPerOfflineSettings
}

void OrvaneManager::subscribeEvents() {
  // TODO(seam): subscribeEvents
}

void OrvaneManager::unsubscribeEvents() {
  // TODO(seam): unsubscribeEvents
}

void OrvaneManager::subscribeLocation() {
  // TODO(seam): subscribeLocation
}

void OrvaneManager::unsubscribeLocation() {
  // TODO(seam): unsubscribeLocation
}

void OrvaneManager::sendLocalDataToServer() {
  LocationGpsData::sharedInstance().updateGpsOffline();
  auto rows = HTTPDataStorageManager::shared().fetchDeviceData();
  if (rows.empty()) return;
  platform::Environment::current().backgroundQueue()->async([rows = std::move(rows)] {
    HttpOfflineLocationUtils::sharedInstance().locationDataToDictionary(
        rows, [rows](bool accepted) {
          // Exactly the rows of this batch: rows queued meanwhile wait for the next flush.
          if (accepted) HTTPDataStorageManager::shared().deleteRecords(rows);
        });
  });
}

}  // namespace tarvolin
