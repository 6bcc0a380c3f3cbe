/*
 * Builds JSON dictionaries from stored offline trips, their events and progress records, for the
 * backend and for the public trip records. Each convert method asks a companion dictionary method
 * for its JSON, then hands it to the record's fromDictionary. Nested events and route points are
 * decoded separately through recordsOf. Whether a field goes through putRequired or putOptional
 * decides whether readers see "" or no key at all. A missing progress record gives zero distance
 * and duration and an empty route.
 */
#include "trips/OfflineTripsUtils.hpp"

#include <algorithm>

#include "foundation/ValueHelpers.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

namespace {

using nlohmann::json;

// A missing text becomes "", so the key is always present.
void putRequired(json& dictionary, const char* key, const std::optional<std::string>& text) {
  dictionary[key] = text.value_or("");
}

// A missing text leaves the key absent, and a value already under that key stays as it was.
void putOptional(json& dictionary, const char* key, const std::optional<std::string>& text) {
  if (text) dictionary[key] = *text;
}

// Decodes each element in iteration order; an empty array gives an empty vector.
template <class Record>
std::vector<Record> recordsOf(const json& dictionaries) {
  std::vector<Record> records;
  for (const auto& dictionary : dictionaries) records.push_back(Record::fromDictionary(dictionary));
  return records;
}

}  // namespace

json OfflineTripsUtils::getOrvaneCreateTripDict(const TripsLocal& offlineTrip) {
  // trip_tracking_url is always the empty string, whatever the trip holds.
  json dictionary = {
      {"distance_covered", offlineTrip.distance_covered()},
      {"duration", offlineTrip.duration()},
      {"is_deleted", offlineTrip.is_deleted()},
      {"is_ended", offlineTrip.is_ended()},
      {"is_paused", offlineTrip.is_paused()},
      {"is_started", offlineTrip.is_started()},
      {"trip_tracking_url", ""},
  };
  putRequired(dictionary, "location_id", offlineTrip.location_id());
  putRequired(dictionary, "created_at", offlineTrip.created_at());
  putRequired(dictionary, "trip_ended_at", offlineTrip.trip_ended_at());
  // The trip's trip_id goes out under "id".
  putRequired(dictionary, "id", offlineTrip.trip_id());
  putRequired(dictionary, "trip_started_at", offlineTrip.trip_started_at());
  putRequired(dictionary, "updated_at", offlineTrip.updated_at());
  putRequired(dictionary, "user_id", offlineTrip.user_id());
  return dictionary;
}

// Holds only the four flags and whichever of the four texts are present; the sync status goes out
// as "syncStatus".
json OfflineTripsUtils::activeTripDict(const TripsLocal& offlineTrip) {
  json dictionary = {
      {"is_deleted", offlineTrip.is_deleted()},
      {"is_ended", offlineTrip.is_ended()},
      {"is_paused", offlineTrip.is_paused()},
      {"is_started", offlineTrip.is_started()},
  };
  putOptional(dictionary, "created_at", offlineTrip.created_at());
  putOptional(dictionary, "id", offlineTrip.trip_id());
  putOptional(dictionary, "updated_at", offlineTrip.updated_at());
  putOptional(dictionary, "syncStatus", offlineTrip.sync_status());
  return dictionary;
}

TarvolinTrip OfflineTripsUtils::convertActiveTrip(const TripsLocal& offlineTrip) {
  return TarvolinTrip::fromDictionary(activeTripDict(offlineTrip));
}

json OfflineTripsUtils::tripEventDicts(const TripsLocal& offlineTrip) {
  json events = json::array();
  for (const auto& event : offlineTrip.events()) {
    // Every event carries the trip's is_deleted flag, not one of its own, along with the trip's
    // ids.
    json dictionary = {{"is_deleted", offlineTrip.is_deleted()}};
    putOptional(dictionary, "created_at", event.created_at());
    putOptional(dictionary, "event_type", event.event_type());
    // The event's entityId goes out as its "id".
    putOptional(dictionary, "id", event.entityId());
    putOptional(dictionary, "trip_id", offlineTrip.trip_id());
    putOptional(dictionary, "user_id", offlineTrip.user_id());
    putOptional(dictionary, "user_location_id", offlineTrip.location_id());
    events.push_back(std::move(dictionary));
  }
  return events;
}

std::vector<TarvolinTripEvent> OfflineTripsUtils::convertOrvaneTripEvent(
    const TripsLocal& offlineTrip) {
  return recordsOf<TarvolinTripEvent>(tripEventDicts(offlineTrip));
}

json OfflineTripsUtils::getTripDict(const TripsLocal& offlineTrip,
                                    const std::optional<MyTrip>& progress) {
  json dictionary = {
      {"destinations", json::array()},
      {"distance_covered", progress ? progress->distance() : 0.0},
      // The backend's details carry the duration in single precision.
      {"duration",
       static_cast<float>(progress ? TripStorageManager::runningDuration(*progress) : 0.0)},
      {"events", tripEventDicts(offlineTrip)},
      {"is_deleted", offlineTrip.is_deleted()},
      {"is_ended", offlineTrip.is_ended()},
      {"is_paused", offlineTrip.is_paused()},
      {"is_started", offlineTrip.is_started()},
      {"origins", json::array()},
      {"project_id", ""},
  };
  putOptional(dictionary, "created_at", offlineTrip.created_at());
  putOptional(dictionary, "id", offlineTrip.trip_id());
  putOptional(dictionary, "trip_ended_at", offlineTrip.trip_ended_at());
  putOptional(dictionary, "trip_started_at", offlineTrip.trip_started_at());
  putOptional(dictionary, "updated_at", offlineTrip.updated_at());
  putOptional(dictionary, "user_id", offlineTrip.user_id());
  return dictionary;
}

TarvolinGetTrip OfflineTripsUtils::convertOrvaneGetTrip(const TripsLocal& offlineTrip,
                                                        const std::optional<MyTrip>& progress) {
  const json dictionary = getTripDict(offlineTrip, progress);
  // The events are decoded from the dictionary's own "events" array, so the record and its event
  // list come from the same JSON.
  return TarvolinGetTrip::fromDictionary(dictionary,
                                         recordsOf<TarvolinTripEvent>(dictionary["events"]));
}

json OfflineTripsUtils::summaryRouteDicts(const MyTrip& progress) {
  json route = json::array();
  for (const auto& point : progress.route()) {
    json dictionary = {
        {"altitude", point.altitude()},
        {"coordinates", {{"coordinates", {point.latitude(), point.longitude()}}}},
    };
    // activity is always present, "" when missing, while recorded_at is left out when missing.
    putRequired(dictionary, "activity", point.activity());
    putOptional(dictionary, "recorded_at", point.recorded_at());
    route.push_back(std::move(dictionary));
  }
  return route;
}

std::vector<TarvolinTripSummaryRoute> OfflineTripsUtils::convertOrvaneTripSummaryRoute(
    const MyTrip& progress) {
  return recordsOf<TarvolinTripSummaryRoute>(summaryRouteDicts(progress));
}

json OfflineTripsUtils::tripSummaryDict(const TripsLocal& offlineTrip,
                                        const std::optional<MyTrip>& progress) {
  json dictionary = {
      {"project_id", ""},
      {"route", progress ? summaryRouteDicts(*progress) : json::array()},
      {"distance_covered", progress ? progress->distance() : 0.0},
      {"duration", progress ? toInt(TripStorageManager::runningDuration(*progress)) : 0},
  };
  putRequired(dictionary, "trip_id", offlineTrip.trip_id());
  // With progress but no stored status, trip_status is absent; with no progress it is "".
  if (progress) {
    putOptional(dictionary, "trip_status", progress->status());
  } else {
    dictionary["trip_status"] = "";
  }
  putOptional(dictionary, "user_id", offlineTrip.user_id());
  return dictionary;
}

TarvolinTripSummary OfflineTripsUtils::convertOrvaneTripSummary(
    const TripsLocal& offlineTrip, const std::optional<MyTrip>& progress) {
  const json dictionary = tripSummaryDict(offlineTrip, progress);
  return TarvolinTripSummary::fromDictionary(
      dictionary, recordsOf<TarvolinTripSummaryRoute>(dictionary["route"]));
}

json OfflineTripsUtils::dictToOfflineEvents(const TripEventsLocal& event) {
  json dictionary = json::object();
  // Every key gets a value, "" when missing, so the sort in getOrvaneSyncTripDict always finds a
  // string under created_at.
  putRequired(dictionary, "event_id", event.entityId());
  putRequired(dictionary, "trip_id", event.trip_id());
  putRequired(dictionary, "event_source", event.event_source());
  putRequired(dictionary, "event_version", event.event_version());
  putRequired(dictionary, "event_type", event.event_type());
  putRequired(dictionary, "user_id", event.user_id());
  putRequired(dictionary, "created_at", event.created_at());
  // The creation precedes every location of the trip.
  const std::string created = std::string(TripStorageManager::event_source) + ":created";
  // Only an exact "<event_source>:created" type drops location_id; any other type, or a created
  // event under another source, keeps it when present.
  if (event.event_type() != created) putOptional(dictionary, "location_id", event.location_id());
  return dictionary;
}

json OfflineTripsUtils::getOrvaneSyncTripDict(const TripsLocal& offlineTrip, const MyTrip& mytrip) {
  std::vector<json> events;
  for (const auto& event : offlineTrip.events()) events.push_back(dictToOfflineEvents(event));
  // Every time text has one width, so the order of the texts is the order in time.
  std::stable_sort(events.begin(), events.end(), [](const json& a, const json& b) {
    return a["created_at"].get_ref<const std::string&>() <
           b["created_at"].get_ref<const std::string&>();
  });
  // Distance and duration are the stored values of mytrip, not the running duration that
  // getTripDict and tripSummaryDict compute.
  json dictionary = {
      {"distance_covered", mytrip.distance()},
      {"duration", mytrip.duration()},
      {"events", std::move(events)},
  };
  // trip_id comes from the progress record, not from offlineTrip.
  putRequired(dictionary, "trip_id", mytrip.tripId());
  putRequired(dictionary, "user_id", offlineTrip.user_id());
  putRequired(dictionary, "created_at", offlineTrip.created_at());
  putRequired(dictionary, "updated_at", offlineTrip.updated_at());
  putRequired(dictionary, "trip_started_at", offlineTrip.trip_started_at());
  putRequired(dictionary, "trip_ended_at", offlineTrip.trip_ended_at());
  return dictionary;
}

}  // namespace tarvolin
