#include "coordinator/OrvaneManager.hpp"

#include "foundation/ReplaceableInstance.hpp"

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
  // TODO(seam): sendLocalDataToServer
}

}  // namespace tarvolin
