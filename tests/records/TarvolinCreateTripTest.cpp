/*
 * Tests the reader of a created trip with a table. Each case gives an input and the fields that
 * differ from the defaults, and expectReads compares the record's JSON view with the defaults
 * after those changes are applied. The cases show snake_case keys filling camelCase fields, wrong
 * JSON kinds leaving fields at their defaults, and a list read as empty when any of its elements
 * is not an object.
 */
#include <gtest/gtest.h>

#include "records/RecordView.hpp"
#include "tarvolin/TarvolinCreateTrip.hpp"

namespace tarvolin {
namespace {

using testing::Json;
using testing::ReaderCase;
using testing::view;

// End points are read by their own reader (tested on its own); here each shows as its id.
Json endPoint(const TarvolinTripEndPoint& p) {
  // End points show as their id alone, so a list of them views as an array of ids such as ["o1",
  // "o2"].
  return view(p.id);
}

// Every field is listed, so a field that the reader sets but the case's changes do not mention
// shows up as a mismatch.
Json viewOf(const TarvolinCreateTrip& t) {
  return {{"createdAt", view(t.createdAt)},
          {"destinations", view(t.destinations, endPoint)},
          {"tripId", view(t.tripId)},
          {"isDeleted", t.isDeleted},
          {"isEnded", t.isEnded},
          {"isStarted", t.isStarted},
          {"origins", view(t.origins, endPoint)},
          {"tripTrackingUrl", view(t.tripTrackingUrl)},
          {"updatedAt", view(t.updatedAt)},
          {"userId", view(t.userId)}};
}

const Json kCreateTripDefaults = Json::parse(R"({
  "createdAt": null, "destinations": [], "tripId": null, "isDeleted": false, "isEnded": false,
  "isStarted": false, "origins": [], "tripTrackingUrl": null, "updatedAt": null,
  "userId": null})");

// A case whose changes are "{}" expects the defaults exactly. For example, "trip_id" is ignored
// because only "id" fills tripId, and a destinations list holding the number 3 empties
// destinations while origins is still read.
const ReaderCase kCreateTripCases[] = {
    {"empty", "{}", "{}"},
    {"every key",
     R"({"created_at": "c", "id": "t1", "is_deleted": true, "is_ended": true,
        "is_started": true, "trip_tracking_url": "https://track/t1", "updated_at": "u",
        "user_id": "u1", "origins": [{"id": "o1"}, {"id": "o2"}],
        "destinations": [{"id": "d1"}]})",
     R"({"createdAt": "c", "tripId": "t1", "isDeleted": true, "isEnded": true,
        "isStarted": true, "tripTrackingUrl": "https://track/t1", "updatedAt": "u",
        "userId": "u1", "origins": ["o1", "o2"], "destinations": ["d1"]})"},
    {"flags missing, as text or null", R"({"is_ended": "true", "is_deleted": null, "id": "t1"})",
     R"({"tripId": "t1"})"},
    {"the trip id from id only", R"({"trip_id": "t1"})", "{}"},
    {"an empty tracking url stays", R"({"trip_tracking_url": ""})", R"({"tripTrackingUrl": ""})"},
    {"a null tracking url", R"({"trip_tracking_url": null})", "{}"},
    {"one bad destination empties only that list",
     R"({"destinations": [{"id": "d1"}, 3], "origins": [{"id": "o1"}]})", R"({"origins": ["o1"]})"},
    {"a null element", R"({"origins": [{"id": "o1"}, null]})", "{}"},
    {"a nested list element", R"({"origins": [[{"id": "o1"}]]})", "{}"},
    {"empty lists", R"({"origins": [], "destinations": []})", "{}"},
    {"a single object instead of a list", R"({"origins": {"id": "o1"}})", "{}"},
    {"the trip store's offline trip",
     R"({"id": "local-1", "created_at": "2026-01-01T00:00:00.000Z",
        "updated_at": "2026-01-01T00:00:00.000Z", "user_id": "u1", "is_deleted": false,
        "is_ended": false, "is_started": false, "trip_tracking_url": "",
        "distance_covered": 0, "duration": 0, "location_id": "l1", "is_paused": false,
        "trip_started_at": "", "trip_ended_at": ""})",
     R"({"tripId": "local-1", "createdAt": "2026-01-01T00:00:00.000Z",
        "updatedAt": "2026-01-01T00:00:00.000Z", "userId": "u1", "tripTrackingUrl": ""})"},
};

TEST(TarvolinCreateTripTest, ReadsACreatedTrip) {
  // fromDictionary is passed directly because it is called with the parsed input alone.
  testing::expectReads(kCreateTripDefaults, kCreateTripCases, TarvolinCreateTrip::fromDictionary,
                       [](const TarvolinCreateTrip& t) { return viewOf(t); });
}

}  // namespace
}  // namespace tarvolin
