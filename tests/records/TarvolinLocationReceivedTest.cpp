/*
 * Tests the reader of another user's position, whose fields all start absent, and checks that it
 * prints nothing. Latitude and longitude come from the nested coordinates.coordinates list, speed
 * is kept as an integer, and the other numbers are kept as doubles.
 */
#include <gtest/gtest.h>

#include "records/RecordView.hpp"
#include "support/CapturingConsole.hpp"
#include "tarvolin/TarvolinLocationReceived.hpp"

namespace tarvolin {
namespace {

using testing::Json;
using testing::ReaderCase;
using testing::view;

Json viewOf(const TarvolinLocationReceived& r) {
  return {{"activity", view(r.activity)},
          {"altitude", view(r.altitude)},
          {"latitude", view(r.latitude)},
          {"longitude", view(r.longitude)},
          {"course", view(r.course)},
          {"eventSource", view(r.eventSource)},
          {"eventType", view(r.eventType)},
          {"eventVersion", view(r.eventVersion)},
          {"horizontalAccuracy", view(r.horizontalAccuracy)},
          {"locationId", view(r.locationId)},
          {"recordedAt", view(r.recordedAt)},
          {"speed", view(r.speed)},
          {"userId", view(r.userId)},
          {"verticalAccuracy", view(r.verticalAccuracy)}};
}

const Json kReceivedDefaults = Json::parse(R"({
  "activity": null, "altitude": null, "latitude": null, "longitude": null, "course": null,
  "eventSource": null, "eventType": null, "eventVersion": null, "horizontalAccuracy": null,
  "locationId": null, "recordedAt": null, "speed": null, "userId": null,
  "verticalAccuracy": null})");

// The first coordinate becomes the longitude and the last becomes the latitude whatever the
// length, so [1, 2, 3] gives longitude 1 and latitude 3, and a single value fills both. An empty
// list, a text element, or coordinates given directly as a list leave both absent, while other
// keys such as speed and user_id are still read.
const ReaderCase kReceivedCases[] = {
    {"empty", "{}", "{}"},
    {"every key",
     R"({"activity": "M", "altitude": 5, "coordinates": {"type": "Point",
        "coordinates": [77.59, 12.97]}, "course": 180.5, "event_source": "location",
        "event_type": "update", "event_version": "v1", "horizontal_accuracy": 3.5,
        "location_id": "l1", "recorded_at": "2026-01-01T00:00:00.000Z", "speed": 12,
        "user_id": "u2", "vertical_accuracy": 2})",
     R"({"activity": "M", "altitude": {"double": 5}, "longitude": {"double": 77.59},
        "latitude": {"double": 12.97}, "course": {"double": 180.5}, "eventSource": "location",
        "eventType": "update", "eventVersion": "v1", "horizontalAccuracy": {"double": 3.5},
        "locationId": "l1", "recordedAt": "2026-01-01T00:00:00.000Z", "speed": {"int": 12},
        "userId": "u2", "verticalAccuracy": {"double": 2}})"},
    {"three coordinates: first and last", R"({"coordinates": {"coordinates": [1, 2, 3]}})",
     R"({"longitude": {"double": 1}, "latitude": {"double": 3}})"},
    {"one coordinate serves both", R"({"coordinates": {"coordinates": [4.5]}})",
     R"({"longitude": {"double": 4.5}, "latitude": {"double": 4.5}})"},
    {"empty coordinates", R"({"coordinates": {"coordinates": []}, "user_id": "u2"})",
     R"({"userId": "u2"})"},
    {"a coordinate as text", R"({"coordinates": {"coordinates": [77.59, "12.97"]}})", "{}"},
    {"coordinates given directly as a list", R"({"coordinates": [77.59, 12.97], "speed": 1})",
     R"({"speed": {"int": 1}})"},
    {"speed whole as a double", R"({"speed": 12.0})", R"({"speed": {"int": 12}})"},
    {"speed fractional", R"({"speed": 12.5})", "{}"},
    {"speed as text", R"({"speed": "12"})", "{}"},
    {"speed beyond 64 bits", R"({"speed": 9223372036854775808})", "{}"},
    {"speed negative", R"({"speed": -3})", R"({"speed": {"int": -3}})"},
    {"user id a number", R"({"user_id": 7})", "{}"},
    {"numbers null or flags", R"({"altitude": null, "course": false})", "{}"},
    {"the events record's spelling is not read", R"({"veritcal_accuracy": 5})", "{}"},
};

TEST(TarvolinLocationReceivedTest, ReadsAnotherUsersPosition) {
  auto console = testing::installCapturingConsole();
  testing::expectReads(kReceivedDefaults, kReceivedCases, TarvolinLocationReceived::fromDictionary,
                       [](const TarvolinLocationReceived& r) { return viewOf(r); });
  // Unlike the events reader, this reader writes no line to the console for any of the table's
  // cases.
  EXPECT_TRUE(console->lines().empty());
}

}  // namespace
}  // namespace tarvolin
