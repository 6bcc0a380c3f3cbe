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

void TripStorageManager::saveTripData(const LocationPtr& /*location*/, double /*distance*/,
                                      const std::string& /*startTime*/, int /*speed*/,
                                      const std::optional<std::string>& /*locationId*/,
                                      const std::string& /*status*/,
                                      const std::string& /*tripId*/) {
  // TODO(seam): saveTripData
}

void TripStorageManager::updateAllActiveTrips(const LocationPtr& /*location*/,
                                              const std::string& /*activity*/) {
  // TODO(seam): updateAllActiveTrips
}

void TripStorageManager::updateStatusOfTrip(const std::string& /*tripId*/,
                                            const std::string& /*status*/,
                                            const LocationPtr& /*location*/) {
  // TODO(seam): updateStatusOfTrip
}

std::vector<TripsLocal> TripStorageManager::getActivetripsWithoutQuery() {
  // TODO(seam): getActivetripsWithoutQuery
  return {};
}

void TripStorageManager::syncTrip(const std::string& /*tripId*/, MessageHandler /*handler*/) {
  // TODO(seam): syncTrip
}

}  // namespace tarvolin
