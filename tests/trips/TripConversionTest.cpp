/*
 * Checks that the offline-trip converters turn a stored trip, with or without its progress record,
 * into the dictionaries and records sent to the backend. Each test builds rows either through the
 * store (createTrip, trip actions, updateAllActiveTrips) or by hand in the reader's context. It
 * then compares the converters' output after a dump-and-parse round trip, so keys and values are
 * compared as they would arrive. Running time is a float in the details and a whole number in the
 * summary. The sync body takes the stored numbers as they are and lists events oldest first.
 */
#include <algorithm>

#include "trips/OfflineTripsUtils.hpp"
#include "trips/TripStoreFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::TripStoreFixture;

// Fixture that only adds two JSON helpers; the store, clock and reader come from TripStoreFixture.
class TripConversionTest : public TripStoreFixture {
 protected:
  /// The dictionary as the backend would read it: written out and parsed again.
  static json asParsed(const json& dictionary) { return json::parse(dictionary.dump()); }

  /// The list under the key, ordered by one of its texts (the store hands out sets).
  static json sortedBy(json list, const char* key) {
    // The route arrives in no fixed order; sorting by recorded_at puts the start point first
    // because its time was taken before the clock advanced.
    std::sort(list.begin(), list.end(),
              [key](const json& a, const json& b) { return a[key] < b[key]; });
    return list;
  }
};

TEST_F(TripConversionTest, ANewTripBecomesTheCreatedAndActiveRecordsWithTheirKeys) {
  // Taken before createTrip; the test relies on the virtual clock standing still until advance(),
  // so created_at and updated_at equal this text.
  const std::string createdAt = now();
  store->createTrip("L1", "T1");
  const auto trip = offlineTrip("T1");

  // A fresh trip has zero distance and duration, empty start and end times, user "U1" from the
  // fixture and the location id it was created with.
  EXPECT_EQ(asParsed(OfflineTripsUtils::getOrvaneCreateTripDict(trip)), json::parse(R"({
      "distance_covered": 0.0, "duration": 0.0, "location_id": "L1",
      "created_at": ")" + createdAt + R"(", "is_deleted": false, "is_ended": false,
      "is_paused": false, "is_started": false, "trip_ended_at": "", "id": "T1",
      "trip_started_at": "", "updated_at": ")" + createdAt + R"(", "user_id": "U1",
      "trip_tracking_url": ""})"));
  // The active-trip dictionary has the flags and times, plus the sync status of a trip never sent,
  // and no distance or location.
  EXPECT_EQ(asParsed(OfflineTripsUtils::activeTripDict(trip)), json::parse(R"({
      "created_at": ")" + createdAt + R"(", "id": "T1", "is_deleted": false, "is_ended": false,
      "is_paused": false, "is_started": false, "updated_at": ")" + createdAt +
                                                                           R"(",
      "syncStatus": "not_synced"})"));

  const auto listed = OfflineTripsUtils::convertActiveTrip(trip);
  EXPECT_EQ(listed.tripId, "T1");
  EXPECT_EQ(listed.syncStatus, "not_synced");
  EXPECT_FALSE(listed.started);
}

TEST_F(TripConversionTest, ATripNeverStartedHasZerosNoRouteAndItsCreationEvent) {
  const std::string createdAt = now();
  store->createTrip("L1", "T1");
  const auto trip = offlineTrip("T1");
  // The creation event's id is generated, so it is read back and spliced into the expected JSON.
  const std::string eventId = *trip.events().at(0).entityId();

  // With no progress record the details have zeros and empty origins and destinations, but still
  // the creation event.
  const auto details = OfflineTripsUtils::getTripDict(trip, std::nullopt);
  EXPECT_EQ(asParsed(details), json::parse(R"({
      "created_at": ")" + createdAt + R"(", "destinations": [], "distance_covered": 0.0,
      "duration": 0.0, "id": "T1", "is_deleted": false, "is_ended": false, "is_paused": false,
      "is_started": false, "origins": [], "project_id": "", "trip_ended_at": "",
      "trip_started_at": "", "updated_at": ")" +
                                           createdAt + R"(", "user_id": "U1",
      "events": [{"created_at": ")" + createdAt +
                                           R"(", "event_type": "tarvolin:trip:created",
                  "id": ")" + eventId + R"(", "is_deleted": false, "trip_id": "T1",
                  "user_id": "U1", "user_location_id": "L1"}]})"));
  // JSON equality treats 0 and 0.0 as equal, so the number kind is checked separately: a float
  // here, an integer in the summary.
  EXPECT_TRUE(details["duration"].is_number_float());

  const auto summary = OfflineTripsUtils::tripSummaryDict(trip, std::nullopt);
  EXPECT_EQ(asParsed(summary), json::parse(R"({
      "project_id": "", "trip_id": "T1", "trip_status": "", "user_id": "U1", "route": [],
      "distance_covered": 0.0, "duration": 0})"));
  EXPECT_TRUE(summary["duration"].is_number_integer());
}

TEST_F(TripConversionTest, AnOngoingTripCountsItsRunningTimeFloatInDetailsWholeInSummary) {
  const auto from = at(52.50, 13.40, 30);
  const auto to = at(52.51, 13.41, 35);
  store->createTrip("L1", "T1");
  const std::string startedAt = now();
  store->trip(action(Trip::Start, "T1", "L2"), {}, from);
  advance(10s);
  const std::string movedAt = now();
  // Adds a second route point at `to` with activity "M"; the start's own point has activity "s".
  store->updateAllActiveTrips(to, "M");
  // 10 s before the update plus 59.9 s after gives 69.9 s of running time up to now, as the trip
  // is still ongoing.
  advance(59900ms);

  const auto trip = offlineTrip("T1");
  const auto progress = std::optional<MyTrip>(progressOf("T1"));
  // Only one moved segment exists, so the covered distance is the straight metres between the two
  // points.
  const double covered = metres(from, to);

  const auto details = OfflineTripsUtils::getTripDict(trip, progress);
  // The duration is held as a float, so the expected value is 69.9f widened to double, not the
  // literal 69.9.
  EXPECT_EQ(details["duration"], static_cast<double>(69.9f));
  EXPECT_NEAR(details["distance_covered"].get<double>(), covered, 1e-6);
  EXPECT_EQ(details["trip_started_at"], startedAt);
  EXPECT_EQ(details["is_started"], true);
  ASSERT_EQ(details["events"].size(), 2u);
  for (const auto& event : details["events"]) {
    EXPECT_EQ(event["user_location_id"], "L2");  // the trip's current id, the creation's too
  }
  // The record form carries the same float duration and both events.
  const auto record = OfflineTripsUtils::convertOrvaneGetTrip(trip, progress);
  EXPECT_EQ(record.duration, NumberObject::withFloat(69.9f));
  EXPECT_EQ(record.events.size(), 2u);

  const auto summary = OfflineTripsUtils::tripSummaryDict(trip, progress);
  auto withoutRoute = summary;
  withoutRoute.erase("route");
  const json expectedSummary = {{"project_id", ""},
                                {"trip_id", "T1"},
                                {"trip_status", "ongoing"},
                                {"user_id", "U1"},
                                {"distance_covered", covered},
                                {"duration", 69}};
  // Apart from the route, the summary truncates 69.9 s to 69.
  EXPECT_EQ(asParsed(withoutRoute), expectedSummary);
  // Coordinates list latitude first, in the order at() received them.
  EXPECT_EQ(sortedBy(asParsed(summary["route"]), "recorded_at"), json::parse(R"([
      {"activity": "s", "altitude": 30.0, "recorded_at": ")" + startedAt + R"(",
       "coordinates": {"coordinates": [52.5, 13.4]}},
      {"activity": "M", "altitude": 35.0, "recorded_at": ")" + movedAt + R"(",
       "coordinates": {"coordinates": [52.51, 13.41]}}])"));
  const auto summed = OfflineTripsUtils::convertOrvaneTripSummary(trip, progress);
  EXPECT_EQ(summed.duration, NumberObject::withInteger(69));
  ASSERT_EQ(summed.route.size(), 2u);
  for (const auto& point : summed.route) {
    // The start point is told apart from the moved one by its activity "s".
    const bool first = point.activity == "s";
    EXPECT_EQ(point.coordinates, (std::vector<double>{first ? 52.5 : 52.51, first ? 13.4 : 13.41}));
  }
}

TEST_F(TripConversionTest, TheSyncBodyCarriesTheStoredNumbersAndTheEventsInTimeOrder) {
  // Rows made by hand, the events stored out of time order.
  auto& context = *reader.managedObjectContext();
  auto trip = platform::insertNewObject<TripsLocal>(context);
  trip.set_trip_id("T1");
  trip.set_user_id("U1");
  trip.set_created_at("2026-01-01T09:00:00.000Z");
  trip.set_updated_at("2026-01-01T10:00:05.000Z");
  trip.set_trip_started_at("2026-01-01T10:00:00.000Z");
  trip.set_trip_ended_at("2026-01-01T10:00:05.000Z");
  trip.set_distance_covered(0.0);
  struct Event {
    const char* id;
    const char* type;
    const char* at;
    std::optional<std::string> locationId;
  };
  const Event stored[] = {
      {"E3", "started", "2026-01-01T10:00:00.000Z", "L3"},
      {"E1", "created", "2026-01-01T09:00:00.000Z", "L1"},
      {"E4", "ended", "2026-01-01T10:00:05.000Z", std::nullopt},
      {"E2", "paused", "2026-01-01T09:59:59.999Z", "L2"},
  };
  for (const auto& e : stored) {
    auto event = platform::insertNewObject<TripEventsLocal>(context);
    event.set_entityId(e.id);
    event.set_trip_id("T1");
    event.set_event_source("tarvolin:trip");
    event.set_event_version("1.0");
    event.set_event_type(std::string("tarvolin:trip:") + e.type);
    event.set_user_id("U1");
    event.set_created_at(e.at);
    event.set_location_id(e.locationId);
    trip.addEventsObject(event);
  }
  auto progress = platform::insertNewObject<MyTrip>(context);
  progress.set_tripId("T1");
  // Status "ongoing" with an old update time: if the converter added running time, the duration
  // would differ from 600.25.
  progress.set_status("ongoing");  // a running interval would count: the body takes none
  progress.set_update_time("2026-01-01T00:00:00.000Z");
  progress.set_distance(1234.5);
  progress.set_duration(600.25);
  // save() returns no error on success.
  ASSERT_EQ(context.save(), std::nullopt);
  // Moves the clock an hour on, so any running interval counted from now would show in the
  // duration.
  advance(1h);

  const auto event = [](const char* id, const char* type, const char* at, const char* locationId) {
    json e = {{"event_id", id},
              {"trip_id", "T1"},
              {"event_source", "tarvolin:trip"},
              {"event_version", "1.0"},
              {"user_id", "U1"},
              {"created_at", at},
              {"event_type", std::string("tarvolin:trip:") + type}};
    // location_id is added only when given; the expected creation event E1 has none, although E1
    // was stored with "L1".
    if (locationId) e["location_id"] = locationId;
    return e;
  };
  // Events in the body are ordered by created_at, whatever their storage order: E2, a millisecond
  // before E3, comes second.
  const json expected = {
      {"trip_id", "T1"},
      {"user_id", "U1"},
      {"created_at", "2026-01-01T09:00:00.000Z"},
      {"updated_at", "2026-01-01T10:00:05.000Z"},
      {"trip_started_at", "2026-01-01T10:00:00.000Z"},
      {"trip_ended_at", "2026-01-01T10:00:05.000Z"},
      {"distance_covered", 1234.5},
      {"duration", 600.25},
      {"events",
       {event("E1", "created", "2026-01-01T09:00:00.000Z", nullptr),
        event("E2", "paused", "2026-01-01T09:59:59.999Z", "L2"),
        event("E3", "started", "2026-01-01T10:00:00.000Z", "L3"),
        event("E4", "ended", "2026-01-01T10:00:05.000Z", nullptr)}},
  };
  EXPECT_EQ(asParsed(OfflineTripsUtils::getOrvaneSyncTripDict(trip, progress)), expected);
}

}  // namespace
}  // namespace tarvolin
