// The coordinator's trip operations: the checks of each, and the routing of a trip id to the
// trip store (trips kept on the device) or to the backend and the server trip driver.
#include <utility>

#include "coordinator/OrvaneManager.hpp"
#include "foundation/ErrorCode.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "records/LocationDelegate.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "rest/ReachabilityCheck.hpp"
#include "tracking/PermissionCheck.hpp"
#include "trips/OrvaneTripManager.hpp"
#include "trips/SyncStatus.hpp"
#include "trips/TripActionFix.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

namespace {

using Refusal = std::optional<TarvolinError>;

template <class Handler>
void refuse(const Handler& handler, TarvolinError error) {
  if (handler) handler(std::nullopt, std::move(error));
}

TripStorageManager& store() {
  return TripStorageManager::shared();
}

Refusal noNetwork() {
  if (ReachabilityCheck::isConnectedToNetwork()) return std::nullopt;
  return makeError(ErrorCode::KX500, OrvaneStatus::ERROR_NETWORK);
}

Refusal noUser() {
  if (!TokenManager::getUserId().empty()) return std::nullopt;
  return makeError(ErrorCode::KX402, OrvaneStatus::ERROR_USER_CREATE);
}

Refusal noTripId(const std::string& tripId) {
  if (!tripId.empty()) return std::nullopt;
  return makeError(ErrorCode::KX402, OrvaneStatus::ERROR_NOT_FOUND);
}

Refusal offlineTrackingOff() {
  if (SharedUtil::getDefaultBoolean(kOfflineTracking)) return std::nullopt;
  return makeError(ErrorCode::KX402, OrvaneStatus::OFFLINE_TRACKING_SETTINGS_ERROR);
}

Refusal noPermission() {
  if (PermissionCheck::isLocationPermissionGranted()) return std::nullopt;
  return makeError(ErrorCode::KX500, OrvaneStatus::ERROR_LOCATION_PERMISSION);
}

// The first refusal of the checks, in their order.
template <class... Checks>
Refusal firstOf(Checks&&... checks) {
  Refusal refusal;
  // Left to right, stopping at the first that refuses.
  (void)((refusal = checks(), !refusal) && ...);
  return refusal;
}

// What a device trip's state allows an action.
using StateCheck = Refusal (*)(const TripsLocal& trip);

Refusal startable(const TripsLocal& trip) {
  // An ended trip is reported as ended, started or not.
  if (trip.is_ended()) return makeError(ErrorCode::KX414, OrvaneStatus::TRIP_ALREADY_ENDED);
  if (trip.is_started()) return makeError(ErrorCode::KX413, OrvaneStatus::TRIP_ALREADY_STARTED);
  return std::nullopt;
}

Refusal running(const TripsLocal& trip) {
  if (!trip.is_started()) return makeError(ErrorCode::KX413, OrvaneStatus::TRIP_NOT_STARTED);
  if (trip.is_ended()) return makeError(ErrorCode::KX414, OrvaneStatus::TRIP_ALREADY_ENDED);
  return std::nullopt;
}

Refusal pausable(const TripsLocal& trip) {
  if (auto refusal = running(trip)) return refusal;
  if (trip.is_paused()) return makeError(ErrorCode::KX416, OrvaneStatus::TRIP_ALREADY_PAUSE);
  return std::nullopt;
}

Refusal resumable(const TripsLocal& trip) {
  if (auto refusal = running(trip)) return refusal;
  if (!trip.is_paused()) return makeError(ErrorCode::KX416, OrvaneStatus::TRIP_ALREADY_RESUME);
  return std::nullopt;
}

// The checks of an action before the dispatcher. A server trip's state is the backend's to
// judge; a device trip's is checked here, against its row.
Refusal actionRefusal(const std::string& tripId, bool needsOfflineTracking, StateCheck state) {
  if (auto refusal = firstOf(noUser, [&] { return noTripId(tripId); })) return refusal;
  const auto local = store().getTripDataLocal(tripId);
  if (!local) return std::nullopt;
  if (needsOfflineTracking) {
    if (auto refusal = offlineTrackingOff()) return refusal;
  }
  return state(*local);
}

}  // namespace

void OrvaneManager::trip(Trip kind, const std::string& tripId,
                         const std::optional<std::string>& tripDescription,
                         MessageHandler handler) {
  if (!store().checkIfLocalTrip(tripId)) {
    // Refused before any fix is asked for or any tracking started.
    if (auto refusal = firstOf(
            noNetwork, noUser, [&] { return noTripId(tripId); }, noPermission)) {
      return refuse(handler, *refusal);
    }
    return OrvaneTripManager::sharedInstance().tripDetail(kind, tripId, tripDescription,
                                                          std::move(handler));
  }
  // The router and the host hear of a pause or an end before the trip store records it; the
  // store hands a start's or a resume's position on itself once recorded.
  TripActionFix::request(std::move(handler), [kind, tripId, tripDescription](
                                                 const TripActionFix& fix,
                                                 const MessageHandler& answer) {
    if (handsOffFirst(kind)) {
      fix.handOff();
      LocationDelegate::sharedInstance().updateLocation(fix.location, kStationary);
    }
    store().trip(AppUtilis::tripParameter(kind, tripId, fix.locationId, tripDescription, fix.time),
                 answer, fix.location);
  });
}

void OrvaneManager::activeTrips(bool offline, TripsHandler handler) {
  const auto network = [offline]() -> Refusal { return offline ? std::nullopt : noNetwork(); };
  if (auto refusal = firstOf(network, noUser)) return refuse(handler, *refusal);
  if (!offline) return OrvaneClient::sharedInstance().activeTrip(std::move(handler));
  auto trips = store().convertActiveTrip();
  if (handler) handler(std::move(trips), std::nullopt);
}

void OrvaneManager::createTrip(const std::optional<JsonDictionary>& coordinate, bool offline,
                               CreateTripHandler handler) {
  if (!offline) {
    if (auto refusal = firstOf(noNetwork, noUser)) return refuse(handler, *refusal);
    return OrvaneClient::sharedInstance().createTrip(coordinate, std::move(handler));
  }
  if (auto refusal = noUser()) return refuse(handler, *refusal);
  // Made one after the other: the first is the trip's location id, the second its trip id.
  const std::string locationId = AppUtilis::MongoObjectId();
  const std::string tripId = AppUtilis::MongoObjectId();
  store().createTrip(locationId, tripId, std::move(handler));
}

namespace {

// A device trip described by the store, or a server trip by the backend after the checks.
template <class Handler>
void describe(const std::string& tripId, Handler handler,
              void (TripStorageManager::*local)(const std::string&, Handler),
              void (OrvaneClient::*remote)(const std::string&, Handler)) {
  if (store().checkIfLocalTrip(tripId)) return (store().*local)(tripId, std::move(handler));
  if (auto refusal = firstOf(noNetwork, noUser, [&] { return noTripId(tripId); })) {
    return refuse(handler, *refusal);
  }
  (OrvaneClient::sharedInstance().*remote)(tripId, std::move(handler));
}

}  // namespace

void OrvaneManager::getTrips(const std::string& tripId, GetTripHandler handler) {
  describe(tripId, std::move(handler), &TripStorageManager::getTrip, &OrvaneClient::getTrips);
}

void OrvaneManager::tripSummary(const std::string& tripId, TripSummaryHandler handler) {
  describe(tripId, std::move(handler), &TripStorageManager::getTripSummary,
           &OrvaneClient::tripSummary);
}

void OrvaneManager::tripListener(const std::string& tripId, TripListenerHandler handler) {
  if (!store().checkIfTripStarted(tripId)) {
    return refuse(handler, makeError(ErrorCode::KX402, OrvaneStatus::ERROR_TRIP_ID));
  }
  store().getTripListener(tripId, std::move(handler));
}

void OrvaneManager::syncTrip(const std::string& tripId, MessageHandler handler) {
  const auto notLocal = [&]() -> Refusal {
    if (store().checkIfLocalTrip(tripId)) return std::nullopt;
    return makeError(ErrorCode::KX402, OrvaneStatus::TRIP_ID_NOT_FOUND);
  };
  const auto notEnded = [&]() -> Refusal {
    if (store().checkIfTripStarted(tripId) && store().getTripStatus(tripId)) return std::nullopt;
    return makeError(ErrorCode::KX402, OrvaneStatus::ERROR_TRIP_ID_NOT_ENDED);
  };
  const auto queued = [&]() -> Refusal {
    if (!store().getSyncStatus(tripId)) return std::nullopt;
    return makeError(ErrorCode::KX402, OrvaneStatus::ERROR_TRIP_ID_SYNC);
  };
  if (auto refusal = firstOf(noUser, offlineTrackingOff, notLocal, notEnded, queued)) {
    return refuse(handler, *refusal);
  }
  if (ReachabilityCheck::isConnectedToNetwork()) {
    return store().syncTrip(tripId, std::move(handler));
  }
  // Only a trip that is marked is sent at the next network change: a mark that could not be
  // saved is a failure, not a sync initiated.
  if (!store().updateLocalTrip(tripId, SyncStatus::sync_initiated)) {
    return refuse(handler, makeError(ErrorCode::KX500, TripStorageManager::ERROR_DEVICE_STORE));
  }
  if (handler) handler(std::string(OrvaneStatus::SYNC_INITATED), std::nullopt);
}

void OrvaneManager::deleteTrip(const std::string& tripId, MessageHandler handler) {
  if (!store().checkIfLocalTrip(tripId)) {
    return refuse(handler, makeError(ErrorCode::KX402, OrvaneStatus::TRIP_ID_NOT_FOUND));
  }
  store().deleteTrip(tripId, std::move(handler));
}

void OrvaneManager::startTrip(const std::string& tripId,
                              const std::optional<std::string>& tripDescription,
                              MessageHandler handler) {
  if (auto refusal = actionRefusal(tripId, true, startable)) return refuse(handler, *refusal);
  trip(Trip::Start, tripId, tripDescription, std::move(handler));
}

void OrvaneManager::stopTrip(const std::string& tripId, MessageHandler handler) {
  if (auto refusal = actionRefusal(tripId, true, running)) return refuse(handler, *refusal);
  trip(Trip::End, tripId, std::nullopt, std::move(handler));
}

void OrvaneManager::pauseTrip(const std::string& tripId, MessageHandler handler) {
  if (auto refusal = actionRefusal(tripId, true, pausable)) return refuse(handler, *refusal);
  trip(Trip::Pause, tripId, std::nullopt, std::move(handler));
}

void OrvaneManager::resumeTrip(const std::string& tripId, MessageHandler handler) {
  if (auto refusal = actionRefusal(tripId, true, resumable)) return refuse(handler, *refusal);
  trip(Trip::Resume, tripId, std::nullopt, std::move(handler));
}

void OrvaneManager::forceEndTrip(const std::string& tripId, MessageHandler handler) {
  // A trip can always be ended by force, offline tracking or not.
  if (auto refusal = actionRefusal(tripId, false, running)) return refuse(handler, *refusal);
  trip(Trip::ForceEnd, tripId, std::nullopt, std::move(handler));
}

}  // namespace tarvolin
