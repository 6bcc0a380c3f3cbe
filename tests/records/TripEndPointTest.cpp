/*
 * Checks that TarvolinTripOrigin and TarvolinTripDestination read the same dictionaries into the
 * same fields. One case table and one set of defaults are run against both readers, and each
 * result is viewed as a TarvolinTripEndPoint through the shared viewOf.
 */
#include <gtest/gtest.h>

#include "records/RecordView.hpp"
#include "tarvolin/TarvolinTripDestination.hpp"
#include "tarvolin/TarvolinTripOrigin.hpp"

namespace tarvolin {
namespace {

using testing::Json;
using testing::ReaderCase;
using testing::view;

Json viewOf(const TarvolinTripEndPoint& p) {
  return {{"coordinates", view(p.coordinates)},
          {"createdAt", view(p.createdAt)},
          {"id", view(p.id)},
          {"locType", view(p.locType)},
          {"reached", p.reached},
          {"tripId", view(p.tripId)},
          {"updatedAt", view(p.updatedAt)}};
}

const Json kEndPointDefaults = Json::parse(R"({
  "coordinates": null, "createdAt": null, "id": null, "locType": null, "reached": false,
  "tripId": null, "updatedAt": null})");

// Coordinates come only from the list inside a coordinates object, kept at any length, with
// integers read as numbers, so [77, 12.97] gives [77.0, 12.97]. An empty list stays an empty list
// rather than null. A bare list, a missing inner list, or any text or null element leaves the
// whole field null. reached counts only as JSON true, and a wrong-typed loc_type is dropped
// without stopping trip_id from being read.
const ReaderCase kEndPointCases[] = {
    {"empty", "{}", "{}"},
    {"every key",
     R"({"coordinates": {"type": "Point", "coordinates": [77, 12.97]}, "created_at": "c",
        "id": "o1", "loc_type": "pickup", "reached": true, "trip_id": "t1",
        "updated_at": "u"})",
     R"({"coordinates": [77.0, 12.97], "createdAt": "c", "id": "o1", "locType": "pickup",
        "reached": true, "tripId": "t1", "updatedAt": "u"})"},
    {"three coordinates, none dropped", R"({"coordinates": {"coordinates": [1, 2, 3]}})",
     R"({"coordinates": [1, 2, 3]})"},
    {"empty coordinates", R"({"coordinates": {"coordinates": []}})", R"({"coordinates": []})"},
    {"coordinates given directly as a list", R"({"coordinates": [1, 2]})", "{}"},
    {"coordinates object without its list", R"({"coordinates": {"type": "Point"}})", "{}"},
    {"a coordinate as text", R"({"coordinates": {"coordinates": [1, "2"]}})", "{}"},
    {"a coordinate null", R"({"coordinates": {"coordinates": [1, null]}})", "{}"},
    {"reached as text or null", R"({"reached": "true"})", "{}"},
    {"reached null", R"({"reached": null, "id": "o1"})", R"({"id": "o1"})"},
    {"location type a number, the rest still read", R"({"loc_type": 3, "trip_id": "t1"})",
     R"({"tripId": "t1"})"},
};

TEST(TripEndPointTest, OriginsAndDestinationsReadAlike) {
  testing::expectReads(kEndPointDefaults, kEndPointCases, TarvolinTripOrigin::fromDictionary,
                       [](const TarvolinTripOrigin& p) { return viewOf(p); });
  testing::expectReads(kEndPointDefaults, kEndPointCases, TarvolinTripDestination::fromDictionary,
                       [](const TarvolinTripDestination& p) { return viewOf(p); });
}

}  // namespace
}  // namespace tarvolin
