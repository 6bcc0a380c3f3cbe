/*
 * Turns one single-fix request into a stamped trip action. request asks BaseCLManager for a fix
 * and stamps a successful one with a new location id and the current millisecond time. It then
 * passes that stamped fix to the action, and handOff sends the same fix and stamp to the router.
 */
#include "trips/TripActionFix.hpp"

#include <utility>

#include "foundation/SettingsKeys.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "tracking/BaseCLManager.hpp"
#include "trips/TripMoment.hpp"

namespace tarvolin {

void TripActionFix::request(MessageHandler handler, Action act) {
  BaseCLManager::sharedInstance().startTrip(
      [handler = std::move(handler), act = std::move(act)](LocationPtr location,
                                                           std::optional<TarvolinError> error) {
        if (!location) {
          if (handler) handler(std::nullopt, std::move(error));
          return;
        }
        // The id and time are taken once, here, so the action's request body and handOff carry the
        // identical stamp.
        act({std::move(location), AppUtilis::getLocationId(), TripMoment::now().text}, handler);
      });
}

void TripActionFix::handOff() const {
  LocationDataManager::sharedInstance().sendDataServer(location, kStationary, false, 0, locationId,
                                                       time);
}

}  // namespace tarvolin
