/*
 * Checks that TarvolinTrip::fromDictionary maps a backend trip dictionary onto the record's
 * fields. Each case gives an input and only the fields expected to differ from kTripDefaults.
 * viewOf turns the parsed trip into the same JSON shape so the two can be compared.
 */
#include <gtest/gtest.h>

#include "records/RecordView.hpp"
#include "tarvolin/TarvolinTrip.hpp"

namespace tarvolin {
namespace {

using testing::Json;
using testing::ReaderCase;
using testing::view;

// Optional fields go through view, so an unset one shows as null.
Json viewOf(const TarvolinTrip& t) {
  return {{"tripId", view(t.tripId)},
          {"deleted", t.deleted},
          {"ended", t.ended},
          {"started", t.started},
          {"paused", t.paused},
          {"updatedAt", view(t.updatedAt)},
          {"createdAt", view(t.createdAt)},
          {"syncStatus", view(t.syncStatus)}};
}

// What a trip read from an empty dictionary holds: optional texts null and flags false.
const Json kTripDefaults = Json::parse(R"({"tripId": null, "deleted": false, "ended": false,
    "started": false, "paused": false, "updatedAt": null, "createdAt": null,
    "syncStatus": null})");

// Flags count only as JSON true; strings, numbers and null leave them false. Keys are snake case
// except syncStatus, so trip_id and sync_status are ignored, and null timestamps keep their
// defaults.
const ReaderCase kTripCases[] = {
    {"empty", "{}", "{}"},
    {"every key",
     R"({"id": "t1", "is_deleted": true, "is_ended": true, "is_started": true,
        "is_paused": true, "updated_at": "u", "created_at": "c", "syncStatus": "not_synced"})",
     R"({"tripId": "t1", "deleted": true, "ended": true, "started": true, "paused": true,
        "updatedAt": "u", "createdAt": "c", "syncStatus": "not_synced"})"},
    {"paused as text or null", R"({"is_paused": "true", "is_started": null, "is_ended": 1})", "{}"},
    {"the trip id from id only", R"({"trip_id": "t1"})", "{}"},
    {"the sync state in camel case only", R"({"sync_status": "not_synced"})", "{}"},
    {"created at a number, the rest still read",
     R"({"created_at": 1767225600, "id": "t1", "is_started": true})",
     R"({"tripId": "t1", "started": true})"},
    {"the trip store's offline trip",
     R"({"created_at": null, "updated_at": null, "id": "local-1", "is_deleted": false,
        "is_ended": false, "is_paused": true, "is_started": true,
        "syncStatus": "sync_in_progress"})",
     R"({"tripId": "local-1", "paused": true, "started": true,
        "syncStatus": "sync_in_progress"})"},
};

TEST(TarvolinTripTest, ReadsOneActiveTrip) {
  testing::expectReads(kTripDefaults, kTripCases, TarvolinTrip::fromDictionary,
                       [](const TarvolinTrip& t) { return viewOf(t); });
}

}  // namespace
}  // namespace tarvolin
