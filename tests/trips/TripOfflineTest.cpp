/*
 * Tests the store's offline trip actions directly against its database file. It covers a new
 * trip's starting values, the event and hand-off each action records, refusal of repeated actions,
 * and the rollback of an action that fails partway. It also covers all-or-nothing creation and
 * deletion, which rows a deletion removes, the dispatcher's action flags and actions without a
 * location id. The fixture helpers give each case a new trip, one second apart, and require that
 * every action answers exactly once, within the call. Raw SQL triggers and renamed tables force
 * failures at chosen writes.
 */
#include <algorithm>

#include "trips/TripEventsLocal.hpp"
#include "trips/TripStoreFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::RawFile;
using testing::TripStoreFixture;
using Entries = std::vector<std::string>;

class TripOfflineTest : public TripStoreFixture {
 protected:
  /// The trip's events, oldest first.
  std::vector<TripEventsLocal> eventsOf(const std::string& tripId) {
    // Rows come back in no fixed order; the time texts share one fixed-width format, so sorting
    // the text sorts by time.
    auto events = rows<TripEventsLocal>("trip_id", tripId);
    std::sort(events.begin(), events.end(),
              [](const auto& a, const auto& b) { return a.created_at() < b.created_at(); });
    return events;
  }
  /// A new offline trip after the actions, a second before now.
  std::string tripAfter(const std::vector<Trip>& actions) {
    // A counter gives each case its own trip (T1, T2, …), so cases never share rows.
    const std::string tripId = "T" + std::to_string(++trips_);
    store->createTrip("L1", tripId);
    // Any failing setup action shows at once instead of spoiling the case under test.
    for (const auto kind : actions) EXPECT_EQ(run(kind, tripId).error, std::nullopt);
    // Advancing one second keeps the tested action's time distinct from the setup's last one.
    advance(1s);
    return tripId;
  }
  /// Runs the action on the trip at a fixed spot and returns its report.
  Answer run(Trip kind, const std::string& tripId, LocationPtr where = at(52.5, 13.4)) {
    Answer reply;
    store->trip(action(kind, tripId), reply.handler(journal), std::move(where));
    // The answer is counted right after trip() returns, so it must come within the call.
    EXPECT_EQ(reply.calls, 1);
    return reply;
  }

 private:
  int trips_ = 0;
};

TEST_F(TripOfflineTest, ANewOfflineTripHoldsItsStartValuesAndOneCreationEvent) {
  std::optional<TarvolinCreateTrip> created;
  int calls = 0;
  store->createTrip("L1", "T1", [&](auto trip, auto error) {
    created = std::move(trip);
    EXPECT_EQ(error, std::nullopt);
    ++calls;
  });
  // The handler has already run once when createTrip returns.
  ASSERT_EQ(calls, 1);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->tripId, "T1");
  EXPECT_EQ(created->userId, "U1");
  EXPECT_EQ(created->createdAt, now());
  EXPECT_EQ(created->tripTrackingUrl, "");
  EXPECT_FALSE(created->isStarted || created->isEnded || created->isDeleted);

  const auto trip = offlineTrip("T1");
  EXPECT_FALSE(trip.is_started() || trip.is_paused() || trip.is_ended() || trip.is_deleted() ||
               trip.synced());
  EXPECT_EQ(trip.sync_status(), "not_synced");
  EXPECT_EQ(trip.trip_started_at(), "");
  EXPECT_EQ(trip.trip_ended_at(), "");
  EXPECT_EQ(trip.distance_covered(), 0.0);
  EXPECT_EQ(trip.duration(), 0.0);
  EXPECT_EQ(trip.location_id(), "L1");
  EXPECT_EQ(trip.user_id(), "U1");
  EXPECT_EQ(trip.updated_at(), now());

  const auto events = trip.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_source(), "tarvolin:trip");
  EXPECT_EQ(events[0].event_version(), "1.0");
  EXPECT_EQ(events[0].event_type(), "tarvolin:trip:created");
  EXPECT_EQ(events[0].location_id(), "L1");
  EXPECT_EQ(events[0].user_id(), "U1");
  EXPECT_EQ(events[0].trip_id(), "T1");
  EXPECT_EQ(events[0].created_at(), now());
  // The event's entity id is generated and 24 characters long.
  EXPECT_EQ(events[0].entityId().value_or("").size(), 24u);

  EXPECT_TRUE(store->checkIfLocalTrip("T1"));
  EXPECT_FALSE(store->getSyncStatus("T1"));
  // No progress record exists before a start, so the trip has no status and does not count as
  // started.
  EXPECT_FALSE(store->getTripStatus("T1"));
  EXPECT_FALSE(store->checkIfTripStarted("T1"));
}

TEST_F(TripOfflineTest, ALifecycleRecordsAnEventPerActionAndOnlyStartAndResumeHandTheirPositionOn) {
  const std::string createdAt = now();
  store->createTrip("L1", "T1");
  // Each step moves 0.001° north: 52.500, 52.501, 52.502 and 52.503.
  const auto spot = [](int i) { return at(52.50 + 0.001 * i, 13.40); };
  struct Step {
    Trip kind;
    std::chrono::seconds after;
    const char* message;
    Entries handOff;
  };
  // Only start and resume hand their position on, as a sendDataServer entry followed by
  // didUpdateLocation; pause and end record only the completion.
  const Step steps[] = {
      {Trip::Start,
       10s,
       "Trip started successfully",
       {"sendDataServer 52.500000 S tracked 0 L2 -", "didUpdateLocation"}},
      {Trip::Pause, 20s, "Trip paused successfully", {}},
      {Trip::Resume,
       30s,
       "Trip resumed successfully",
       {"sendDataServer 52.502000 S tracked 0 L4 -", "didUpdateLocation"}},
      {Trip::End, 40s, "Trip ended successfully", {}},
  };
  std::vector<std::string> times;
  int index = 0;
  for (const auto& step : steps) {
    // The steps advance the clock by 10, 20, 30 and 40 seconds, so each action has its own time.
    advance(step.after);
    times.push_back(now());
    const auto before = journal->entries().size();
    Answer reply;
    // Each action carries a new location id, "L2" to "L5".
    const std::string locationId = "L" + std::to_string(index + 2);
    store->trip(action(step.kind, "T1", locationId), reply.handler(journal), spot(index++));
    EXPECT_EQ(reply.message, step.message);
    EXPECT_EQ(reply.error, std::nullopt);
    auto expected = step.handOff;
    expected.push_back("completion");
    const auto entries = journal->entries();
    // Entries after `before` must be exactly the hand-off, if any, then the completion.
    EXPECT_EQ(Entries(entries.begin() + static_cast<long>(before), entries.end()), expected);
  }

  const auto trip = offlineTrip("T1");
  EXPECT_TRUE(trip.is_started());
  EXPECT_FALSE(trip.is_paused());
  EXPECT_TRUE(trip.is_ended());
  EXPECT_EQ(trip.trip_started_at(), times[0]);
  EXPECT_EQ(trip.trip_ended_at(), times[3]);
  EXPECT_EQ(trip.updated_at(), now());
  // The trip keeps the location id of its last action, "L5".
  EXPECT_EQ(trip.location_id(), "L5");

  struct Seen {
    std::optional<std::string> type, at, locationId;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const auto& event : eventsOf("T1")) {
    seen.push_back({event.event_type(), event.created_at(), event.location_id()});
  }
  const std::vector<Seen> expected = {
      {"tarvolin:trip:created", createdAt, "L1"}, {"tarvolin:trip:started", times[0], "L2"},
      {"tarvolin:trip:paused", times[1], "L3"},   {"tarvolin:trip:resumed", times[2], "L4"},
      {"tarvolin:trip:ended", times[3], "L5"},
  };
  EXPECT_EQ(seen, expected);

  const auto progress = progressOf("T1");
  EXPECT_EQ(progress.status(), "end");
  EXPECT_EQ(progress.start_time(), times[0]);
  // The progress record keeps the id of the start, "L2".
  EXPECT_EQ(progress.locationId(), "L2");
  // Running time is 20 s from start to pause plus 40 s from resume to end; the 30 s paused are not
  // counted.
  EXPECT_EQ(progress.duration(), 20 + 40);
  // Distance sums only the running segments, spot 0 to 1 and spot 2 to 3; the move made while
  // paused is left out.
  EXPECT_NEAR(progress.distance(), metres(spot(0), spot(1)) + metres(spot(2), spot(3)), 1e-6);
  EXPECT_TRUE(store->getTripStatus("T1"));
}

TEST_F(TripOfflineTest, EachActionRefusesItsRepeatWithItsCodeAndChangesNothing) {
  struct Case {
    const char* name;
    std::vector<Trip> before;
    Trip kind;
    std::optional<TarvolinError> error;
    const char* message;
  };
  // The last case shows the store itself lets a pause through on a trip that was never started.
  const Case cases[] = {
      {"start twice",
       {Trip::Start},
       Trip::Start,
       TarvolinError("KX413", "Trip already Started."),
       nullptr},
      {"start after the end",
       {Trip::Start, Trip::End},
       Trip::Start,
       TarvolinError("KX413", "Trip already Started."),
       nullptr},
      {"pause twice",
       {Trip::Start, Trip::Pause},
       Trip::Pause,
       TarvolinError("KX416", "Trip already Paused."),
       nullptr},
      {"resume of a running trip",
       {Trip::Start},
       Trip::Resume,
       TarvolinError("KX417", "Trip already Resumed."),
       nullptr},
      {"resume after resume",
       {Trip::Start, Trip::Pause, Trip::Resume},
       Trip::Resume,
       TarvolinError("KX417", "Trip already Resumed."),
       nullptr},
      {"end twice",
       {Trip::Start, Trip::End},
       Trip::End,
       TarvolinError("KX414", "Trip already Ended."),
       nullptr},
      {"force end after the end",
       {Trip::Start, Trip::End},
       Trip::ForceEnd,
       TarvolinError("KX414", "Trip already Ended."),
       nullptr},
      {"a pause before the start passes the store's own guard",
       {},
       Trip::Pause,
       std::nullopt,
       "Trip paused successfully"},
  };
  RawFile raw(storeFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tripId = tripAfter(c.before);
    // Snapshot of the trip tables before the action, for comparison after a refusal.
    const auto tables = raw.tripTables();
    const auto handedOn = journal->entries().size();

    const auto reply = run(c.kind, tripId);
    EXPECT_EQ(reply.error, c.error);
    if (c.error) {
      EXPECT_EQ(reply.message, std::nullopt);
      EXPECT_EQ(raw.tripTables(), tables);
      // A refused action hands nothing on; the completion is its only journal entry.
      EXPECT_EQ(journal->entries().size(), handedOn + 1);  // the completion only
    } else {
      EXPECT_EQ(reply.message, c.message);
    }
  }
}

TEST_F(TripOfflineTest, AnActionThatFailsHalfwayLeavesNoTraceAndNeverSucceedsLater) {
  struct Case {
    const char* name;
    std::vector<Trip> before;
    Trip kind;
    const char* breakIt;
    const char* mendIt;
    TarvolinError error;
    const char* eventType;
  };
  const char* kDrop = "DROP TRIGGER refuse";
  // Each trigger aborts one particular write in the middle of the action, so earlier writes of the
  // same action must be undone.
  const Case cases[] = {
      {"start: the progress record cannot be written",
       {},
       Trip::Start,
       "CREATE TRIGGER refuse BEFORE INSERT ON MyTrip BEGIN SELECT RAISE(ABORT, 'full'); END",
       kDrop,
       TarvolinError("KX413", "Trip Start Error"),
       "tarvolin:trip:started"},
      {"start: its first route point cannot be written",
       {},
       Trip::Start,
       "CREATE TRIGGER refuse BEFORE INSERT ON MyTripRoute BEGIN SELECT RAISE(ABORT, 'x'); END",
       kDrop,
       TarvolinError("KX413", "Trip Start Error"),
       "tarvolin:trip:started"},
      {"pause: the progress record cannot be changed",
       {Trip::Start},
       Trip::Pause,
       "CREATE TRIGGER refuse BEFORE UPDATE ON MyTrip BEGIN SELECT RAISE(ABORT, 'x'); END",
       kDrop,
       TarvolinError("KX416", "Trip Pause Error"),
       "tarvolin:trip:paused"},
      {"resume: the event cannot be written",
       {Trip::Start, Trip::Pause},
       Trip::Resume,
       "CREATE TRIGGER refuse BEFORE INSERT ON TripEventsLocal BEGIN SELECT RAISE(ABORT, 'x'); END",
       kDrop,
       TarvolinError("KX417", "Trip Resume Error"),
       "tarvolin:trip:resumed"},
      {"end: the trip cannot be changed",
       {Trip::Start},
       Trip::End,
       "CREATE TRIGGER refuse BEFORE UPDATE ON TripsLocal BEGIN SELECT RAISE(ABORT, 'x'); END",
       kDrop,
       TarvolinError("KX414", "Trip End Error"),
       "tarvolin:trip:ended"},
      {"end: the trip cannot be read",
       {Trip::Start},
       Trip::End,
       "ALTER TABLE TripsLocal RENAME TO Hidden",
       "ALTER TABLE Hidden RENAME TO TripsLocal",
       TarvolinError("KX414", "Trip End Error"),
       "tarvolin:trip:ended"},
  };
  RawFile raw(storeFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tripId = tripAfter(c.before);
    const auto tables = raw.tripTables();
    const auto handedOn = journal->entries().size();
    const auto printed = console->lines().size();

    // The break is mended right after the run, so later steps of the case work against a whole
    // store.
    raw.exec(c.breakIt);
    const auto failed = run(c.kind, tripId);
    raw.exec(c.mendIt);
    EXPECT_EQ(failed.error, c.error);
    EXPECT_EQ(failed.message, std::nullopt);
    // The tables match the snapshot: nothing the action wrote before the failure remains.
    EXPECT_EQ(raw.tripTables(), tables);
    EXPECT_EQ(journal->entries().size(), handedOn + 1);  // no hand-off, the completion only
    // The failure prints exactly one line.
    EXPECT_EQ(console->lines().size(), printed + 1);     // the store's error

    // The next write of the store carries nothing of the failed action; the action then works
    // once, as if it had never been tried.
    store->createTrip("L9", "other" + tripId);
    // The next save adds only the new trip's row; pending changes from the failed action would
    // show up here.
    EXPECT_EQ(raw.rows("TripsLocal").size(), tables[0].size() + 1);
    // The retried action succeeds and records its event exactly once.
    EXPECT_EQ(run(c.kind, tripId).error, std::nullopt);
    const auto events = eventsOf(tripId);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [&](const auto& e) { return e.event_type() == c.eventType; }),
              1);
  }
}

TEST_F(TripOfflineTest, CreationAndDeletionAreAllOrNothing) {
  RawFile raw(storeFile());
  createAndStart("T1", at(52.5, 13.4));
  const auto tables = raw.tripTables();

  // With event inserts refused, createTrip fails after the trip row was written, which must be
  // undone too.
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON TripEventsLocal BEGIN SELECT RAISE(ABORT, 'x'); END");
  int calls = 0;
  store->createTrip("L2", "T2", [&](auto trip, auto error) {
    EXPECT_EQ(trip, std::nullopt);
    EXPECT_EQ(error, TarvolinError("KX500", "Could not save to the device's store"));
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  // Neither a trip row nor an event of T2 remains.
  EXPECT_EQ(raw.tripTables(), tables);
  EXPECT_FALSE(store->checkIfLocalTrip("T2"));
  raw.exec("DROP TRIGGER refuse");

  // A refused route delete makes the whole trip delete fail with KX402 and keep every row.
  raw.exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON MyTripRoute BEGIN SELECT RAISE(ABORT, 'x'); END");
  Answer refused;
  store->deleteTrip("T1", refused.handler());
  EXPECT_EQ(refused.error, TarvolinError("KX402", "Error in deleted trip."));
  EXPECT_EQ(refused.message, std::nullopt);
  EXPECT_EQ(raw.tripTables(), tables);
  // deleteEntity reports the refused delete as false.
  EXPECT_FALSE(store->deleteEntity("T1", "MyTripRoute", "tripId"));
  raw.exec("DROP TRIGGER refuse");

  // The next delete goes through whole.
  Answer deleted;
  store->deleteTrip("T1", deleted.handler());
  EXPECT_EQ(deleted.message, "Trip deleted successfully");
  // T1 was the only trip, so all four trip tables are empty after the whole delete.
  EXPECT_EQ(raw.tripTables(), std::vector<std::vector<std::string>>(4));
}

TEST_F(TripOfflineTest, DeletionTakesEveryRowOfTheTripAndOnlyThose) {
  RawFile raw(storeFile());
  createAndStart("T1", at(52.5, 13.4));
  createAndStart("T2", at(52.6, 13.4));
  store->createTrip("L3", "T3");  // never started
  // Adds a route point to each started trip, T1 and T2, not to T3.
  store->updateAllActiveTrips(at(52.7, 13.4), "M");
  const auto others = [&] {
    return std::vector<std::size_t>{
        rows<TripsLocal>("trip_id", "T2").size(), rows<TripEventsLocal>("trip_id", "T2").size(),
        rows<MyTrip>("tripId", "T2").size(), rows<MyTripRoute>("tripId", "T2").size()};
  };
  // T2 has one trip row, its created and started events, one progress record, and its start and
  // moved route points.
  const std::vector<std::size_t> t2 = {1, 2, 1, 2};
  ASSERT_EQ(others(), t2);

  // Deleting a trip never stored also reports success.
  for (const char* tripId : {"T1", "T3", "never stored"}) {
    Answer reply;
    store->deleteTrip(tripId, reply.handler());
    EXPECT_EQ(reply.message, "Trip deleted successfully") << tripId;
    EXPECT_EQ(reply.error, std::nullopt) << tripId;
  }
  // Every remaining row is T2's.
  EXPECT_EQ(raw.rows("TripsLocal").size(), 1u);
  EXPECT_EQ(raw.rows("TripEventsLocal").size(), 2u);
  EXPECT_EQ(raw.rows("MyTrip").size(), 1u);
  EXPECT_EQ(raw.rows("MyTripRoute").size(), 2u);
  EXPECT_EQ(others(), t2);

  // Only the model's own entities and attributes can be named.
  for (const auto& [entity, key] :
       {std::pair{"sqlite_master", "name"}, std::pair{"TripsLocal", "trip_id = trip_id OR 1"},
        std::pair{"TripsLocal\" WHERE 1 --", "trip_id"}, std::pair{"TripsLocal", "is_started"}}) {
    EXPECT_FALSE(store->deleteEntity("T2", entity, key)) << entity << " " << key;
  }
  EXPECT_EQ(others(), t2);
  // A valid pair removes only T2's two events.
  EXPECT_TRUE(store->deleteEntity("T2", "TripEventsLocal", "trip_id"));
  EXPECT_EQ(others(), (std::vector<std::size_t>{1, 0, 1, 2}));
}

TEST_F(TripOfflineTest, TheDispatcherRunsTheFlaggedActionsInOrderAndAnIncompleteOneFails) {
  RawFile raw(storeFile());
  store->createTrip("L1", "T1");
  const auto tables = raw.tripTables();

  // No action flag: nothing happens and nothing is called.
  for (const auto kind : {Trip::Delete, Trip::Sync}) {
    Answer reply;
    store->trip(action(kind, "T1"), reply.handler(), at(52.5, 13.4));
    EXPECT_EQ(reply.calls, 0);
  }
  // An unknown trip, or an action without its position, fails instead of never answering.
  EXPECT_EQ(run(Trip::Pause, "no such trip").error, TarvolinError("KX416", "Trip Pause Error"));
  EXPECT_EQ(run(Trip::Start, "T1", nullptr).error, TarvolinError("KX413", "Trip Start Error"));
  EXPECT_EQ(raw.tripTables(), tables);

  // Start and end in one dictionary run start, then end.
  auto both = action(Trip::Start, "T1");
  both["end"] = true;
  both["trip_ended_at"] = now();
  std::vector<std::optional<std::string>> messages;
  store->trip(
      both, [&](auto message, auto) { messages.push_back(message); }, at(52.5, 13.4));
  EXPECT_EQ(messages, (std::vector<std::optional<std::string>>{"Trip started successfully",
                                                               "Trip ended successfully"}));
  EXPECT_TRUE(store->getTripStatus("T1"));
}

TEST_F(TripOfflineTest, AnActionWithoutLocationIdLeavesTheTripAndItsEventWithout) {
  store->createTrip("L1", "T1");
  auto start = action(Trip::Start, "T1");
  // The action carries no location id at all.
  start.erase("location_id");
  Answer reply;
  store->trip(start, reply.handler(journal), at(52.5, 13.4));
  EXPECT_EQ(reply.message, "Trip started successfully");
  // The trip loses its earlier "L1" instead of keeping it.
  EXPECT_EQ(offlineTrip("T1").location_id(), std::nullopt);
  EXPECT_EQ(eventsOf("T1").back().location_id(), std::nullopt);
  EXPECT_EQ(progressOf("T1").locationId(), std::nullopt);
  // The hand-off has "-" in its location id field, as in its time field.
  EXPECT_EQ(journal->entries().front(), "sendDataServer 52.500000 S tracked 0 - -");
}

}  // namespace
}  // namespace tarvolin
