#include "trips/OrvaneTripManager.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "rest/OrvaneClient.hpp"
#include "tarvolin/Tarvolin.hpp"
#include "tracking/BaseCLManager.hpp"
#include "trips/TripMoment.hpp"

namespace tarvolin {

namespace {

// Active tracking for a trip, through the host's own start with its checks and messages. True
// when the start was accepted: only then is the tracking flag on.
bool startTrackingForTrip() {
  Tarvolin::startTracking(TarvolinTrackingMode::active);
  return SharedUtil::getDefaultBoolean(kIsLocationTracking);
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
    Tarvolin::stopTracking();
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
