// The offline trips as the host reads them (list, details, summary) and their way to the
// backend: the mark of a trip queued for synchronisation, and the request that, once accepted,
// removes the trip from the device.
#include <nlohmann/json.hpp>

#include "foundation/ErrorCode.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "rest/OrvaneClient.hpp"
#include "trips/OfflineTripsUtils.hpp"
#include "trips/SyncStatus.hpp"
#include "trips/TripRows.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

namespace {

// Marks the trip in the work's context; false when no single offline trip has the id.
bool markQueued(platform::ManagedObjectContext& context, const std::string& tripId,
                const std::string& syncStatus) {
  auto trip = TripRows::single<TripsLocal>(context, "trip_id", tripId);
  if (!trip) return false;
  trip->set_synced(true);
  trip->set_sync_status(syncStatus);
  return true;
}

// Saves the work's changes; false, printed, when that fails.
bool saved(platform::ManagedObjectContext& context) {
  if (auto error = context.save()) {
    TripRows::print(*error);
    return false;
  }
  return true;
}

}  // namespace

bool TripStorageManager::Syncing::claim(const std::string& tripId) {
  std::lock_guard lock(mutex);
  return tripIds.insert(tripId).second;
}

void TripStorageManager::Syncing::release(const std::string& tripId) {
  std::lock_guard lock(mutex);
  tripIds.erase(tripId);
}

std::vector<TarvolinTrip> TripStorageManager::convertActiveTrip() {
  std::vector<TarvolinTrip> trips;
  for (const auto& row : getActivetripsWithoutQuery()) {
    trips.push_back(OfflineTripsUtils::convertActiveTrip(row));
  }
  return trips;
}

template <class Record>
void TripStorageManager::describeLocal(
    const std::string& tripId, Record (*convert)(const TripsLocal&, const std::optional<MyTrip>&),
    const std::function<void(std::optional<Record>, std::optional<TarvolinError>)>& handler) {
  std::optional<Record> record;
  perform([&](platform::ManagedObjectContext& context) {
    const auto progress = TripRows::single<MyTrip>(context, "tripId", tripId);
    const auto trip = TripRows::single<TripsLocal>(context, "trip_id", tripId);
    // Converted here: the trip's events and route are read through this work's context.
    if (trip && trip->trip_id() == tripId) record = convert(*trip, progress);
  });
  if (!handler) return;
  if (record) return handler(std::move(record), std::nullopt);
  handler(std::nullopt, makeError(ErrorCode::KX402, OrvaneStatus::ERROR_TRIP_ID));
}

void TripStorageManager::getTrip(const std::string& tripId, GetTripHandler handler) {
  describeLocal<TarvolinGetTrip>(tripId, &OfflineTripsUtils::convertOrvaneGetTrip, handler);
}

void TripStorageManager::getTripSummary(const std::string& tripId, TripSummaryHandler handler) {
  describeLocal<TarvolinTripSummary>(tripId, &OfflineTripsUtils::convertOrvaneTripSummary, handler);
}

bool TripStorageManager::updateLocalTrip(const std::string& tripId, const std::string& syncStatus) {
  bool marked = false;
  perform([&](platform::ManagedObjectContext& context) {
    marked = markQueued(context, tripId, syncStatus) && saved(context);
  });
  return marked;
}

void TripStorageManager::syncTrip(const std::string& tripId, MessageHandler handler) {
  const auto refuse = [&handler](const char* message) {
    if (handler) handler(std::string(), makeError(ErrorCode::KX402, message));
  };
  // One request per trip at a time: a trip sent twice would reach the backend twice.
  if (!syncing_->claim(tripId)) return refuse(OrvaneStatus::ERROR_TRIP_ID_SYNC);

  std::optional<nlohmann::json> body;
  const char* missing = OrvaneStatus::TRIP_ID_NOT_FOUND;
  perform([&](platform::ManagedObjectContext& context) {
    const auto progress = TripRows::single<MyTrip>(context, "tripId", tripId);
    const auto trip = TripRows::single<TripsLocal>(context, "trip_id", tripId);
    if (!trip) return;
    if (!progress) {
      missing = OrvaneStatus::ERROR_TRIP_ID_NOT_ENDED;
      return;
    }
    body = OfflineTripsUtils::getOrvaneSyncTripDict(*trip, *progress);
    // Marked before anything is sent; a mark that cannot be saved does not hold the trip back.
    markQueued(context, tripId, SyncStatus::sync_in_progress);
    saved(context);
  });
  if (!body) {
    syncing_->release(tripId);
    return refuse(missing);
  }

  const std::string text = body->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  OrvaneClient::sharedInstance().syncTrip(
      text, [this, tripId, handler, syncing = syncing_](std::optional<std::string> message,
                                                        std::optional<TarvolinError> error) {
        std::optional<std::string> outcome = std::string();
        if (message == OrvaneStatus::TRIP_SUCESS) {
          bool deleted = false;
          deleteTrip(tripId, [&](std::optional<std::string>, std::optional<TarvolinError> failure) {
            deleted = !failure;
            error = std::move(failure);
          });
          if (deleted) outcome = OrvaneStatus::TRIP_SUCESS;
        }
        // Released before the handler, which may well ask for the next sync of the trip.
        syncing->release(tripId);
        if (handler) handler(std::move(outcome), std::move(error));
      });
}

}  // namespace tarvolin
