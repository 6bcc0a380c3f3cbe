/*
 * Tests the reader of a trip's details, the reader of one trip event, and the form that takes
 * events already made on the device. Table cases show which JSON kinds each field accepts:
 * distance_covered becomes a double, duration becomes a float, flags are read only from real
 * booleans, and each list keeps its records only when every element is an object.
 */
#include <gtest/gtest.h>

#include "records/RecordView.hpp"
#include "tarvolin/TarvolinGetTrip.hpp"

namespace tarvolin {
namespace {

using testing::Json;
using testing::ReaderCase;
using testing::view;

// Listed records are read by their own readers; here each shows as its id.
Json idOf(const TarvolinTripEndPoint& p) {
  return view(p.id);
}
Json idOf(const TarvolinTripEvent& e) {
  return view(e.id);
}

Json viewOf(const TarvolinGetTrip& t) {
  // Lambdas pick the idOf overload for each list's record type, because an overloaded function
  // name cannot be deduced as the view template's argument.
  return {{"createdAt", view(t.createdAt)},
          {"destinations", view(t.destinations, [](const auto& p) { return idOf(p); })},
          {"distanceCovered", view(t.distanceCovered)},
          {"duration", view(t.duration)},
          {"events", view(t.events, [](const auto& e) { return idOf(e); })},
          {"tripId", view(t.tripId)},
          {"isDeleted", t.isDeleted},
          {"isEnded", t.isEnded},
          {"isPaused", t.isPaused},
          {"isStarted", t.isStarted},
          {"origins", view(t.origins, [](const auto& p) { return idOf(p); })},
          {"projectId", view(t.projectId)},
          {"tripEndedAt", view(t.tripEndedAt)},
          {"tripStartedAt", view(t.tripStartedAt)},
          {"updatedAt", view(t.updatedAt)},
          {"userId", view(t.userId)}};
}

const Json kGetTripDefaults = Json::parse(R"({
  "createdAt": null, "destinations": [], "distanceCovered": {"int": 0}, "duration": {"int": 0},
  "events": [], "tripId": null, "isDeleted": false, "isEnded": false, "isPaused": false,
  "isStarted": false, "origins": [], "projectId": null, "tripEndedAt": null,
  "tripStartedAt": null, "updatedAt": null, "userId": null})");

const ReaderCase kGetTripCases[] = {
    {"empty", "{}", "{}"},
    {"every key",
     R"({"created_at": "c", "destinations": [{"id": "d1"}], "distance_covered": 1500.5,
        "duration": 1800, "events": [{"id": "e1"}, {"id": "e2"}, {"id": "e3"}], "id": "t1",
        "is_deleted": true, "is_ended": true, "is_paused": true, "is_started": true,
        "origins": [{"id": "o1"}], "project_id": "p1", "trip_ended_at": "e",
        "trip_started_at": "s", "updated_at": "u", "user_id": "u1"})",
     R"({"createdAt": "c", "destinations": ["d1"], "distanceCovered": {"double": 1500.5},
        "duration": {"float": 1800}, "events": ["e1", "e2", "e3"], "tripId": "t1",
        "isDeleted": true, "isEnded": true, "isPaused": true, "isStarted": true,
        "origins": ["o1"], "projectId": "p1", "tripEndedAt": "e", "tripStartedAt": "s",
        "updatedAt": "u", "userId": "u1"})"},
    {"whole distance as a double", R"({"distance_covered": 1500})",
     R"({"distanceCovered": {"double": 1500}})"},
    {"numbers as text", R"({"distance_covered": "1500.5", "duration": "1800"})", "{}"},
    {"numbers null or flags", R"({"distance_covered": null, "duration": true})", "{}"},
    {"duration narrowed to single precision", R"({"duration": 0.1})",
     R"({"duration": {"float": 0.10000000149011612}})"},
    {"duration beyond single precision", R"({"duration": 1e39})", "{}"},
    {"flags missing, as text or null", R"({"is_ended": "true", "is_paused": null, "id": "t1"})",
     R"({"tripId": "t1"})"},
    {"the trip id from id only", R"({"trip_id": "t1"})", "{}"},
    {"project id null or empty", R"({"project_id": ""})", R"({"projectId": ""})"},
    {"project id null", R"({"project_id": null})", "{}"},
    {"one number among the events", R"({"events": [{"id": "e1"}, 2]})", "{}"},
    {"one null among the origins, destinations still read",
     R"({"origins": [{"id": "o1"}, null], "destinations": [{"id": "d1"}]})",
     R"({"destinations": ["d1"]})"},
    {"events a single object", R"({"events": {"id": "e1"}})", "{}"},
};

TEST(TarvolinGetTripTest, ReadsATripsDetails) {
  // The lambda calls fromDictionary with one argument. A bare function name handed to expectReads
  // could not leave out the ready-events argument that the second call below passes.
  testing::expectReads(
      kGetTripDefaults, kGetTripCases,
      [](const Json& d) { return TarvolinGetTrip::fromDictionary(d); },
      [](const TarvolinGetTrip& t) { return viewOf(t); });
}

// When ready events are given, the trip's events are exactly those records and the dictionary's
// events list is ignored. The other fields are still read from the dictionary.
TEST(TarvolinGetTripTest, ReadyEventsOfATripOnTheDeviceAreTakenAsTheyAre) {
  // Made as the trip store makes them, then changed so no reader could have produced them.
  auto first = TarvolinTripEvent::fromDictionary({{"id", "e1"}, {"event_type", "started"}});
  // Changing a field after reading makes the records differ from anything the reader returns, so
  // equality proves they were taken as given rather than read again.
  first.userLocationId = "set by hand";
  auto second = TarvolinTripEvent::fromDictionary({{"id", "e2"}, {"is_deleted", true}});
  const std::vector<TarvolinTripEvent> ready{first, second};

  const Json stored = Json::parse(R"({"id": "local-1", "origins": [], "destinations": [],
      "project_id": "", "distance_covered": 12.5, "events": [{"id": "from the dictionary"}]})");
  const auto trip = TarvolinGetTrip::fromDictionary(stored, ready);
  EXPECT_EQ(trip.events, ready);
  EXPECT_EQ(trip.tripId, "local-1");
  EXPECT_EQ(trip.distanceCovered, NumberObject::withDouble(12.5));
  EXPECT_EQ(trip.projectId, "");

  // An empty ready list gives no events even though the dictionary holds one, so there is no
  // fallback to reading them.
  EXPECT_TRUE(TarvolinGetTrip::fromDictionary(stored, {}).events.empty());
}

Json viewOf(const TarvolinTripEvent& e) {
  return {{"createdAt", view(e.createdAt)},
          {"eventType", view(e.eventType)},
          {"id", view(e.id)},
          {"isDeleted", e.isDeleted},
          {"tripId", view(e.tripId)},
          {"userId", view(e.userId)},
          {"userLocationId", view(e.userLocationId)}};
}

const Json kEventDefaults = Json::parse(R"({"createdAt": null, "eventType": null, "id": null,
    "isDeleted": false, "tripId": null, "userId": null, "userLocationId": null})");

// A wrong kind leaves only its own field at the default: a text is_deleted stays false and a
// numeric id stays absent, while user_id is still read.
const ReaderCase kEventCases[] = {
    {"empty", "{}", "{}"},
    {"every key",
     R"({"created_at": "c", "event_type": "paused", "id": "e1", "is_deleted": true,
        "trip_id": "t1", "user_id": "u1", "user_location_id": "l1"})",
     R"({"createdAt": "c", "eventType": "paused", "id": "e1", "isDeleted": true,
        "tripId": "t1", "userId": "u1", "userLocationId": "l1"})"},
    {"wrong kinds", R"({"is_deleted": "true", "id": 5, "trip_id": null, "user_id": "u1"})",
     R"({"userId": "u1"})"},
};

TEST(TarvolinGetTripTest, ReadsOneTripEvent) {
  testing::expectReads(kEventDefaults, kEventCases, TarvolinTripEvent::fromDictionary,
                       [](const TarvolinTripEvent& e) { return viewOf(e); });
}

}  // namespace
}  // namespace tarvolin
