#include "trips/OrvaneTripManager.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "rest/OrvaneClient.hpp"
#include "tarvolin/Tarvolin.hpp"
#include "trips/TripActionFix.hpp"

namespace tarvolin {

namespace {

// Active tracking for a trip, through the host's own start with its checks and messages. True
// when the start was accepted: only then is the tracking flag on.
bool startTrackingForTrip() {
  Tarvolin::startTracking(TarvolinTrackingMode::active);
  return SharedUtil::getDefaultBoolean(kIsLocationTracking);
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

  // The router hears of a pause or an end before the backend does, of a start or a resume
  // after the backend was asked.
  TripActionFix::request(
      std::move(handler),
      [kind, tripId, tripDescription](const TripActionFix& fix, const MessageHandler& answer) {
        const JsonDictionary body =
            AppUtilis::tripParameter(kind, tripId, fix.locationId, tripDescription, fix.time);
        if (handsOffFirst(kind)) fix.handOff();
        OrvaneClient::sharedInstance().trip(body, fix.location, answer);
        if (!handsOffFirst(kind)) fix.handOff();
      });
}

}  // namespace tarvolin
