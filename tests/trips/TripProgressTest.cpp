/*
 * Checks the progress record that the trip store keeps for each trip: distance, duration, status,
 * last position and route points. Each test starts a trip with a record saved directly, moves the
 * virtual clock, then feeds positions through updateAllActiveTrips and status changes through
 * updateStatusOfTrip. It reads the row back with progressOf through the fixture's own reader
 * context. Status pushes are checked through the shared LocationDelegate and the recording host,
 * and raw SQL edits the file where a row must hold what the store would not write itself.
 */
#include <algorithm>
#include <limits>

#include "trips/MyTripRoute.hpp"
#include "trips/TripStoreFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using testing::TripStoreFixture;

class TripProgressTest : public TripStoreFixture {
 protected:
  /// Points about 111 m apart along a meridian.
  static LocationPtr point(int index) { return at(52.50 + 0.001 * index, 13.40, index); }

  // Writes a fresh ongoing record at the current virtual time with zero counters and a location id
  // of "L" plus the trip id, as a starting point with no create-and-start round trip.
  void start(const std::string& tripId, const LocationPtr& where) {
    store->saveTripData(where, 0, now(), 0, "L" + tripId, TripStorageManager::kOngoing, tripId);
  }
};

TEST_F(TripProgressTest, DistanceAndTimeAreCountedOnlyWhileTheTripIsOngoing) {
  // Position goes to every active trip, while Pause, Resume and End change only this case's trip;
  // each takes its place from point().
  enum Kind { Position, Pause, Resume, End };
  struct Step {
    Kind kind;
    // How far the virtual clock moves before the step runs, so it is the time the step may count.
    int afterSeconds;
    int point;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    double duration;
    // Each pair names two point() indices; the expected distance is the sum of metres() over them.
    std::vector<std::pair<int, int>> legs;  // the stretches between points that count
    const char* status;
    // Index of the point whose latitude the record must end on.
    int lastPoint;
    std::vector<std::string> activities;  // of the route points, oldest first
  };
  // Worked case "pause folds": the pause after 60 s at point 1 counts leg 0-1 and 60 s. The
  // position 600 s later while paused counts nothing, and the resume restarts from point 3 with no
  // time added. The last position, 30 s on at point 4, adds leg 3-4: 60 + 30 = 90 s, with route
  // points "s" and one "M".
  const Case cases[] = {
      {"a first position at the start's spot",
       {{Position, 30, 0}},
       30,
       {},
       "ongoing",
       0,
       {"s", "M"}},
      {"positions while ongoing",
       {{Position, 60, 1}, {Position, 30, 2}},
       90,
       {{0, 1}, {1, 2}},
       "ongoing",
       2,
       {"s", "M", "M"}},
      {"pause folds, then nothing counts until the resume",
       {{Pause, 60, 1}, {Position, 600, 4}, {Resume, 0, 3}, {Position, 30, 4}},
       90,
       {{0, 1}, {3, 4}},
       "ongoing",
       4,
       {"s", "M"}},
      {"an end from paused keeps the pause's numbers",
       {{Pause, 60, 1}, {End, 120, 2}},
       60,
       {{0, 1}},
       "end",
       2,
       {"s"}},
      {"an end while ongoing counts up to the end",
       {{Position, 20, 1}, {End, 25, 2}},
       45,
       {{0, 1}, {1, 2}},
       "end",
       2,
       {"s", "M"}},
      {"an end after the end counts nothing",
       {{End, 30, 1}, {End, 40, 2}},
       30,
       {{0, 1}},
       "end",
       2,
       {"s"}},
      {"a second pause counts nothing",
       {{Pause, 30, 1}, {Pause, 40, 2}},
       30,
       {{0, 1}},
       "paused",
       2,
       {"s"}},
      {"a position after the end changes nothing",
       {{End, 30, 1}, {Position, 40, 2}},
       30,
       {{0, 1}},
       "end",
       1,
       {"s"}},
      {"a resume of a running trip counts the time it ran",
       {{Position, 10, 1}, {Resume, 20, 2}},
       30,
       {{0, 1}, {1, 2}},
       "ongoing",
       2,
       {"s", "M"}},
  };
  // A new trip id per case keeps each case's record and route apart from the earlier ones.
  int trip = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tripId = "T" + std::to_string(++trip);
    start(tripId, point(0));
    for (const auto& step : c.steps) {
      advance(std::chrono::seconds(step.afterSeconds));
      const auto where = point(step.point);
      switch (step.kind) {
        case Position:
          store->updateAllActiveTrips(where, "M");
          break;
        case Pause:
          store->updateStatusOfTrip(tripId, "paused", where);
          break;
        case Resume:
          store->updateStatusOfTrip(tripId, "ongoing", where);
          break;
        case End:
          store->updateStatusOfTrip(tripId, "end", where);
          break;
      }
    }
    // Expected distance is built with the same metres() the store is compared against, within 1e-6
    // m.
    double distance = 0;
    for (const auto& [from, to] : c.legs) distance += metres(point(from), point(to));

    const auto record = progressOf(tripId);
    EXPECT_EQ(record.duration(), c.duration);
    EXPECT_NEAR(record.distance(), distance, 1e-6);
    EXPECT_EQ(record.status(), c.status);
    // Only latitude is checked, since every point() shares longitude 13.40.
    EXPECT_EQ(record.latitude(), point(c.lastPoint)->coordinate().latitude);
    std::vector<std::pair<std::string, std::string>> route;
    // The route comes back in no relied-upon order, so points are sorted by their ISO 8601
    // recorded_at text, which sorts in time order, before their activities are compared.
    for (const auto& p : record.route()) route.emplace_back(*p.recorded_at(), *p.activity());
    std::sort(route.begin(), route.end());
    std::vector<std::string> activities;
    for (const auto& [recordedAt, activity] : route) activities.push_back(activity);
    EXPECT_EQ(activities, c.activities);
    // Paused and ended trips stay as they are for the next case's positions.
    store->updateStatusOfTrip(tripId, "end", point(0));
  }
}

// A and B are ongoing and P is paused; one position 10 s later must add each ongoing trip's leg
// from its own start and a second route point, and leave P at zero distance with its single start
// point.
TEST_F(TripProgressTest, EveryOngoingTripAdvancesWithEachPositionAndNoOtherDoes) {
  start("A", point(0));
  start("B", point(1));
  start("P", point(2));
  store->updateStatusOfTrip("P", "paused", point(2));
  advance(10s);
  store->updateAllActiveTrips(point(3), "S");

  for (const auto& [tripId, from] : {std::pair{"A", 0}, std::pair{"B", 1}}) {
    const auto record = progressOf(tripId);
    EXPECT_NEAR(record.distance(), metres(point(from), point(3)), 1e-6) << tripId;
    EXPECT_EQ(record.duration(), 10) << tripId;
    EXPECT_EQ(record.route().size(), 2u) << tripId;
  }
  const auto paused = progressOf("P");
  EXPECT_EQ(paused.distance(), 0);
  EXPECT_EQ(paused.route().size(), 1u);
}

// Positions that find no trip ongoing leave the store unread until a progress record is
// written, by this store or by any other stack on the file.
TEST_F(TripProgressTest, ATripStartedAfterPositionsFoundNoneOngoingAdvancesWithTheNext) {
  // No trip is ongoing yet, so this position must not keep the trip started next from advancing.
  store->updateAllActiveTrips(point(0), "M");
  start("T", point(0));
  advance(10s);
  store->updateAllActiveTrips(point(1), "M");
  EXPECT_EQ(progressOf("T").route().size(), 2u);

  // Once ended, T keeps its two route points whatever positions follow.
  store->updateStatusOfTrip("T", "end", point(1));
  store->updateAllActiveTrips(point(2), "M");
  EXPECT_EQ(progressOf("T").route().size(), 2u);

  // A record written through the reader's context, not the store, with no route point; the next
  // position must still find it, adding leg 2-3 and its first route point.
  auto other = platform::insertNewObject<MyTrip>(*reader.managedObjectContext());
  other.set_tripId("O");
  other.set_status(TripStorageManager::kOngoing);
  other.set_latitude(point(2)->coordinate().latitude);
  other.set_longitude(point(2)->coordinate().longitude);
  other.set_update_time(now());
  ASSERT_EQ(reader.managedObjectContext()->save(), std::nullopt);
  advance(10s);
  store->updateAllActiveTrips(point(3), "M");
  const auto advanced = progressOf("O");
  EXPECT_NEAR(advanced.distance(), metres(point(2), point(3)), 1e-6);
  EXPECT_EQ(advanced.route().size(), 1u);
  EXPECT_EQ(progressOf("T").route().size(), 2u);
}

TEST_F(TripProgressTest, StartingAgainReplacesTheProgressRecordAndItsRoute) {
  start("T1", point(0));
  advance(60s);
  store->updateAllActiveTrips(point(1), "M");
  advance(60s);
  const std::string restartedAt = now();
  // Saving again for a trip that already counted a leg must reset it to a record like a new one:
  // zero counters, both times at the restart, no location id, and one "s" route point.
  store->saveTripData(point(2), 0, restartedAt, 0, std::nullopt, "ongoing", "T1");

  const auto record = progressOf("T1");
  EXPECT_EQ(record.start_time(), restartedAt);
  EXPECT_EQ(record.update_time(), restartedAt);
  EXPECT_EQ(record.duration(), 0);
  EXPECT_EQ(record.distance(), 0);
  EXPECT_EQ(record.locationId(), std::nullopt);
  EXPECT_EQ(rows<MyTripRoute>("tripId", "T1").size(), 1u);
  EXPECT_EQ(record.route().at(0).activity(), "s");
  EXPECT_EQ(record.route().at(0).recorded_at(), restartedAt);
  EXPECT_TRUE(store->checkIfTripStarted("T1"));
}

TEST_F(TripProgressTest, TheTripStatusIsReportedFromTheRecordAndPushedOnlyWhileOngoing) {
  using Listener = std::optional<TarvolinTripListener>;
  // Asks the store for the trip's listener and expects the callback exactly once before returning
  // what it gave.
  const auto listen = [this](const std::string& tripId) {
    std::pair<Listener, std::optional<TarvolinError>> answer;
    int calls = 0;
    store->getTripListener(tripId, [&](Listener listener, std::optional<TarvolinError> error) {
      answer = {std::move(listener), std::move(error)};
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    return answer;
  };
  // Sends the position in as the platform would, through the shared LocationDelegate with activity
  // "S".
  const auto deliver = [](const LocationPtr& where) {
    LocationDelegate::sharedInstance().updateLocation(where, "S");
  };
  // Subscribes to status pushes for T1; without this key set, delivering positions is not expected
  // to push statuses.
  SharedUtil::setDefaultString("T1", kSubscribeTripStatus);

  auto [none, notStarted] = listen("T1");
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(notStarted, TarvolinError("KX402", "Trip not yet started"));
  deliver(point(0));  // no record: the position still reaches the host, no status
  EXPECT_EQ(journal->entries(), std::vector<std::string>{"didUpdateLocation"});

  const std::string startedAt = now();
  start("T1", point(0));
  advance(30s);
  // 30 s after the start with no position counted: duration 30, distance 0 and speed 0.
  auto [running, noError] = listen("T1");
  ASSERT_TRUE(running);
  EXPECT_EQ(noError, std::nullopt);
  EXPECT_EQ(running->tripId(), "T1");
  EXPECT_EQ(running->duration(), 30);
  EXPECT_EQ(running->distance(), 0);
  EXPECT_EQ(running->speed(), 0);
  EXPECT_EQ(running->startedTime(), startedAt);

  deliver(point(0));
  ASSERT_EQ(host->tripStatuses().size(), 1u);
  const auto first = host->tripStatuses().front();
  EXPECT_EQ(first.duration(), 30);
  EXPECT_EQ(first.speed(), 0);
  // Pace is seconds per metre, so with zero distance it is infinite rather than a division error.
  EXPECT_EQ(first.pace(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(first.latitude(), point(0)->coordinate().latitude);
  EXPECT_EQ(journal->entries().back(), "didReceiveTripStatus");

  advance(30s);
  store->updateAllActiveTrips(point(1), "M");
  deliver(point(1));
  ASSERT_EQ(host->tripStatuses().size(), 2u);
  const auto moving = host->tripStatuses().back();
  const double covered = metres(point(0), point(1));
  // After 60 s and one leg of covered metres, speed is covered/60 m/s and pace its inverse,
  // 60/covered.
  EXPECT_NEAR(moving.speed(), covered / 60, 1e-9);
  EXPECT_NEAR(moving.pace(), 60 / covered, 1e-9);

  store->updateStatusOfTrip("T1", "paused", point(1));
  advance(100s);
  // The 100 s spent paused are not added; 60 is the duration stored with the last counted
  // position.
  EXPECT_EQ(listen("T1").first->duration(), 60);  // the stored duration, nothing since
  deliver(point(1));
  // While paused, a delivered position pushes no status.
  EXPECT_EQ(host->tripStatuses().size(), 2u);

  // A host without didReceiveTripStatus gets the positions and nothing else.
  store->updateStatusOfTrip("T1", "ongoing", point(1));
  auto plain = std::make_shared<testing::RecordingDelegate>(
      testing::RecordingDelegate::Implements{true, true, false, true});
  LocationDelegate::sharedInstance().setDelegate(plain);
  deliver(point(1));
  EXPECT_EQ(plain->locations().size(), 1u);
  // One call in total: the position, with no status push.
  EXPECT_EQ(plain->callCount(), 1u);
}

// A running-trip row without its start time or its last update has no status to tell: nothing
// is pushed for it, where a status with an empty start time went out before.
TEST_F(TripProgressTest, NoStatusIsPushedForARowLackingItsStartOrUpdateTime) {
  SharedUtil::setDefaultString("T1", kSubscribeTripStatus);
  testing::RawFile raw(storeFile());
  // Each pass restarts T1, which rewrites both times, checks that a status is pushed, then clears
  // one column on every MyTrip row behind the store's back.
  for (const char* column : {"start_time", "update_time"}) {
    SCOPED_TRACE(column);
    start("T1", point(0));
    LocationDelegate::sharedInstance().updateLocation(point(0), "S");
    const auto pushed = host->tripStatuses().size();
    ASSERT_GT(pushed, 0u);
    raw.exec(std::string("UPDATE \"MyTrip\" SET \"") + column + "\" = NULL");
    LocationDelegate::sharedInstance().updateLocation(point(0), "S");
    EXPECT_EQ(host->tripStatuses().size(), pushed);
  }
}

TEST_F(TripProgressTest, AnOngoingTripLastUpdatedCenturiesAgoCountsEverySecondSince) {
  // The store file may hold any time text; one further back than a nanosecond count reaches
  // from now still gives the seconds since it.
  using namespace std::chrono;
  start("T1", point(0));
  testing::RawFile raw(storeFile());
  // Whole seconds, matching the whole-second expectations compared within 1e-3.
  const auto present = floor<seconds>(loop->now());
  const std::pair<const char*, sys_days> cases[] = {
      {"1700-01-01T00:00:00.000Z", sys_days(1700y / January / 1)},
      {"1677-09-22T00:00:00.000Z", sys_days(1677y / September / 22)},
  };
  for (const auto& [text, since] : cases) {
    SCOPED_TRACE(text);
    // Raw SQL writes a time text that the store itself would never produce.
    raw.exec(std::string("UPDATE \"MyTrip\" SET \"update_time\" = '") + text + "'");
    const auto record = store->getTripData("T1");
    ASSERT_TRUE(record);
    // Expected is the plain count of seconds from that midnight to the present; the store must not
    // overflow or clamp it.
    EXPECT_NEAR(store->getDuration(*record), static_cast<double>((present - since).count()), 1e-3);
  }
}

}  // namespace
}  // namespace tarvolin
