#include "trips/OrvaneTripManager.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "rest/OrvaneClient.hpp"
#include "tracking/BaseCLManager.hpp"
#include "tracking/OrvaneActiveTracking.hpp"
#include "trips/TripMoment.hpp"

namespace tarvolin {

namespace {

// Active tracking for a trip, started as the host's own start does once its checks passed. The
// account's switch is the one check the trip operations have not made already; without it
// nothing starts and nothing changes.
bool startTrackingForTrip() {
  if (!TokenManager::getLocationTrackingState()) return false;
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  OrvaneActiveTracking::shareInstance().startTracking();
  return true;
}

void stopTrackingForTrip() {
  SharedUtil::setDefaultBoolean(false, kIsLocationTracking);
  OrvaneActiveTracking::shareInstance().stopTracking();
}

// The router hears of a pause or an end before the backend does, of a start or a resume after
// the backend was asked.
bool handsOffFirst(Trip kind) {
  switch (kind) {
    case Trip::Pause:
    case Trip::End:
    case Trip::ForceEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

OrvaneTripManager& OrvaneTripManager::sharedInstance() {
  return ReplaceableInstance<OrvaneTripManager>::process().get();
}

void OrvaneTripManager::setSharedForTesting(std::shared_ptr<OrvaneTripManager> instance) {
  ReplaceableInstance<OrvaneTripManager>::process().replace(std::move(instance));
}

void OrvaneTripManager::tripDetail(Trip kind, const std::string& tripId,
                                   const std::optional<std::string>& tripDescription,
                                   MessageHandler handler) {
  if (kind == Trip::Start && !SharedUtil::getDefaultBoolean(kIsLocationTracking)) {
    // Marked only once started, so that a force end never stops tracking the trip did not own.
    if (startTrackingForTrip()) SharedUtil::setDefaultBoolean(true, kTripLocationTracking);
  }
  if (kind == Trip::ForceEnd && SharedUtil::getDefaultBoolean(kTripLocationTracking)) {
    SharedUtil::setDefaultBoolean(false, kTripLocationTracking);
    stopTrackingForTrip();
  }

  BaseCLManager::sharedInstance().startTrip(
      [kind, tripId, tripDescription, handler = std::move(handler)](
          LocationPtr location, std::optional<TarvolinError> error) {
        if (!location) {
          if (handler) handler(std::nullopt, std::move(error));
          return;
        }
        const std::string locationId = AppUtilis::getLocationId();
        const std::string time = TripMoment::now().text;
        const JsonDictionary body =
            AppUtilis::tripParameter(kind, tripId, locationId, tripDescription, time);
        const auto handOff = [&] {
          LocationDataManager::sharedInstance().sendDataServer(location, kStationary, false, 0,
                                                               locationId, time);
        };
        if (handsOffFirst(kind)) handOff();
        OrvaneClient::sharedInstance().trip(body, location, handler);
        if (!handsOffFirst(kind)) handOff();
      });
}

}  // namespace tarvolin
