/*
 * Keeps running-trip progress records and their route points in the object store. Each public
 * operation runs its work through perform, on the main queue with a new context. It writes through
 * helpers such as writeProgress, moveTo and recordStatus, then saves once and prints any error.
 * Positions advance only ongoing records, and a cached write generation skips the store while none
 * is ongoing. Lookups read rows through TripRows in their own work.
 */
#include "trips/TripStorageManager.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "foundation/ErrorCode.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "platform/Environment.hpp"
#include "records/LocationDelegate.hpp"
#include "trips/MyTripRoute.hpp"
#include "trips/TripMoment.hpp"
#include "trips/TripRows.hpp"

namespace tarvolin {

namespace {

// The seconds from the time text to `to`; none when the text is absent or not a time.
double secondsSince(const std::optional<std::string>& from, platform::Date to) {
  // An absent text, or one getDate cannot parse, counts as zero seconds, so such a record gains no
  // time.
  const auto start = from ? getDate(*from) : std::nullopt;
  return start ? platform::secondsBetween(*start, to) : 0.0;
}

// Rebuilds the record's last stored position as a Location so that Location::distance can measure
// the step from it; only latitude and longitude come from the record.
Location storedPosition(const MyTrip& record) {
  return Location({record.latitude(), record.longitude()}, 0.0, 0.0, 0.0, Location::Timestamp{});
}

// Moves the record to the position at the moment, counting the metres and seconds since its
// last update only while it is ongoing.
void moveTo(MyTrip& record, const Location& location, const TripMoment& now) {
  // Example: an ongoing record with duration 120, last updated at 10:00:00.000 and moved at
  // 10:00:30.000, ends with duration 150 and the metres between the two positions added.
  if (record.status() == TripStorageManager::kOngoing) {
    record.set_distance(record.distance() + location.distance(storedPosition(record)));
    record.set_duration(record.duration() + secondsSince(record.update_time(), now.date));
  }
  record.set_latitude(location.coordinate().latitude);
  record.set_longitude(location.coordinate().longitude);
  // The position and update time move even when the step is not counted, so a resumed trip counts
  // only from the moment it resumed.
  record.set_update_time(now.text);
}

// Clamps before narrowing, so a speed of 40000 is stored as 32767 and -40000 as -32768 instead of
// wrapping.
std::int16_t toInt16(int value) {
  return static_cast<std::int16_t>(std::clamp<int>(value, std::numeric_limits<std::int16_t>::min(),
                                                   std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

TripStorageManager& TripStorageManager::shared() {
  return ReplaceableInstance<TripStorageManager>::process().get();
}

void TripStorageManager::setSharedForTesting(std::shared_ptr<TripStorageManager> replacement) {
  ReplaceableInstance<TripStorageManager>::process().replace(std::move(replacement));
}

// The default store builds a new CoreDataStack and takes its context.
TripStorageManager::TripStorageManager()
    : TripStorageManager(CoreDataStack().managedObjectContext()) {}

TripStorageManager::TripStorageManager(std::shared_ptr<platform::ManagedObjectContext> context)
    : context_(std::move(context)) {}

void TripStorageManager::perform(
    const std::function<void(platform::ManagedObjectContext& context)>& work) const {
  // With context_ null, the new context gets no model and no coordinator, so fetches and saves in
  // it fail.
  platform::Environment::current().mainQueue()->sync([&] {
    const auto own = platform::ManagedObjectContext::make(
        context_ ? context_->model() : nullptr,
        context_ ? context_->persistentStoreCoordinator() : nullptr);
    work(*own);
  });
}

// Running-trip progress.

std::optional<platform::StoreError> TripStorageManager::writeProgress(
    platform::ManagedObjectContext& context, const Location& location, double distance,
    const std::string& startTime, int speed, const std::optional<std::string>& locationId,
    const std::string& status, const std::string& tripId) {
  // A trip started again starts over: its earlier record and route go.
  for (const auto entity : {MyTrip::entityName, MyTripRoute::entityName}) {
    // The first failed deletion returns its error before anything is inserted; saveTripData then
    // skips the save.
    if (auto error = TripRows::deleteMatching(context, entity, "tripId", tripId)) return error;
  }
  auto record = platform::insertNewObject<MyTrip>(context);
  // An empty view means the model has no MyTrip entity to insert.
  if (!record) {
    return platform::StoreError::make(platform::StoreError::kStoreDomain,
                                      platform::StoreError::kUnknownEntity, "no entity MyTrip");
  }
  record.set_distance(distance);
  record.set_latitude(location.coordinate().latitude);
  record.set_longitude(location.coordinate().longitude);
  record.set_speed(toInt16(speed));
  record.set_locationId(locationId);
  record.set_status(status);
  record.set_tripId(tripId);
  record.set_start_time(startTime);
  // The update time starts equal to the start time, so the first counted step measures from the
  // start.
  record.set_update_time(startTime);
  record.set_duration(0.0);
  addRoute(context, "s", record.latitude(), record.longitude(), location.altitude(), startTime,
           tripId, record);
  return std::nullopt;
}

void TripStorageManager::addRoute(platform::ManagedObjectContext& context,
                                  const std::string& activity, double latitude, double longitude,
                                  double altitude, const std::string& recordedAt,
                                  const std::string& tripId, MyTrip& record) {
  auto point = platform::insertNewObject<MyTripRoute>(context);
  point.set_latitude(latitude);
  point.set_longitude(longitude);
  point.set_tripId(tripId);
  point.set_activity(activity);
  point.set_altitude(altitude);
  point.set_recorded_at(recordedAt);
  point.set_entityId(AppUtilis::MongoObjectId());
  record.addRouteObject(point);
}

std::optional<platform::StoreError> TripStorageManager::recordStatus(
    platform::ManagedObjectContext& context, const std::string& tripId, const std::string& status,
    const Location& location, const TripMoment& now) {
  auto rows = TripRows::fetch(context, MyTrip::entityName, "tripId", tripId);
  if (rows.error) return rows.error;
  // Several records for one id are treated like none: nothing changes and no error is returned.
  if (rows.objects.size() != 1) return std::nullopt;  // no record of its own: nothing to record
  MyTrip record(rows.objects.front());
  // moveTo runs before set_status, so the old status decides counting: pausing an ongoing trip
  // counts up to the pause, and resuming a paused one counts nothing.
  moveTo(record, location, now);
  record.set_status(status);
  return std::nullopt;
}

void TripStorageManager::saveTripData(const LocationPtr& location, double distance,
                                      const std::string& startTime, int speed,
                                      const std::optional<std::string>& locationId,
                                      const std::string& status, const std::string& tripId) {
  // A null location returns without opening the store or printing.
  if (!location) return;
  perform([&](platform::ManagedObjectContext& context) {
    auto error =
        writeProgress(context, *location, distance, startTime, speed, locationId, status, tripId);
    // The save runs only after writeProgress succeeded; otherwise the unsaved context is dropped
    // with its changes.
    if (!error) error = context.save();
    if (error) TripRows::print(*error);
  });
}

void TripStorageManager::updateAllActiveTrips(const LocationPtr& location,
                                              const std::string& activity) {
  if (!location) return;
  // Runs for every position: while no trip is ongoing the store is not asked again until a
  // trip's progress is written.
  const auto generation = platform::PersistentStoreCoordinator::writeGeneration(MyTrip::entityName);
  // noneOngoingAt_ holds the generation of the last read that found no ongoing record. While the
  // MyTrip generation still equals it, no write happened since, so the fetch is skipped.
  if (noneOngoingAt_.load() == generation) return;
  perform([&](platform::ManagedObjectContext& context) {
    auto ongoing = TripRows::matching<MyTrip>(context, "status", kOngoing);
    // The failed fetch was already printed by TripRows::matching, and the cache is left as it was,
    // so the next position reads again.
    if (!ongoing) return;
    if (ongoing->empty()) {
      noneOngoingAt_ = generation;
      return;
    }
    // One moment for all records: every ongoing trip gets the same update time and route
    // timestamp.
    const auto now = TripMoment::now();
    for (auto& record : *ongoing) {
      moveTo(record, *location, now);
      addRoute(context, activity, location->coordinate().latitude, location->coordinate().longitude,
               location->altitude(), now.text, record.tripId().value_or(""), record);
    }
    if (auto error = context.save()) TripRows::print(*error);
  });
}

void TripStorageManager::updateStatusOfTrip(const std::string& tripId, const std::string& status,
                                            const LocationPtr& location) {
  if (!location) return;
  perform([&](platform::ManagedObjectContext& context) {
    auto error = recordStatus(context, tripId, status, *location, TripMoment::now());
    if (!error) error = context.save();
    if (error) TripRows::print(*error);
  });
}

// Lookups.

template <class View>
std::vector<View> TripStorageManager::every() const {
  // Stays empty when the fetch fails.
  std::vector<View> rows;
  perform([&](platform::ManagedObjectContext& context) {
    auto result = context.fetch(View::fetchRequest());
    if (result.error) {
      platform::Environment::current().console()->printLine("unable to fetch device data");
      return;
    }
    rows = platform::viewsOf<View>(result.objects);
  });
  return rows;
}

std::vector<MyTrip> TripStorageManager::fetchAllTripData() {
  return every<MyTrip>();
}

std::vector<TripsLocal> TripStorageManager::getActivetripsWithoutQuery() {
  return every<TripsLocal>();
}

template <class View>
std::optional<View> TripStorageManager::single(std::string_view key,
                                               const std::string& tripId) const {
  std::optional<View> row;
  perform([&](platform::ManagedObjectContext& context) {
    row = TripRows::single<View>(context, key, tripId);
  });
  return row;
}

std::optional<MyTrip> TripStorageManager::getTripData(const std::string& tripId) {
  return single<MyTrip>("tripId", tripId);
}

bool TripStorageManager::checkIfTripStarted(const std::string& tripId) {
  return getTripData(tripId).has_value();
}

std::optional<TripsLocal> TripStorageManager::getTripDataLocal(const std::string& tripId) {
  return single<TripsLocal>("trip_id", tripId);
}

bool TripStorageManager::checkIfLocalTrip(const std::string& tripId) {
  const auto trip = getTripDataLocal(tripId);
  // single already matched on trip_id; comparing again also rejects a row whose trip_id is absent.
  return trip && trip->trip_id() == tripId;
}

// Trip status.

double TripStorageManager::runningDuration(const MyTrip& record) {
  // Reads only: a paused record with duration 300 gives 300, and an ongoing one last updated 20 s
  // ago gives 320.
  if (record.status() != kOngoing) return record.duration();
  return record.duration() + secondsSince(record.update_time(), TripMoment::now().date);
}

double TripStorageManager::getDuration(const MyTrip& record) {
  return runningDuration(record);
}

void TripStorageManager::getTripListener(const std::string& tripId, TripListenerHandler handler) {
  std::optional<TarvolinTripListener> listener;
  perform([&](platform::ManagedObjectContext& context) {
    const auto record = TripRows::single<MyTrip>(context, "tripId", tripId);
    if (!record || record->tripId() != tripId) return;
    const double duration = getDuration(*record);
    // Speed is distance over running duration, for example 1500 m over 300 s gives 5.
    listener.emplace(tripId, record->distance() / duration, record->distance(), duration,
                     record->start_time().value_or(""));
  });
  if (!handler) return;
  // The handler is called after perform returns, outside the store's work.
  if (listener) return handler(std::move(listener), std::nullopt);
  handler(std::nullopt, makeError(ErrorCode::KX402, OrvaneStatus::ERROR_TRIP_ID));
}

void TripStorageManager::sendTripStatusIfOngoing(const std::string& tripId) {
  // Asked first: a host that takes no status costs no store read per position.
  const auto host = LocationDelegate::sharedInstance().delegate();
  if (!host || !host->implementsDidReceiveTripStatus()) return;
  std::optional<TripStatusListener> status;
  perform([&](platform::ManagedObjectContext& context) {
    const auto record = TripRows::single<MyTrip>(context, "tripId", tripId);
    if (!record || record->status() != kOngoing) return;
    // A row without these has no status to tell: no start to report, no time to count from.
    if (!record->tripId() || !record->start_time() || !record->update_time()) return;
    const double duration = getDuration(*record);
    const double distance = record->distance();
    // Pace is the inverse of speed: 1500 m in 300 s gives speed 5 and pace 0.2.
    status.emplace(*record->tripId(), distance / duration, distance, duration,
                   *record->start_time(), duration / distance, record->latitude(),
                   record->longitude());
  });
  // The host is told after perform returns, outside the store's work.
  if (status) LocationDelegate::sharedInstance().didReceiveTripStatus(*status);
}

}  // namespace tarvolin
