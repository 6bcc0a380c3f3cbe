#include "trips/TripStorageManager.hpp"

#include "foundation/ReplaceableInstance.hpp"

namespace tarvolin {

TripStorageManager& TripStorageManager::shared() {
  return ReplaceableInstance<TripStorageManager>::process().get();
}

void TripStorageManager::setSharedForTesting(std::shared_ptr<TripStorageManager> replacement) {
  ReplaceableInstance<TripStorageManager>::process().replace(std::move(replacement));
}

void TripStorageManager::sendTripStatusIfOngoing(const std::string& /*tripId*/) {
  // TODO(seam): sendTripStatusIfOngoing
}

}  // namespace tarvolin
