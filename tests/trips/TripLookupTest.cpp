/*
 * Tests how the store looks trips up by id. Ids holding quotes, percent signs, underscores or
 * predicate text must match only their own rows, never prefixes or lookalikes. A lookup needs
 * exactly one progress row, so duplicate rows read as absent and are left unchanged. A failed
 * fetch prints one line and finds nothing. Work started on another thread runs on the main queue,
 * while its answer comes back on the calling thread.
 */
#include <atomic>
#include <thread>

#include "trips/TripStoreFixture.hpp"

namespace tarvolin {
namespace {

using testing::RawFile;
using testing::TripStoreFixture;

using TripLookupTest = TripStoreFixture;

TEST_F(TripLookupTest, AnIdHoldingQuotesPercentSignsOrOperatorsMatchesOnlyItsOwnRows) {
  // Each id mixes quoting, wildcard or operator text; each one gets its own created and started
  // trip.
  const std::vector<std::string> ids = {
      "it's",        "it''s",       "50%", "%", "_", "a' OR '1'='1", "\" OR tripId != \"",
      "T1 LIKE '%'", "%@ ==[c] 'x'"};
  for (const auto& id : ids) createAndStart(id, at(52.5, 13.4));

  const auto findsOnlyItself = [&](const std::string& id) {
    const auto record = store->getTripData(id);
    const auto trip = store->getTripDataLocal(id);
    return store->checkIfTripStarted(id) && store->checkIfLocalTrip(id) && record &&
           record->tripId() == id && trip && trip->trip_id() == id;
  };
  for (const auto& id : ids) EXPECT_TRUE(findsOnlyItself(id)) << id;
  // Fragments, prefixes and the empty id must not match, as a wildcard or unescaped comparison
  // would.
  for (const std::string lookalike : {"it", "its", "50", "", "T1", "a"}) {
    EXPECT_FALSE(store->checkIfTripStarted(lookalike)) << lookalike;
    EXPECT_FALSE(store->checkIfLocalTrip(lookalike)) << lookalike;
  }

  // Deleting two of the ids removes only their rows; the other seven still find themselves.
  store->deleteTrip("it's");
  store->deleteTrip("%");
  EXPECT_FALSE(store->checkIfLocalTrip("it's"));
  EXPECT_FALSE(store->checkIfTripStarted("%"));
  for (const auto& id : ids) {
    if (id != "it's" && id != "%") {
      EXPECT_TRUE(findsOnlyItself(id)) << id;
    }
  }
  // Nine trips less the two deleted leaves seven.
  EXPECT_EQ(store->fetchAllTripData().size(), ids.size() - 2);
}

TEST_F(TripLookupTest, ALookupNeedsExactlyOneRowAndAFailedFetchIsPrintedAndFindsNothing) {
  EXPECT_TRUE(store->fetchAllTripData().empty());
  EXPECT_TRUE(console->lines().empty());

  // Two progress records under one id, as an older store could hold them.
  for (int i = 0; i < 2; ++i) {
    auto record = platform::insertNewObject<MyTrip>(*reader.managedObjectContext());
    record.set_tripId("D");
    record.set_status(TripStorageManager::kEnd);
  }
  // Two progress rows under "D", written straight to the context so no store-side check
  // intervenes.
  ASSERT_EQ(reader.managedObjectContext()->save(), std::nullopt);
  RawFile raw(storeFile());
  const auto twins = raw.rows("MyTrip");
  // With two matching rows every single-trip lookup finds nothing.
  EXPECT_EQ(store->getTripData("D"), std::nullopt);
  EXPECT_FALSE(store->checkIfTripStarted("D"));
  EXPECT_FALSE(store->getTripStatus("D"));
  store->updateStatusOfTrip("D", "ongoing", at(52.5, 13.4));
  // Updating an ambiguous trip writes nothing: the raw rows are unchanged.
  EXPECT_EQ(raw.rows("MyTrip"), twins);
  // Fetching all trips still lists both duplicates.
  EXPECT_EQ(store->fetchAllTripData().size(), 2u);

  // An ended trip has still been started.
  createAndStart("E", at(52.5, 13.4));
  store->updateStatusOfTrip("E", "end", at(52.5, 13.4));
  // Status "end" still counts as started.
  EXPECT_TRUE(store->checkIfTripStarted("E"));
  EXPECT_TRUE(store->getTripStatus("E"));
  EXPECT_TRUE(console->lines().empty());

  // Renaming both tables makes every later fetch fail.
  raw.exec("ALTER TABLE MyTrip RENAME TO Hidden");
  raw.exec("ALTER TABLE TripsLocal RENAME TO HiddenToo");
  EXPECT_TRUE(store->fetchAllTripData().empty());
  EXPECT_EQ(console->lines().back(), "unable to fetch device data");
  const auto printed = console->lines().size();
  EXPECT_EQ(store->getTripData("E"), std::nullopt);
  EXPECT_FALSE(store->checkIfTripStarted("E"));
  EXPECT_FALSE(store->checkIfLocalTrip("E"));
  EXPECT_FALSE(store->getSyncStatus("E"));
  // Each of the four lookups prints one line for its failed fetch.
  EXPECT_EQ(console->lines().size(), printed + 4);
  raw.exec("ALTER TABLE Hidden RENAME TO MyTrip");
  raw.exec("ALTER TABLE HiddenToo RENAME TO TripsLocal");
  EXPECT_TRUE(store->checkIfTripStarted("E"));
}

TEST_F(TripLookupTest, WorkFromAnotherThreadRunsOnTheMainQueueAndAnswersOnTheCallersThread) {
  std::atomic<bool> done = false;
  std::optional<TarvolinError> error;
  bool answeredOnMain = true;
  bool created = false;
  std::thread caller([&] {
    store->createTrip("L1", "T1", [&](auto trip, auto failure) {
      created = trip.has_value();
      error = failure;
      answeredOnMain = platform::Environment::current().mainQueue()->isCurrent();
    });
    done = true;
  });
  // The store's work waits for the main queue, which only this thread drives.
  while (!done) loop->runUntilIdle();
  caller.join();
  EXPECT_TRUE(created);
  EXPECT_EQ(error, std::nullopt);
  // The answer came on the caller's thread, not on the main queue.
  EXPECT_FALSE(answeredOnMain);
  EXPECT_TRUE(store->checkIfLocalTrip("T1"));
}

}  // namespace
}  // namespace tarvolin
