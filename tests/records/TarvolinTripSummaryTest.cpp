/*
 * Tests the readers of a trip summary and of one route point, and the form that takes route points
 * already made on the device. The summary reads distance as a double, reads duration as an integer
 * only when it is whole, and takes the trip id only from trip_id. A route point leaves altitude
 * absent rather than 0 and keeps only numeric coordinates taken from coordinates.coordinates.
 */
#include <gtest/gtest.h>

#include "records/RecordView.hpp"
#include "tarvolin/TarvolinTripSummary.hpp"

namespace tarvolin {
namespace {

using testing::Json;
using testing::ReaderCase;
using testing::view;

Json viewOf(const TarvolinTripSummaryRoute& r) {
  return {{"activity", view(r.activity)},
          {"altitude", view(r.altitude)},
          {"coordinates", view(r.coordinates)},
          {"recordedAt", view(r.recordedAt)}};
}

// The route shows as each point's activity, since points are checked in their own table below.
Json viewOf(const TarvolinTripSummary& s) {
  return {{"distanceCovered", view(s.distanceCovered)},
          {"duration", view(s.duration)},
          {"projectId", view(s.projectId)},
          {"route", view(s.route, [](const auto& r) { return view(r.activity); })},
          {"tripId", view(s.tripId)},
          {"tripStatus", view(s.tripStatus)},
          {"userId", view(s.userId)}};
}

const Json kSummaryDefaults = Json::parse(R"({"distanceCovered": {"int": 0}, "duration": {"int": 0},
    "projectId": null, "route": [], "tripId": null, "tripStatus": null, "userId": null})");

// Duration reads a whole double such as 125.0 as the integer 125 but leaves a fractional 125.5 at
// the default. A route with any element that is not an object, or a route that is not a list,
// stays empty.
const ReaderCase kSummaryCases[] = {
    {"empty", "{}", "{}"},
    {"every key",
     R"({"distance_covered": 1500, "duration": 125, "project_id": "p1",
        "route": [{"activity": "S"}, {"activity": "M"}], "trip_id": "t1",
        "trip_status": "ongoing", "user_id": "u1"})",
     R"({"distanceCovered": {"double": 1500}, "duration": {"int": 125}, "projectId": "p1",
        "route": ["S", "M"], "tripId": "t1", "tripStatus": "ongoing", "userId": "u1"})"},
    {"numbers as text", R"({"distance_covered": "1500", "duration": "125"})", "{}"},
    {"duration fractional", R"({"duration": 125.5})", "{}"},
    {"duration whole as a double", R"({"duration": 125.0})", R"({"duration": {"int": 125}})"},
    {"the trip id from trip_id only", R"({"id": "t1"})", "{}"},
    {"route mixing objects and numbers", R"({"route": [{"activity": "S"}, 1]})", "{}"},
    {"route a single object", R"({"route": {"activity": "S"}})", "{}"},
    {"route null", R"({"route": null})", "{}"},
};

TEST(TarvolinTripSummaryTest, ReadsATripSummary) {
  testing::expectReads(
      kSummaryDefaults, kSummaryCases,
      [](const Json& d) { return TarvolinTripSummary::fromDictionary(d); },
      [](const TarvolinTripSummary& s) { return viewOf(s); });
}

TEST(TarvolinTripSummaryTest, ReadyRoutePointsOfATripOnTheDeviceAreTakenAsTheyAre) {
  auto first = TarvolinTripSummaryRoute::fromDictionary(Json::parse(
      R"({"activity": "s", "altitude": 31.5, "recorded_at": "r1",
          "coordinates": {"coordinates": [52.52, 13.405]}})"));
  auto second = TarvolinTripSummaryRoute::fromDictionary(Json::parse(R"({"activity": "M"})"));
  second.altitude = NumberObject::withInteger(9);  // no reader would make an integer altitude
  const std::vector<TarvolinTripSummaryRoute> ready{first, second};

  const Json stored = Json::parse(R"({"project_id": "", "trip_id": "local-1", "trip_status": "",
      "user_id": "u1", "distance_covered": 0, "duration": 0, "route": []})");
  // The stored route is empty, yet the summary's route equals the ready points in order, while
  // projectId, tripId and duration still come from the dictionary.
  const auto summary = TarvolinTripSummary::fromDictionary(stored, ready);
  EXPECT_EQ(summary.route, ready);
  EXPECT_EQ(summary.projectId, "");
  EXPECT_EQ(summary.tripId, "local-1");
  EXPECT_EQ(summary.duration, NumberObject::withInteger(0));
}

// Altitude defaults to absent here, while the summary's numbers default to the integer 0.
const Json kRouteDefaults = Json::parse(R"({"activity": null, "altitude": null, "coordinates": null,
                    "recordedAt": null})");

// A coordinate such as 9007199254740993, which no double holds exactly, drops the whole list
// rather than being rounded. Three values keep their order, with no split into longitude and
// latitude as in the position reader.
const ReaderCase kRouteCases[] = {
    {"empty: altitude absent, not 0", "{}", "{}"},
    {"every key",
     R"({"activity": "M", "altitude": 31, "recorded_at": "r",
        "coordinates": {"type": "Point", "coordinates": [52.52, 13.405]}})",
     R"({"activity": "M", "altitude": {"double": 31}, "recordedAt": "r",
        "coordinates": [52.52, 13.405]})"},
    {"three coordinates in order", R"({"coordinates": {"coordinates": [3, 2, 1]}})",
     R"({"coordinates": [3, 2, 1]})"},
    {"coordinates given directly as a list", R"({"coordinates": [52.52, 13.405]})", "{}"},
    {"a coordinate as text", R"({"coordinates": {"coordinates": [52.52, "13.405"]}})", "{}"},
    {"a coordinate no double holds exactly",
     R"({"coordinates": {"coordinates": [9007199254740993, 1]}})", "{}"},
    {"empty coordinates", R"({"coordinates": {"coordinates": []}})", R"({"coordinates": []})"},
    {"altitude as text or null", R"({"altitude": "31", "activity": null})", "{}"},
};

TEST(TarvolinTripSummaryTest, ReadsOneRoutePoint) {
  testing::expectReads(kRouteDefaults, kRouteCases, TarvolinTripSummaryRoute::fromDictionary,
                       [](const TarvolinTripSummaryRoute& r) { return viewOf(r); });
}

}  // namespace
}  // namespace tarvolin
