// The offline trips as the host reads them, and their synchronisation with the backend.
#include <future>
#include <map>
#include <utility>

#include "foundation/ErrorCode.hpp"
#include "trips/OfflineTripsUtils.hpp"
#include "trips/SyncStatus.hpp"
#include "trips/TripBackendFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;
using testing::RawFile;
using testing::Report;
using testing::TripBackendFixture;

const TarvolinError kNotStarted("KX402", "Trip not yet started");

/// Opened once, by open() or at the end of its scope.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  bool done = false;
  void open() {
    if (!std::exchange(done, true)) promise.set_value();
  }
  ~Gate() { open(); }
};

class TripSyncTest : public TripBackendFixture {
 protected:
  /// An offline trip created, started and, a minute and some metres later, ended.
  void endedTrip(const std::string& tripId) {
    createAndStart(tripId, at(52.50, 13.40));
    advance(60s);
    Answer ended;
    store->trip(action(Trip::End, tripId), ended.handler(), at(52.51, 13.40));
    ASSERT_EQ(ended.message, OrvaneStatus::TRIP_END_SUCESS) << tripId;
  }
  /// The trip's synchronisation state as stored.
  std::pair<bool, std::optional<std::string>> syncState(const std::string& tripId) {
    const auto trip = offlineTrip(tripId);
    return {trip.synced(), trip.sync_status()};
  }
  /// The sync statuses of the active-trips list, by trip id.
  std::map<std::string, std::string> listed() {
    std::map<std::string, std::string> statuses;
    for (const auto& trip : store->convertActiveTrip()) {
      statuses[trip.tripId.value_or("-")] = trip.syncStatus.value_or("-");
    }
    return statuses;
  }
};

TEST_F(TripSyncTest, OfflineTripsAreListedDescribedAndSummarisedFromTheStore) {
  EXPECT_TRUE(store->convertActiveTrip().empty());

  store->createTrip("L1", "created");
  endedTrip("ended");
  endedTrip("queued");
  EXPECT_TRUE(store->updateLocalTrip("queued", SyncStatus::sync_initiated));
  EXPECT_EQ(syncState("queued"), std::pair(true, std::optional<std::string>("sync_initiated")));
  // A server trip has a progress record but is not kept on the device.
  store->saveTripData(at(52.5, 13.4), 0, now(), 0, "L9", "ongoing", "server");
  EXPECT_FALSE(store->updateLocalTrip("server", SyncStatus::sync_initiated));

  const std::map<std::string, std::string> statuses = {
      {"created", "not_synced"}, {"ended", "not_synced"}, {"queued", "sync_initiated"}};
  EXPECT_EQ(listed(), statuses);

  advance(5s);
  for (const char* tripId : {"created", "ended"}) {
    SCOPED_TRACE(tripId);
    std::optional<MyTrip> progress;
    if (store->checkIfTripStarted(tripId)) progress = progressOf(tripId);
    int calls = 0;
    store->getTrip(tripId, [&](auto trip, auto error) {
      EXPECT_EQ(trip, OfflineTripsUtils::convertOrvaneGetTrip(offlineTrip(tripId), progress));
      EXPECT_EQ(error, std::nullopt);
      ++calls;
    });
    store->getTripSummary(tripId, [&](auto summary, auto error) {
      EXPECT_EQ(summary,
                OfflineTripsUtils::convertOrvaneTripSummary(offlineTrip(tripId), progress));
      EXPECT_EQ(error, std::nullopt);
      ++calls;
    });
    EXPECT_EQ(calls, 2);
  }
  int calls = 0;
  store->getTrip("created", [&](auto trip, auto) {
    EXPECT_EQ(trip->events.size(), 1u);
    EXPECT_EQ(trip->distanceCovered.doubleValue(), 0.0);
    ++calls;
  });
  store->getTripSummary("ended", [&](auto summary, auto) {
    EXPECT_EQ(summary->tripStatus, "end");
    EXPECT_EQ(summary->route.size(), 1u);
    EXPECT_EQ(summary->duration.int64Value(), 60);
    ++calls;
  });
  EXPECT_EQ(calls, 2);

  // No offline trip of that id: the error, also for a server trip's progress record.
  for (const char* tripId : {"server", "never stored", ""}) {
    store->getTrip(tripId, [&](auto trip, auto error) {
      EXPECT_EQ(trip, std::nullopt);
      EXPECT_EQ(error, kNotStarted) << tripId;
      ++calls;
    });
    store->getTripSummary(tripId, [&](auto summary, auto error) {
      EXPECT_EQ(summary, std::nullopt);
      EXPECT_EQ(error, kNotStarted) << tripId;
      ++calls;
    });
  }
  EXPECT_EQ(calls, 2 + 6);
}

TEST_F(TripSyncTest, OnlyTheReplySuccessRemovesTheTripAndAnyOtherKeepsItQueuedForTheNextTry) {
  struct Case {
    const char* name;
    std::vector<testing::Reply> replies;  // one per sync, in order
    std::vector<Report> reports;
    std::optional<std::string> left;  // the sync status the trip stays with; none: removed
  };
  const auto success = testing::Reply::json(200, R"({"code":200,"msg":"Success."})");
  const std::vector<Case> cases = {
      {"accepted", {success}, {{"Success.", std::nullopt}}, std::nullopt},
      {"another message of a success",
       {testing::Reply::json(201, R"({"code":201,"msg":"Queued"})")},
       {{"", std::nullopt}},
       "sync_in_progress"},
      {"refused, then sent again and accepted",
       {testing::Reply::json(400, R"({"code":400,"msg":"Bad trip","error":{"ErrorCode":"KX402"}})"),
        success},
       {{"", TarvolinError("KX402", "Bad trip")}, {"Success.", std::nullopt}},
       std::nullopt},
      {"no JSON",
       {testing::Reply::text(502, "Bad Gateway")},
       {{"", TarvolinError("KX500", "Server error")}},
       "sync_in_progress"},
  };
  RawFile raw(storeFile());
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tripId = std::string("T ") + c.name;
    endedTrip(tripId);
    endedTrip("bystander " + tripId);
    const json body =
        OfflineTripsUtils::getOrvaneSyncTripDict(offlineTrip(tripId), progressOf(tripId));
    const auto others = raw.tripTables();

    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      backend.enqueue("POST", "/v3/trips/v2/sync/", c.replies[i]);
      const std::size_t next = reports.size() + 1;
      store->syncTrip(tripId, reporter());
      EXPECT_EQ(report(next), c.reports[i]);
      EXPECT_EQ(sent(++requests), body);
      const auto request = backend.requests().items().back();
      EXPECT_EQ(request.header("Authorization"), "token sdk-1");
      EXPECT_NE(request.body.find("\n  \"events\""), std::string::npos);  // pretty-printed
    }

    if (c.left) {
      EXPECT_EQ(syncState(tripId), std::pair(true, c.left));
      EXPECT_EQ(listed().at(tripId), *c.left);
    } else {
      EXPECT_FALSE(store->checkIfLocalTrip(tripId));
      EXPECT_FALSE(store->checkIfTripStarted(tripId));
      EXPECT_EQ(listed().count(tripId), 0u);
      store->getTrip(tripId, [](auto, auto error) { EXPECT_EQ(error, kNotStarted); });
      EXPECT_TRUE(rows<TripEventsLocal>("trip_id", tripId).empty());
      EXPECT_TRUE(rows<MyTripRoute>("tripId", tripId).empty());
    }
    // The other trip is untouched whatever happened to this one.
    EXPECT_EQ(syncState("bystander " + tripId),
              std::pair(false, std::optional<std::string>("not_synced")));
    if (!c.left) {
      EXPECT_LT(raw.rows("TripsLocal").size(), others[0].size());
    }
  }
}

TEST_F(TripSyncTest, AnAcceptedTripThatCannotBeDeletedIsReportedAndKept) {
  RawFile raw(storeFile());
  endedTrip("T1");
  raw.exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON MyTripRoute BEGIN SELECT RAISE(ABORT, 'x'); END");
  store->syncTrip("T1", reporter());
  EXPECT_EQ(report(1), (Report{"", TarvolinError("KX402", "Error in deleted trip.")}));
  EXPECT_TRUE(store->checkIfLocalTrip("T1"));
  EXPECT_TRUE(store->checkIfTripStarted("T1"));
  EXPECT_EQ(syncState("T1"), std::pair(true, std::optional<std::string>("sync_in_progress")));
}

TEST_F(TripSyncTest, OneSyncPerTripIsInFlightAndATripWithoutItsRowsIsRefused) {
  endedTrip("T1");
  endedTrip("T2");
  store->createTrip("L3", "never started");

  // The backend holds every sync request until the test lets them go (at the latest when the
  // test ends, so the backend can stop).
  testing::Inbox<std::string> held;
  Gate gate;
  backend.setDefault("POST", "/v3/trips/v2/sync/",
                     [open = gate.opened, &held](const testing::RecordedRequest& request) {
                       held.push(json::parse(request.body).value("trip_id", ""));
                       open.wait();
                       return testing::Reply::json(200, R"({"code":200,"msg":"Success."})");
                     });
  store->syncTrip("T1", reporter());
  ASSERT_TRUE(held.waitForSize(1));

  const auto refusal = [](const char* message) {
    return Report{"", TarvolinError("KX402", message)};
  };
  // Refused at once, on the caller's thread, with nothing sent or changed.
  store->syncTrip("T1", reporter());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.items()[0], refusal("Trip id already in sync queue"));
  store->syncTrip("never started", reporter());
  EXPECT_EQ(reports.items().at(1), refusal("Trip not started or ended"));
  EXPECT_EQ(syncState("never started"), std::pair(false, std::optional<std::string>("not_synced")));
  store->syncTrip("no such trip", reporter());
  EXPECT_EQ(reports.items().at(2), refusal("Trip id does not exist"));
  // A progress record alone (a server trip) is no trip to send.
  store->saveTripData(at(52.5, 13.4), 0, now(), 0, "L9", "end", "server");
  store->syncTrip("server", reporter());
  EXPECT_EQ(reports.items().at(3), refusal("Trip id does not exist"));
  // Another trip goes its own way meanwhile.
  store->syncTrip("T2", reporter());
  ASSERT_TRUE(held.waitForSize(2));
  EXPECT_EQ(held.items(), (std::vector<std::string>{"T1", "T2"}));

  gate.open();
  EXPECT_TRUE(loop->runUntil([&] { return reports.size() == 6; }));
  EXPECT_EQ(backend.requests().size(), 2u);
  const auto answered = reports.items();
  EXPECT_EQ(answered.at(4), (Report{"Success.", std::nullopt}));
  EXPECT_EQ(answered.at(5), (Report{"Success.", std::nullopt}));
  // Once answered, the trip is gone: a late repeat finds nothing to send.
  store->syncTrip("T1", reporter());
  EXPECT_EQ(reports.items().at(6), refusal("Trip id does not exist"));
  EXPECT_EQ(backend.requests().size(), 2u);
}

}  // namespace
}  // namespace tarvolin
