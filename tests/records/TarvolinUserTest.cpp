/*
 * Checks that TarvolinUser::fromDictionary reads a backend reply, taking fields only from its
 * top-level "data" object. Every case lists only the fields expected to differ from kUserDefaults,
 * and the results are compared through viewOf.
 */
#include <gtest/gtest.h>

#include "records/RecordView.hpp"
#include "tarvolin/TarvolinUser.hpp"

namespace tarvolin {
namespace {

using testing::Json;
using testing::ReaderCase;
using testing::view;

// userId, account_id and project_id are read through accessors that yield plain texts, empty when
// unset. userDescription is optional and shows as null when unset.
Json viewOf(const TarvolinUser& user) {
  return {{"userId", user.userId()},
          {"userDescription", view(user.userDescription())},
          {"geofenceEvents", user.geofenceEvents},
          {"eventsListener", user.eventsListener},
          {"locationListener", user.locationListener},
          {"locationEvents", user.locationEvents},
          {"tripsEvents", user.tripsEvents},
          {"nearbyEvents", user.nearbyEvents},
          {"account_id", user.account_id()},
          {"project_id", user.project_id()}};
}

// Unlike the trip records, the ids default to empty texts rather than null.
const Json kUserDefaults = Json::parse(R"({
  "userId": "", "userDescription": null, "geofenceEvents": false, "eventsListener": false,
  "locationListener": false, "locationEvents": false, "tripsEvents": false,
  "nearbyEvents": false, "account_id": "", "project_id": ""})");

// A reply that is a list, or whose data is missing, null, a list or a text, yields all defaults.
// Inside data only the exact wire keys count: event_listener and trips_events feed eventsListener
// and tripsEvents. Camel-case or near-miss spellings, extra keys such as app_id, wrong-typed
// values and null ids are ignored field by field. An empty description still differs from its null
// default, while an empty project_id equals its default and so is not listed.
const ReaderCase kUserCases[] = {
    {"no data", R"({"user_id": "top-level is not read"})", "{}"},
    {"data a list", R"({"data": [{"user_id": "u1"}]})", "{}"},
    {"data a text", R"({"data": "u1"})", "{}"},
    {"data null", R"({"data": null})", "{}"},
    {"reply a list", R"([{"data": {"user_id": "u1"}}])", "{}"},
    {"every key",
     R"({"data": {"user_id": "u1", "description": "courier", "geofence_events": true,
        "event_listener": true, "location_listener": true, "location_events": true,
        "trips_events": true, "nearby_events": true, "account_id": "a1", "project_id": "p1",
        "app_id": "not kept"}})",
     R"({"userId": "u1", "userDescription": "courier", "geofenceEvents": true,
        "eventsListener": true, "locationListener": true, "locationEvents": true,
        "tripsEvents": true, "nearbyEvents": true, "account_id": "a1", "project_id": "p1"})"},
    {"user id a number, the rest still read",
     R"({"data": {"user_id": 42, "account_id": "a1", "nearby_events": true}})",
     R"({"account_id": "a1", "nearbyEvents": true})"},
    {"switches as texts or numbers",
     R"({"data": {"geofence_events": "true", "location_events": 1, "trips_events": null,
        "nearby_events": "yes", "location_listener": true}})",
     R"({"locationListener": true})"},
    {"the listener keys as the backend spells them",
     R"({"data": {"event_listener": true, "location_listener": false}})",
     R"({"eventsListener": true})"},
    {"near misses of the wire keys are not read",
     R"({"data": {"events_listener": true, "trip_events": true, "userId": "u1",
        "userDescription": "d", "accountId": "a1"}})",
     "{}"},
    {"ids null, description a number",
     R"({"data": {"account_id": null, "project_id": null, "description": 7}})", "{}"},
    {"empty texts stay texts", R"({"data": {"description": "", "project_id": ""}})",
     R"({"userDescription": ""})"},
};

TEST(TarvolinUserTest, ReadsTheDataObjectOfAReply) {
  testing::expectReads(kUserDefaults, kUserCases, TarvolinUser::fromDictionary,
                       [](const TarvolinUser& user) { return viewOf(user); });
}

}  // namespace
}  // namespace tarvolin
