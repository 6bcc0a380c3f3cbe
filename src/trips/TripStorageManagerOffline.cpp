// The offline trip lifecycle of the trip store: creation, the four actions, deletion and the
// questions about a trip id.
#include <nlohmann/json.hpp>

#include "foundation/ErrorCode.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/TokenManager.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "records/LocationDelegate.hpp"
#include "records/RecordReading.hpp"
#include "trips/EventType.hpp"
#include "trips/MyTripRoute.hpp"
#include "trips/OfflineTripsUtils.hpp"
#include "trips/SyncStatus.hpp"
#include "trips/TripRows.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

// What tells the four actions apart.
struct TripStorageManager::Action {
  // The error code of every refusal and failure of the action; runAction pairs it with the refusal
  // or the failure text.
  ErrorCode code;
  // Reported when refuses says yes, as when a second start meets a trip whose is_started is
  // already true.
  const char* refusal;
  // The default outcome of runAction. It stands when the id matches no trip or several, when no
  // location is given, and when a write or the save fails.
  const char* failure;
  const char* success;
  // Checked on the single matching trip before anything changes; true ends the action with the
  // refusal and writes nothing. Resume refuses any trip that is not paused, so it also refuses a
  // trip that was never paused.
  bool (*refuses)(const TripsLocal& trip);
  // Sets the trip's flag and, where the action has one, its time field to the event time.
  void (*mark)(TripsLocal& trip, const std::string& time);
  // Appended to the event source as "source:type" by createEvent.
  const char* eventType;
  // The dictionary's key holding the event time; none: the time of the action.
  const char* timeKey;
  // The progress record's new status; none: the start creates the record.
  const char* progress;
  // Start and resume hand their position on; pause and end have had theirs handed on already.
  bool handsOff;
};

// Inserts an event row in the caller's context with a new object id and links it to the trip.
// Nothing is saved here, so the caller's save commits the event together with the trip. The event
// copies the trip's location_id, so callers set that first.
void TripStorageManager::createEvent(platform::ManagedObjectContext& context,
                                     const std::string& tripId, const std::string& type,
                                     TripsLocal& triplocal, const std::string& eventTime) {
  auto event = platform::insertNewObject<TripEventsLocal>(context);
  event.set_entityId(AppUtilis::MongoObjectId());
  event.set_trip_id(tripId);
  event.set_created_at(eventTime);
  event.set_event_source(std::string(event_source));
  event.set_event_type(std::string(event_source) + ":" + type);
  event.set_event_version(std::string(event_version));
  event.set_user_id(TokenManager::getUserId());
  event.set_location_id(triplocal.location_id());
  triplocal.addEventsObject(event);
}

// Inserts a trip with every flag false, empty start and end times, zero distance and duration, and
// not synced, adds its created event, and saves both in one work. The handler gets the converted
// create-trip dictionary, or KX500 with the device-store error if the insert or the save failed.
void TripStorageManager::createTrip(const std::string& locationId, const std::string& tripId,
                                    CreateTripHandler handler) {
  // Set only after a successful save, so its presence alone picks the handler's branch.
  std::optional<nlohmann::json> created;
  perform([&](platform::ManagedObjectContext& context) {
    auto trip = platform::insertNewObject<TripsLocal>(context);
    if (!trip) return;
    // One moment for created_at, updated_at and the event, so all three carry the same text.
    const auto now = TripMoment::now();
    trip.set_trip_id(tripId);
    trip.set_location_id(locationId);
    trip.set_user_id(TokenManager::getUserId());
    trip.set_created_at(now.text);
    trip.set_updated_at(now.text);
    trip.set_trip_started_at(std::string());
    trip.set_trip_ended_at(std::string());
    trip.set_is_started(false);
    trip.set_is_paused(false);
    trip.set_is_ended(false);
    trip.set_is_deleted(false);
    trip.set_distance_covered(0.0);
    trip.set_duration(0.0);
    trip.set_synced(false);
    trip.set_sync_status(std::string(SyncStatus::not_synced));
    createEvent(context, tripId, EventType::created, trip, now.text);
    if (auto error = context.save()) return TripRows::print(*error);
    // Built inside the work while the trip is still read through its context.
    created = OfflineTripsUtils::getOrvaneCreateTripDict(trip);
  });
  // Without a handler the trip is still created and saved; only the report is skipped.
  if (!handler) return;
  if (created) return handler(TarvolinCreateTrip::fromDictionary(*created), std::nullopt);
  handler(std::nullopt, makeError(ErrorCode::KX500, ERROR_DEVICE_STORE));
}

// Shared body of start, pause, resume and stop. It finds the one trip with the id, asks the action
// whether to refuse, marks the trip, adds its event, writes the progress record, saves, and then
// may hand the position on. Completion is called once, after the work: with the success message,
// or with only an error.
void TripStorageManager::runAction(const Action& action, const nlohmann::json& params,
                                   const LocationPtr& location, const MessageHandler& completion) {
  // A missing trip_id is looked up as the empty id.
  const std::string tripId = records::readText(params, "trip_id").value_or("");
  // Kept optional and passed on as is to the trip, the progress record and the hand-off.
  const auto locationId = records::readText(params, "location_id");
  std::optional<std::string> message;
  // Starts as the failure so every early return inside the work reports it; it is cleared only
  // after a successful save.
  std::optional<TarvolinError> error = makeError(action.code, action.failure);
  perform([&](platform::ManagedObjectContext& context) {
    // A trip that is not the only one under its id, or an action without its position, fails
    // as a whole instead of leaving its caller waiting.
    const auto rows = TripRows::matching<TripsLocal>(context, "trip_id", tripId);
    if (!rows || rows->size() != 1 || !location) return;
    TripsLocal trip = rows->front();
    if (action.refuses(trip)) {
      // Keeps the action's code and swaps only the text.
      error = makeError(action.code, action.refusal);
      return;
    }
    const auto now = TripMoment::now();
    // Start and stop take their time from the params ("trip_started_at", "trip_ended_at"), with
    // empty text when it is absent; pause and resume use the time of the call.
    const std::string time =
        action.timeKey ? records::readText(params, action.timeKey).value_or("") : now.text;
    action.mark(trip, time);
    // Always the time of the call, even when the event time came from the params.
    trip.set_updated_at(now.text);
    trip.set_location_id(locationId);
    // Runs after the location is set because createEvent copies it from the trip.
    createEvent(context, tripId, action.eventType, trip, time);
    // The trip, its event and its progress record are kept together or not at all.
    auto failed = action.progress ? recordStatus(context, tripId, action.progress, *location, now)
                                  : writeProgress(context, *location, 0.0, time, 0, locationId,
                                                  kOngoing, tripId);
    // The save runs only when the progress write reported no error; either failure is printed and
    // leaves the failure error in place.
    if (!failed) failed = context.save();
    if (failed) return TripRows::print(*failed);
    error.reset();
    message = action.success;
    // Start and resume send the position as kStationary to the data server and to the location
    // delegate, and only after the save succeeded.
    if (action.handsOff) {
      LocationDataManager::sharedInstance().sendDataServer(location, kStationary, false, 0,
                                                           locationId, std::nullopt);
      LocationDelegate::sharedInstance().updateLocation(location, kStationary);
    }
  });
  // Even a trip that was not found gets its one call.
  if (completion) completion(std::move(message), std::move(error));
}

// Refused when the trip is already started. It sets is_started and trip_started_at; with no
// progress status, runAction creates the progress record at distance 0 with kOngoing.
void TripStorageManager::startTrip(const nlohmann::json& params, const LocationPtr& location,
                                   MessageHandler completion) {
  static const Action start = {
      ErrorCode::KX413,
      OrvaneStatus::TRIP_ALREADY_STARTED,
      OrvaneStatus::TRIP_START_ERROR,
      OrvaneStatus::TRIP_STARTED_SUCESS,
      [](const TripsLocal& trip) { return trip.is_started(); },
      [](TripsLocal& trip, const std::string& time) {
        trip.set_is_started(true);
        trip.set_trip_started_at(time);
      },
      EventType::started,
      "trip_started_at",
      nullptr,
      true,
  };
  runAction(start, params, location, completion);
}

// Refused when the trip is already paused. It sets only is_paused, and the progress record becomes
// kPaused.
void TripStorageManager::pauseTrip(const nlohmann::json& params, const LocationPtr& location,
                                   MessageHandler completion) {
  static const Action pause = {
      ErrorCode::KX416,
      OrvaneStatus::TRIP_ALREADY_PAUSE,
      OrvaneStatus::TRIP_PAUSE_ERROR,
      OrvaneStatus::TRIP_PAUSE_SUCESS,
      [](const TripsLocal& trip) { return trip.is_paused(); },
      [](TripsLocal& trip, const std::string&) { trip.set_is_paused(true); },
      EventType::paused,
      nullptr,
      kPaused,
      false,
  };
  runAction(pause, params, location, completion);
}

// Refused unless the trip is paused. It clears is_paused, sets the progress record back to
// kOngoing, and hands the position on.
void TripStorageManager::resumeTrip(const nlohmann::json& params, const LocationPtr& location,
                                    MessageHandler completion) {
  static const Action resume = {
      ErrorCode::KX417,
      OrvaneStatus::TRIP_ALREADY_RESUME,
      OrvaneStatus::TRIP_RESUME_ERROR,
      OrvaneStatus::TRIP_RESUME_SUCESS,
      [](const TripsLocal& trip) { return !trip.is_paused(); },
      [](TripsLocal& trip, const std::string&) { trip.set_is_paused(false); },
      EventType::resumed,
      nullptr,
      kOngoing,
      true,
  };
  runAction(resume, params, location, completion);
}

// Refused when the trip has already ended. It sets is_ended and trip_ended_at from the params, and
// the progress record becomes kEnd, which getTripStatus then reports.
void TripStorageManager::stopTrip(const nlohmann::json& params, const LocationPtr& location,
                                  MessageHandler completion) {
  static const Action stop = {
      ErrorCode::KX414,
      OrvaneStatus::TRIP_ALREADY_ENDED,
      OrvaneStatus::TRIP_END_ERROR,
      OrvaneStatus::TRIP_END_SUCESS,
      [](const TripsLocal& trip) { return trip.is_ended(); },
      [](TripsLocal& trip, const std::string& time) {
        trip.set_is_ended(true);
        trip.set_trip_ended_at(time);
      },
      EventType::ended,
      "trip_ended_at",
      kEnd,
      false,
  };
  runAction(stop, params, location, completion);
}

// Each flag that is set runs its action in the order start, pause, resume, end. Params with
// several flags run several actions and call completion once per action; params with none call
// nothing.
void TripStorageManager::trip(const nlohmann::json& params, MessageHandler completion,
                              LocationPtr location) {
  if (records::readFlag(params, "start")) startTrip(params, location, completion);
  if (records::readFlag(params, "trip_pause")) pauseTrip(params, location, completion);
  if (records::readFlag(params, "trip_resume")) resumeTrip(params, location, completion);
  if (records::readFlag(params, "end")) stopTrip(params, location, completion);
}

// Removes the trip's rows from four entities in one work with a single save. The first failing
// delete returns before the save, so nothing is removed. Progress and route rows match on
// "tripId", the trip and event rows on "trip_id".
void TripStorageManager::deleteTrip(const std::string& tripId, MessageHandler handler) {
  bool deleted = false;
  perform([&](platform::ManagedObjectContext& context) {
    const std::pair<std::string_view, const char*> rows[] = {
        {TripsLocal::entityName, "trip_id"},
        {TripEventsLocal::entityName, "trip_id"},
        {MyTrip::entityName, "tripId"},
        {MyTripRoute::entityName, "tripId"},
    };
    for (const auto& [entity, key] : rows) {
      if (auto error = TripRows::deleteMatching(context, entity, key, tripId)) {
        return TripRows::print(*error);
      }
    }
    if (auto error = context.save()) return TripRows::print(*error);
    deleted = true;
  });
  if (!handler) return;
  // Success carries the delete message; any failure gives KX402.
  if (deleted) return handler(OrvaneStatus::TRIP_DELETE_SUCESS, std::nullopt);
  handler(std::nullopt, makeError(ErrorCode::KX402, OrvaneStatus::TRIP_DELETE_ERROR));
}

// Deletes the rows of one named entity whose key matches the id and saves them. It returns true
// only when both the delete and the save succeeded.
bool TripStorageManager::deleteEntity(const std::string& tripId, const std::string& entityName,
                                      const std::string& key) {
  bool deleted = false;
  perform([&](platform::ManagedObjectContext& context) {
    auto error = TripRows::deleteMatching(context, entityName, key, tripId);
    if (!error) error = context.save();
    if (error) return TripRows::print(*error);
    deleted = true;
  });
  return deleted;
}

// True only when a progress record exists and its status is kEnd, which is what stopTrip writes; a
// missing record gives false.
bool TripStorageManager::getTripStatus(const std::string& tripId) {
  const auto record = getTripData(tripId);
  return record && record->status() == kEnd;
}

// False when there is no local trip; otherwise the synced flag.
bool TripStorageManager::getSyncStatus(const std::string& tripId) {
  const auto trip = getTripDataLocal(tripId);
  return trip && trip->synced();
}

}  // namespace tarvolin
