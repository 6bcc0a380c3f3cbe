/*
 * Tests the reader of one event dictionary and the line it prints for each record. A table checks
 * the field mapping: texts stay absent and numbers stay the integer 0 unless the key holds the
 * right JSON kind, every number read becomes a double, and coordinates come only from
 * location.coordinates when all of its elements are numbers. Two more tests capture the console
 * and check that the dictionary is printed on one line, with bad UTF-8 replaced, and cut to a
 * bounded depth and length even on a small stack.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "records/RecordView.hpp"
#include "support/CapturingConsole.hpp"
#include "tarvolin/TarvolinEvents.hpp"

namespace tarvolin {
namespace {

using testing::Json;
using testing::ReaderCase;
using testing::view;

Json viewOf(const TarvolinEvents& e) {
  return {{"activity", view(e.activity)},
          {"altitude", view(e.altitude)},
          {"course", view(e.course)},
          {"createdAt", view(e.createdAt)},
          {"distance", view(e.distance)},
          {"eventSource", view(e.eventSource)},
          {"eventType", view(e.eventType)},
          {"eventVersion", view(e.eventVersion)},
          {"geofenceId", view(e.geofenceId)},
          {"horizontalAccuracy", view(e.horizontalAccuracy)},
          {"coordinates", view(e.coordinates)},
          {"locationId", view(e.locationId)},
          {"nearbyUserId", view(e.nearbyUserId)},
          {"recordedAt", view(e.recordedAt)},
          {"speed", view(e.speed)},
          {"tripId", view(e.tripId)},
          {"userId", view(e.userId)},
          {"veritcalAccuracy", view(e.veritcalAccuracy)}};
}

// Texts absent, numbers the integer 0.
const Json kEventsDefaults = Json::parse(R"({
  "activity": null, "altitude": {"int": 0}, "course": {"int": 0}, "createdAt": null,
  "distance": {"int": 0}, "eventSource": null, "eventType": null, "eventVersion": null,
  "geofenceId": null, "horizontalAccuracy": {"int": 0}, "coordinates": null,
  "locationId": null, "nearbyUserId": null, "recordedAt": null, "speed": {"int": 0},
  "tripId": null, "userId": null, "veritcalAccuracy": {"int": 0}})");

// Even whole numbers such as course 90 are read as doubles. A coordinates list holding a text or a
// null, or a location that is not an object, leaves coordinates absent rather than partly filled.
const ReaderCase kEventsCases[] = {
    {"empty", "{}", "{}"},
    {"every key",
     R"({"activity": "M", "altitude": 12.5, "course": 90, "created_at": "2026-01-01T00:00:00.000Z",
        "distance": 3.25, "event_source": "geofence", "event_type": "entry",
        "event_version": "v1", "geofence_id": "g1", "horizontal_accuracy": 5,
        "location": {"coordinates": [77.59, 12.97], "type": "Point"}, "location_id": "l1",
        "nearby_user_id": "n1", "recorded_at": "2026-01-01T00:00:01.000Z", "speed": 3,
        "trip_id": "t1", "user_id": "u1", "veritcal_accuracy": 4})",
     R"({"activity": "M", "altitude": {"double": 12.5}, "course": {"double": 90},
        "createdAt": "2026-01-01T00:00:00.000Z", "distance": {"double": 3.25},
        "eventSource": "geofence", "eventType": "entry", "eventVersion": "v1",
        "geofenceId": "g1", "horizontalAccuracy": {"double": 5}, "coordinates": [77.59, 12.97],
        "locationId": "l1", "nearbyUserId": "n1", "recordedAt": "2026-01-01T00:00:01.000Z",
        "speed": {"double": 3}, "tripId": "t1", "userId": "u1",
        "veritcalAccuracy": {"double": 4}})"},
    {"numbers as texts, flags or null",
     R"({"speed": "3", "altitude": null, "course": true, "distance": [1]})", "{}"},
    {"texts as numbers or null", R"({"event_type": null, "user_id": 7, "trip_id": ["t1"]})", "{}"},
    {"the accuracy as the backend spells it", R"({"veritcal_accuracy": 5})",
     R"({"veritcalAccuracy": {"double": 5}})"},
    {"the usual spelling is not read", R"({"vertical_accuracy": 5})", "{}"},
    {"coordinates of three, order kept", R"({"location": {"coordinates": [3, 1, 2]}})",
     R"({"coordinates": [3, 1, 2]})"},
    {"coordinates empty", R"({"location": {"coordinates": []}})", R"({"coordinates": []})"},
    {"coordinates with a text", R"({"location": {"coordinates": [77.59, "12.97"]}})", "{}"},
    {"coordinates with a null", R"({"location": {"coordinates": [77.59, null]}})", "{}"},
    {"location a list", R"({"location": [{"coordinates": [1, 2]}]})", "{}"},
    {"location without coordinates", R"({"location": {"lat": 1, "lng": 2}})", "{}"},
    {"coordinates at the top level", R"({"coordinates": [1, 2]})", "{}"},
    {"a dictionary that is not an object", "[1, 2]", "{}"},
};

TEST(TarvolinEventsTest, ReadsOneEvent) {
  // The capture is installed so that each read's printed line goes to it; this test does not check
  // those lines.
  testing::installCapturingConsole();
  testing::expectReads(kEventsDefaults, kEventsCases, TarvolinEvents::fromDictionary,
                       [](const TarvolinEvents& e) { return viewOf(e); });
}

TEST(TarvolinEventsTest, PrintsTheWholeDictionaryAsOneLineForEveryRecord) {
  auto console = testing::installCapturingConsole();
  TarvolinEvents::fromDictionary(Json::object());
  TarvolinEvents::fromDictionary(Json::parse(R"({"event_type": "entry\nexit"})"));
  // Text that is not UTF-8 is shown with the bad bytes replaced, never thrown on.
  TarvolinEvents::fromDictionary(Json{{"user_id", "u\xff"}});
  // Each read prints the prefix followed by the dictionary dumped compactly. The newline inside a
  // text is escaped, so one record is always one line.
  EXPECT_EQ(console->lines(),
            (std::vector<std::string>{R"(TarvolinEvents {})",
                                      R"(TarvolinEvents {"event_type":"entry\nexit"})",
                                      "TarvolinEvents {\"user_id\":\"u\xEF\xBF\xBD\"}"}));
}

// Runs the work on a thread with a stack of 1 MiB, as small as a host's threads may have.
void onSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // The stack size is set through thread attributes because std::thread offers no way to choose
  // it; 1 << 20 is 1 MiB.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1 << 20), 0);
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer that pthread_create needs, and it
  // recovers the work through the void* argument.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // The const_cast only satisfies the void* parameter, since the lambda casts back to const.
  // Joining before returning keeps the work alive for the thread's whole run.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
            0);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
}

// `levels` objects {"a": ...} (or arrays [...]) around an empty one, built without recursion.
Json nested(std::size_t levels, bool arrays) {
  // The tree is built from the inside out with moves, so 10,000 levels need no recursion and no
  // copies. For example, nested(2, false) gives {"a":{"a":{}}}.
  Json inner = arrays ? Json::array() : Json::object();
  for (std::size_t i = 0; i < levels; ++i) {
    Json outer = arrays ? Json::array() : Json::object();
    if (arrays) {
      outer.push_back(std::move(inner));
    } else {
      outer["a"] = std::move(inner);
    }
    inner = std::move(outer);
  }
  return inner;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A host may hand the reader a dictionary of any depth or size; the printed line stays short
// and the reader's own work (and stack) stays bounded.
TEST(TarvolinEventsTest, ThePrintedLineIsBoundedInDepthAndLength) {
  const std::string prefix = "TarvolinEvents ";
  // The line may hold the prefix, at most 4096 bytes of the dump, and the three-byte cut mark.
  const std::size_t most = prefix.size() + 4096 + 3;  // the cut mark "..." follows
  Json manyKeys = Json::object();
  for (int i = 0; i < 100'000; ++i) manyKeys["k" + std::to_string(i)] = i;
  struct Case {
    const char* name;
    Json dictionary;
    std::string line;  // empty: checked for its length and cut mark only
    std::string starts;
  };
  // Depth is cut after 16 levels, and the 17th container shows as {...} or [...]. Fifteen levels
  // around an empty object make 16 levels and print whole. In the arrays case the outer object
  // uses one level, so 15 brackets come before [...].
  const Case cases[] = {
      {"10,000 objects deep", nested(10'000, false),
       prefix + repeated(R"({"a":)", 16) + "{...}" + repeated("}", 16), ""},
      {"10,000 arrays deep", Json{{"events", nested(10'000, true)}},
       prefix + R"({"events":)" + repeated("[", 15) + "[...]" + repeated("]", 15) + "}", ""},
      {"sixteen levels, the last empty, shown whole", nested(15, false),
       prefix + repeated(R"({"a":)", 15) + "{}" + repeated("}", 15), ""},
      {"a text of 1 MiB", Json{{"user_id", std::string(1 << 20, 'x')}}, "",
       prefix + R"({"user_id":"xxx)"},
      {"a key of 1 MiB", Json{{std::string(1 << 20, 'k'), 1}}, "", prefix + R"({"kkk)"},
      {"100,000 keys", manyKeys, "", prefix + R"({"k0":0,"k1":1,"k10":10,)"},
      {"a cut inside two-byte characters", Json{{"a", repeated("\u00e9", 5000)}}, "",
       prefix + "{\"a\":\"\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto console = testing::installCapturingConsole();
    // The 1 MiB stack makes a print that recursed through all 10,000 levels likely to fail, so
    // passing shows the work stays bounded.
    onSmallStack([&] { TarvolinEvents::fromDictionary(c.dictionary); });
    const auto lines = console->lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines.front();
    if (!c.line.empty()) {
      EXPECT_EQ(line, c.line);
      continue;
    }
    EXPECT_LE(line.size(), most);
    // rfind(starts, 0) is 0 only when the line begins with starts. The 100,000 keys print in
    // sorted order (k0, k1, k10), so the cut falls well before the last key.
    EXPECT_EQ(line.rfind(c.starts, 0), 0u) << line.substr(0, 80);
    EXPECT_EQ(line.substr(line.size() - 3), "...");
    // Cut at a character's start: what precedes the mark is whole UTF-8.
    const std::string shown = line.substr(0, line.size() - 3);
    // Dumping throws on invalid UTF-8, so this proves the cut did not split one of the two-byte
    // characters.
    EXPECT_NO_THROW(Json(shown).dump());
  }
}

}  // namespace
}  // namespace tarvolin
