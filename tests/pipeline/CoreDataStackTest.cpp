/*
 * Tests the persistence stack. The model must match the stored schema, and every value must
 * survive a reopen. Stacks and a container named after the model must share one store file and see
 * one wipe. A store that cannot be opened must be reported and retried, and a damaged file moved
 * aside with its readable rows carried to a new one. Relationships must survive, and threads and
 * processes writing at once must lose no row. Each test runs in a fresh sandbox whose Documents
 * directory holds the file, on a virtual loop, with console output captured so exact log lines can
 * be checked.
 */
#include "pipeline/CoreDataStack.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <thread>

#include "pipeline/HttpLocationData.hpp"
#include "pipeline/MqttLocationData.hpp"
#include "pipeline/TarvolinModel.hpp"
#include "platform/Environment.hpp"
#include "platform/objectstore/PersistentContainer.hpp"
#include "platform/storage/Files.hpp"
#include "support/CapturingConsole.hpp"
#include "support/DamagedPage.hpp"
#include "support/FileReads.hpp"
#include "support/FreshSandbox.hpp"
#include "support/StoreRows.hpp"
#include "support/VirtualLoop.hpp"
#include "trips/MyTrip.hpp"
#include "trips/MyTripRoute.hpp"
#include "trips/TripEventsLocal.hpp"
#include "trips/TripsLocal.hpp"

namespace tarvolin {
namespace {

using platform::AttributeType;
using platform::AttributeValue;
using platform::FetchRequest;
using platform::ObjectPtr;

class CoreDataStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual loop lets a test advance time itself, as the one-minute retry test does, and run
    // queued main-queue work with runUntilIdle.
    loop_ = testing::installVirtualLoop();
    console_ = testing::installCapturingConsole();
    // The store file, CoreDataStack::kStoreFileName, sits directly under this directory unless a
    // test sets another.
    documents_ = testing::installFreshSandbox()->root() / "Documents";
  }

  static std::vector<ObjectPtr> all(CoreDataStack& stack, const std::string& entity) {
    // A fetch error fails the test, but the rows, possibly none, are still returned so the
    // caller's own checks run.
    auto result = stack.managedObjectContext()->fetch(FetchRequest(entity));
    EXPECT_EQ(result.error, std::nullopt) << entity;
    return result.objects;
  }

  std::shared_ptr<testing::VirtualLoop> loop_;
  std::shared_ptr<testing::CapturingConsole> console_;
  std::filesystem::path documents_;
};

// The entities as the store file must hold them, written out independently of the model.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, AttributeType>>>>
    kEntities = [] {
      constexpr auto T = AttributeType::Text;
      constexpr auto D = AttributeType::Double;
      constexpr auto I = AttributeType::Int16;
      constexpr auto B = AttributeType::Bool;
      // Entities are listed in model order, which the round-trip test checks exactly; attributes
      // are compared as sets, so their order here does not matter.
      return std::vector<
          std::pair<std::string, std::vector<std::pair<std::string, AttributeType>>>>{
          {"MqttLocationData",
           {{"activity", T},
            {"altitude", D},
            {"app_context", T},
            {"app_id", T},
            {"battery_remaining", I},
            {"battery_saver", B},
            {"battery_status", T},
            {"course", D},
            {"device_manufacturer", T},
            {"device_model", T},
            {"event_listener", B},
            {"geofence_events", B},
            {"gps_status", B},
            {"horizontal_accuracy", D},
            {"latitude", D},
            {"location_events", B},
            {"location_id", T},
            {"location_listener", B},
            {"location_permission", B},
            {"longitude", D},
            {"nearby_events", B},
            {"network_status", B},
            {"os_version", T},
            {"recorded_at", T},
            {"speed", I},
            {"tracking_mode", T},
            {"trips_events", B},
            {"tz_offset", T},
            {"user_id", T},
            {"vertical_accuracy", D}}},
          {"HttpLocationData",
           {{"accuracy", D},
            {"activity", T},
            {"altitude", D},
            {"app_stat", T},
            {"bat_saver_mode", B},
            {"bat_stat", T},
            {"battery_remaining", I},
            {"ended_at", T},
            {"gps_stat", B},
            {"latitude", D},
            {"location_permission", B},
            {"longitude", D},
            {"motion_stat", B},
            {"net_stat", B},
            {"recorded_at", T},
            {"speed", D},
            {"started_at", T},
            {"timezone_offset", T},
            {"user_id", T}}},
          {"MyTrip",
           {{"distance", D},
            {"duration", D},
            {"latitude", D},
            {"locationId", T},
            {"longitude", D},
            {"speed", I},
            {"start_time", T},
            {"status", T},
            {"tripId", T},
            {"update_time", T}}},
          {"MyTripRoute",
           {{"activity", T},
            {"altitude", D},
            {"entityId", T},
            {"latitude", D},
            {"longitude", D},
            {"recorded_at", T},
            {"tripId", T}}},
          {"TripsLocal",
           {{"created_at", T},
            {"distance_covered", D},
            {"duration", D},
            {"is_deleted", B},
            {"is_ended", B},
            {"is_paused", B},
            {"is_started", B},
            {"location_id", T},
            {"sync_status", T},
            {"synced", B},
            {"trip_ended_at", T},
            {"trip_id", T},
            {"trip_started_at", T},
            {"updated_at", T},
            {"user_id", T}}},
          {"TripEventsLocal",
           {{"created_at", T},
            {"entityId", T},
            {"event_source", T},
            {"event_type", T},
            {"event_version", T},
            {"location_id", T},
            {"trip_id", T},
            {"user_id", T}}},
      };
    }();

// A value of the attribute's kind for each of three rows: distinct values, empty text and
// other edges, and nothing set at all (absent text, zeros, false).
AttributeValue sample(AttributeType type, const std::string& name, std::size_t index, int row) {
  // The writer and the reader both call this, so they compute the same expectation. For example, a
  // Double at index 5 gives 1005.125 on row 0, edges[1] (negative infinity) on row 1 and 0.0 on
  // row 2. An Int16 at index 3 gives -32768, -1 and 0.
  switch (type) {
    case AttributeType::Text:
      // The length 6 keeps the embedded NUL and the two UTF-8 bytes of ü, which construction from
      // a plain char pointer would cut off at the NUL; quotes, an apostrophe and a percent sign
      // must survive storage too.
      if (row == 0) return "it's \"" + name + std::string("\" %\0ü", 6);
      return row == 1 ? AttributeValue("") : AttributeValue(std::nullopt);
    case AttributeType::Double: {
      const double edges[] = {std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::infinity(), -1e-300, 1.0 / 3};
      if (row == 0) return 1000.125 + static_cast<double>(index);
      return row == 1 ? edges[index % 4] : 0.0;
    }
    case AttributeType::Int16:
      if (row == 0) return std::int16_t(index % 2 ? -32768 : 32767);
      return std::int16_t(row == 1 ? -1 : 0);
    case AttributeType::Bool:
      break;
  }
  // Bool is true only on row 0; rows 1 and 2 read false.
  return row == 0;
}

TEST_F(CoreDataStackTest, EveryAttributeOfEveryEntityRoundTripsThroughAReopen) {
  const auto model = TarvolinModel::model();
  ASSERT_EQ(model->problem(), std::nullopt);
  ASSERT_EQ(model->entities().size(), kEntities.size());
  // Entity names must match one by one in order; attributes must match as sets of name and type.
  for (std::size_t e = 0; e < kEntities.size(); ++e) {
    const auto& entity = model->entities()[e];
    ASSERT_EQ(entity.name(), kEntities[e].first);  // model order
    std::set<std::pair<std::string, AttributeType>> expected(kEntities[e].second.begin(),
                                                             kEntities[e].second.end());
    std::set<std::pair<std::string, AttributeType>> actual;
    for (const auto& attribute : entity.attributes())
      actual.emplace(attribute.name, attribute.type);
    EXPECT_EQ(actual, expected) << entity.name();
  }
  {
    CoreDataStack stack;
    auto context = stack.managedObjectContext();
    for (const auto& entity : model->entities()) {
      // Rows 0 and 1 get every attribute set. Row 2 is inserted bare, so reading it back checks
      // the values sample gives for row 2: absent text, 0.0, 0 and false.
      for (int row = 0; row < 2; ++row) {
        auto object = context->insertNewObject(entity.name());
        for (std::size_t a = 0; a < entity.attributes().size(); ++a) {
          const auto& attribute = entity.attributes()[a];
          ASSERT_TRUE(
              object->setValue(attribute.name, sample(attribute.type, attribute.name, a, row)));
        }
      }
      context->insertNewObject(entity.name());  // row 2: nothing set
    }
    // This stack ends with the block, so every value checked below comes through a second stack
    // opened on the same file.
    stack.saveContext();
    ASSERT_FALSE(context->hasChanges());
  }
  CoreDataStack reopened;
  for (const auto& entity : model->entities()) {
    const auto objects = all(reopened, entity.name());
    ASSERT_EQ(objects.size(), 3u) << entity.name();
    // Indexing by row relies on the fetch returning rows in insertion order.
    for (int row = 0; row < 3; ++row) {
      for (std::size_t a = 0; a < entity.attributes().size(); ++a) {
        const auto& attribute = entity.attributes()[a];
        EXPECT_EQ(objects[row]->value(attribute.name),
                  sample(attribute.type, attribute.name, a, row))
            << entity.name() << "." << attribute.name << " row " << row;
      }
    }
  }
  // The record classes read the same values.
  MqttLocationData queued(all(reopened, "MqttLocationData")[1]);
  // Row 1 reads back through the record class with empty text as an empty string and the Int16 -1
  // as speed -1.
  EXPECT_EQ(queued.user_id(), "");
  EXPECT_EQ(queued.speed(), -1);
  EXPECT_EQ(MqttLocationData(all(reopened, "MqttLocationData")[2]).location_id(), std::nullopt);
  EXPECT_EQ(HttpLocationData(all(reopened, "HttpLocationData")[0]).battery_remaining(), 32767);
  EXPECT_TRUE(TripsLocal(all(reopened, "TripsLocal")[0]).synced());
  // A TripsLocal view over a MyTrip row asks for trip_id, an attribute MyTrip lacks, so the value
  // is absent.
  EXPECT_EQ(TripsLocal(all(reopened, "MyTrip")[0]).trip_id(), std::nullopt);  // another entity
}

TEST_F(CoreDataStackTest, StacksShareTheFileAndAWipeThroughAFreshStackEmptiesIt) {
  CoreDataStack queue;
  CoreDataStack trips;
  {
    CoreDataStack unused;  // making a stack opens nothing
    EXPECT_FALSE(std::filesystem::exists(documents_ / CoreDataStack::kStoreFileName));
  }
  // The REST queue keeps its rows through a container named after the model: the same file.
  platform::PersistentContainer container(TarvolinModel::kName, TarvolinModel::model());
  std::optional<platform::StoreError> loaded{platform::StoreError{}};
  // loaded starts as an error, so the test fails if the callback never runs.
  container.loadPersistentStores([&](auto error) { loaded = std::move(error); });
  ASSERT_EQ(loaded, std::nullopt);
  EXPECT_EQ(container.storeFile(), documents_ / CoreDataStack::kStoreFileName);

  std::vector<ObjectPtr> held;
  for (const auto& entity : TarvolinModel::model()->entities()) {
    // Rows go in through three handles: Mqtt rows via queue, Http rows via the container and the
    // rest via trips. Both stacks then see one row per entity, so all three write one file.
    auto context = entity.name() == "MqttLocationData"   ? queue.managedObjectContext()
                   : entity.name() == "HttpLocationData" ? container.viewContext()
                                                         : trips.managedObjectContext();
    held.push_back(context->insertNewObject(entity.name()));
    ASSERT_EQ(context->save(), std::nullopt);
  }
  for (const auto& entity : TarvolinModel::model()->entities()) {
    EXPECT_EQ(all(queue, entity.name()).size(), 1u) << entity.name();
    EXPECT_EQ(all(trips, entity.name()).size(), 1u) << entity.name();
  }

  // A stack made only for the wipe and dropped at once still empties the file for the stacks held
  // open.
  CoreDataStack().clearCoreDataStore();
  for (const auto& entity : TarvolinModel::model()->entities()) {
    EXPECT_TRUE(all(queue, entity.name()).empty()) << entity.name();
    EXPECT_TRUE(all(trips, entity.name()).empty()) << entity.name();
  }

  // The other stacks carry on with the emptied file; a change to a wiped row stays wiped.
  MyTrip(held[2]).set_status("ongoing");
  auto row = platform::insertNewObject<MqttLocationData>(*queue.managedObjectContext());
  row.set_location_id("after the wipe");
  queue.saveContext();
  trips.saveContext();
  // The row queue saved after the wipe shows through trips, so both stacks keep using one file
  // after the wipe.
  auto rows = platform::viewsOf<MqttLocationData>(all(trips, "MqttLocationData"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].location_id(), "after the wipe");
  EXPECT_TRUE(all(queue, "MyTrip").empty());
  // Neither saving a change to a wiped row nor the new insert logs anything.
  EXPECT_TRUE(console_->lines().empty());

  CoreDataStack().clearCoreDataStore();  // nothing left to clear: quiet
  EXPECT_TRUE(console_->lines().empty());
}

TEST_F(CoreDataStackTest, AStoreThatCannotBeAddedGivesTheErrorAndTheLogLine) {
  // A directory at the store path makes adding the store fail, while the stack still gives a
  // context and a coordinator without a store.
  std::filesystem::create_directories(documents_ / CoreDataStack::kStoreFileName);
  CoreDataStack stack;
  auto context = stack.managedObjectContext();
  ASSERT_TRUE(context);
  ASSERT_TRUE(stack.persistentStoreCoordinator());
  EXPECT_FALSE(stack.persistentStoreCoordinator()->hasStore());
  auto lines = console_->lines();
  ASSERT_EQ(lines.size(), 1u);  // printed once; not tried again within the minute
  // The line must start with this fixed text up to the underlying SQLite code, whose value is left
  // open, and carry a second dictionary after it.
  const std::string start =
      "Unresolved error Error Domain=YOUR_ERROR_DOMAIN Code=9999 \"Failed to initialize the "
      "application's saved data\" UserInfo={NSLocalizedDescription=Failed to initialize the "
      "application's saved data, NSLocalizedFailureReason=There was an error creating or loading "
      "the application's saved data., NSUnderlyingError=Error Domain=SQLite Code=";
  EXPECT_EQ(lines[0].substr(0, start.size()), start) << lines[0];
  EXPECT_NE(lines[0].find("}, {NSLocalizedDescription=Failed to initialize"), std::string::npos)
      << lines[0];

  // Fetching with no store gives the kNoStore error rather than an empty result.
  auto fetched = context->fetch(MqttLocationData::fetchRequest());
  ASSERT_TRUE(fetched.error);
  EXPECT_EQ(fetched.error->code, platform::StoreError::kNoStore);
  stack.saveContext();  // nothing unsaved: nothing to report
  EXPECT_EQ(console_->lines().size(), 1u);

  platform::insertNewObject<MqttLocationData>(*context).set_activity("S");
  // With a pending insert, the save fails, logs one line and leaves the insert pending.
  stack.saveContext();
  lines = console_->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("Unresolved error Error Domain=ObjectStore Code=1 "))
      << lines[1];
  EXPECT_TRUE(context->hasChanges());

  stack.clearCoreDataStore();  // every entity fails, none stops the others
  lines = console_->lines();
  // Two earlier lines plus one per entity give 2 + 6 = 8, from MqttLocationData to TripEventsLocal
  // in model order.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(lines[2].starts_with("Could not clear MqttLocationData: ")) << lines[2];
  EXPECT_TRUE(lines[7].starts_with("Could not clear TripEventsLocal: ")) << lines[7];
}

TEST_F(CoreDataStackTest, AStoreThatCouldNotBeOpenedIsTriedAgainAtMostOnceAMinute) {
  // The queue keeps only the context; the stack itself is let go.
  const auto blocker = documents_ / CoreDataStack::kStoreFileName;
  std::filesystem::create_directories(blocker);
  // The temporary stack is destroyed at the end of this statement, so from here only the context
  // holds the store and retries the open.
  const auto context = CoreDataStack().managedObjectContext();
  platform::insertNewObject<MqttLocationData>(*context).set_location_id("kept");
  auto openFailures = [&] {
    std::size_t count = 0;
    for (const auto& line : console_->lines())
      count += line.find("YOUR_ERROR_DOMAIN") != std::string::npos;
    return count;
  };
  ASSERT_EQ(openFailures(), 1u);

  const struct {
    std::chrono::seconds after;
    bool diskRecovers;
    bool saved;
    std::size_t failuresLogged;
  } steps[] = {
      {std::chrono::seconds(0), false, false, 1},   // no new try at once
      {std::chrono::seconds(59), false, false, 1},  // nor within the minute
      {std::chrono::seconds(1), false, false, 2},   // a try, logged as it fails
      {std::chrono::seconds(30), true, false, 2},   // the disk is back, the minute is not over
      {std::chrono::seconds(30), false, true, 2},   // opened: the row that waited is saved
  };
  // The times add up. At 0 and 59 seconds nothing is tried. At 60 a new try fails and logs the
  // second line. At 90 the blocker is gone, but only 30 seconds have passed since that try. At 120
  // the open succeeds and the waiting row is saved.
  for (const auto& step : steps) {
    if (step.diskRecovers) std::filesystem::remove(blocker);
    loop_->advanceBy(step.after);
    const auto error = context->save();
    EXPECT_EQ(!error, step.saved) << step.after.count();
    EXPECT_EQ(openFailures(), step.failuresLogged) << step.after.count();
  }
  // A separate stack finds the kept row, so the late save went to the file.
  CoreDataStack reader;
  auto rows = platform::viewsOf<MqttLocationData>(all(reader, "MqttLocationData"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].location_id(), "kept");
}

TEST_F(CoreDataStackTest, AStoreMovedAsideHandsTheRowsThatStillReadToTheNewFile) {
  // Each case uses its own subdirectory of Documents as the documents directory, so the two cases
  // never share a file.
  const auto file = [this](const std::string& name) {
    return documents_ / name / CoreDataStack::kStoreFileName;
  };
  const auto stackIn = [this](const std::string& name) {
    std::filesystem::create_directories(documents_ / name);
    auto stack = std::make_unique<CoreDataStack>();
    stack->setApplicationDocumentsDirectory(documents_ / name);
    return stack;
  };
  // Eight queued positions (a ninth already sent) and a trip with its route.
  const auto fill = [&](const std::string& name) {
    // The queued rows get keys 1 to 9, and number 9 is deleted after the first save. That leaves 8
    // queued rows, a trip and two route points: the 11 rows the index case expects.
    auto stack = stackIn(name);
    auto& context = *stack->managedObjectContext();
    std::vector<ObjectPtr> queued;
    for (int i = 0; i < 9; ++i) {
      auto row = platform::insertNewObject<MqttLocationData>(context);
      row.set_location_id("queued-" + std::to_string(i));
      queued.push_back(row.object());
    }
    auto trip = platform::insertNewObject<MyTrip>(context);
    trip.set_tripId("trip-1");
    for (const char* id : {"p1", "p2"}) {
      auto point = platform::insertNewObject<MyTripRoute>(context);
      point.set_entityId(id);
      ASSERT_TRUE(trip.addRouteObject(point));
    }
    stack->saveContext();
    context.deleteObject(queued.back());
    stack->saveContext();
  };
  // Sixteen bytes of the root page of an index whose table holds no row: the quick check
  // fails, every row still reads.
  const auto damageEmptyIndex = [&](const std::string& name) {
    fill(name);
    // TripsLocal holds no rows here, so damaging its index loses no row data.
    ASSERT_NE(testing::damageIndexOf(file(name), "TripsLocal"), 0);
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> damage;
    std::vector<std::string> queued;  // the location ids read back, in row order
    bool trip;
    const char* lineEnd;
  } cases[] = {
      {"index",
       damageEmptyIndex,
       {"queued-0", "queued-1", "queued-2", "queued-3", "queued-4", "queued-5", "queued-6",
        "queued-7"},
       true,
       "the store starts with the 11 rows that still read"},
      {"nothing",
       [&](const std::string& name) {
         std::filesystem::create_directories(documents_ / name);
         // 8192 bytes of x are not a database, so nothing is carried over and the new store starts
         // empty.
         ASSERT_TRUE(platform::writeFileAtomically(file(name), std::string(8192, 'x')));
       },
       {},
       false,
       "the store starts empty"},
  };
  for (const auto& c : cases) {
    c.damage(c.name);
    // As an earlier process left it: a process checks a file when it first opens it.
    testing::leftByAnEarlierProcess(file(c.name));
    // Kept to compare byte for byte with the file moved aside.
    const auto damaged = platform::readFile(file(c.name));
    const auto console = testing::installCapturingConsole();

    auto stack = stackIn(c.name);
    std::vector<std::optional<std::string>> ids;
    std::vector<std::int64_t> pks;
    for (const auto& object : all(*stack, "MqttLocationData")) {
      ids.push_back(MqttLocationData(object).location_id());
      pks.push_back(object->pk());
    }
    EXPECT_EQ(ids, std::vector<std::optional<std::string>>(c.queued.begin(), c.queued.end()))
        << c.name;
    // Carried rows keep their keys, here 1 to 8 in order.
    for (std::size_t i = 0; i < pks.size(); ++i) EXPECT_EQ(pks[i], i + 1) << c.name;
    const auto trips = platform::viewsOf<MyTrip>(all(*stack, "MyTrip"));
    ASSERT_EQ(trips.size(), c.trip ? 1u : 0u) << c.name;
    if (c.trip) {
      EXPECT_EQ(trips[0].route().size(), 2u);
    }
    // Row ids go on from where the old file had them: the one sent is never used again.
    auto added = platform::insertNewObject<MqttLocationData>(*stack->managedObjectContext());
    stack->saveContext();
    // In the index case keys 1 to 9 were used, 9 by the deleted row, so the next key is 10; the
    // empty case starts at 1.
    EXPECT_EQ(added.object()->pk(), c.trip ? 10 : 1) << c.name;

    // Moved aside as it was; one line, however many lines SQLite's own report takes.
    std::vector<std::filesystem::path> aside;
    // The moved-aside file is found by its .unreadable- marker; any -wal and -shm files beside it
    // are left out of the count.
    for (const auto& entry : std::filesystem::directory_iterator(documents_ / c.name)) {
      const auto name = entry.path().filename().string();
      if (name.find(".unreadable-") != std::string::npos && !name.ends_with("-wal") &&
          !name.ends_with("-shm")) {
        aside.push_back(entry.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(platform::readFile(aside[0]), damaged) << c.name;
    const auto lines = console->lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("moved to " + aside[0].string()), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(c.lineEnd)) << lines[0];
  }
}

TEST_F(CoreDataStackTest, DamagedPagesInTheQueueCostOnlyTheRowsOnThem) {
  // Enough rows to spread the table over many leaf pages, so damage to some pages leaves most rows
  // readable.
  constexpr int kQueued = 10'000;
  enum class Rows {
    kIdsOnly,
    // Rows 5,000 and 5,001 long enough to fill a page between pages of many rows.
    kTwoLong,
    // Every column as a queued position fills it: about a dozen rows to a page.
    kPositions,
  };
  const struct {
    const char* name;
    Rows rows;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"the page in the middle", Rows::kIdsOnly,
       [](const auto& file) { ASSERT_NE(testing::damageMiddleLeaf(file, "MqttLocationData"), 0); }},
      {"every other page, the last among them", Rows::kPositions,
       [](const auto& file) {
         const auto leaves = testing::leavesOf(file, "MqttLocationData");
         ASSERT_GT(leaves.size(), 500u);
         testing::damagePages(file, testing::everyOtherFromTheLast(leaves));
       }},
      {"two pages around a readable one", Rows::kTwoLong,
       [](const auto& file) {
         const auto pages =
             testing::aroundTheSmallestLeaf(testing::leavesOf(file, "MqttLocationData"));
         ASSERT_EQ(pages.size(), 2u);
         testing::damagePages(file, pages);
       }},
  };
  for (const auto& c : cases) {
    const auto file =
        testing::installFreshSandbox()->root() / "Documents" / CoreDataStack::kStoreFileName;
    {
      CoreDataStack stack;
      auto& context = *stack.managedObjectContext();
      for (int n = 1; n <= kQueued; ++n) {
        auto row = platform::insertNewObject<MqttLocationData>(context);
        row.set_location_id("queued-" + std::to_string(n));
        // Integer division makes n / 2 == 2'500 hold only for n = 5000 and 5001, the two long
        // rows.
        if (c.rows == Rows::kTwoLong && n / 2 == 2'500) {
          row.set_app_context(std::string(1'900, 'c'));
        }
        if (c.rows == Rows::kPositions) testing::fillAsAPosition(row, n);
      }
      stack.saveContext();
    }
    c.damage(file);
    testing::leftByAnEarlierProcess(file);
    // The expected rows come from reading the damaged file one row at a time, apart from the
    // stack, as sorted pairs of key and location_id.
    const auto stillRead =
        testing::rowsReadingOneByOne(file, "MqttLocationData", "location_id", kQueued);
    // The damage must cost some rows but leave more than a third: between 3,334 and 9,999 of the
    // 10,000 must still read.
    ASSERT_LT(stillRead.size(), static_cast<std::size_t>(kQueued)) << c.name;
    ASSERT_GT(stillRead.size(), static_cast<std::size_t>(kQueued / 3)) << c.name;
    const auto console = testing::installCapturingConsole();

    CoreDataStack stack;
    testing::TableRows carried;
    for (const auto& object : all(stack, "MqttLocationData")) {
      // A missing location id becomes an empty string to match the reference pairs.
      carried.emplace_back(object->pk(), MqttLocationData(object).location_id().value_or(""));
    }
    std::sort(carried.begin(), carried.end());
    EXPECT_EQ(carried, stillRead) << c.name;
    const auto lines = console->lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    // The single log line states exactly how many rows were carried.
    EXPECT_TRUE(lines[0].ends_with("the store starts with the " + std::to_string(stillRead.size()) +
                                   " rows that still read"))
        << lines[0];
  }
}

TEST_F(CoreDataStackTest, RelationshipsSurviveAReopen) {
  {
    CoreDataStack stack;
    auto& context = *stack.managedObjectContext();
    auto trip = platform::insertNewObject<MyTrip>(context);
    trip.set_tripId("trip-1");
    auto other = platform::insertNewObject<MyTrip>(context);
    other.set_tripId("trip-2");
    for (const char* id : {"p1", "p2"}) {  // added before the trip was ever saved
      auto point = platform::insertNewObject<MyTripRoute>(context);
      point.set_entityId(id);
      ASSERT_TRUE(trip.addRouteObject(point));
    }
    auto offline = platform::insertNewObject<TripsLocal>(context);
    offline.set_trip_id("local-1");
    stack.saveContext();

    auto point = platform::insertNewObject<MyTripRoute>(context);  // added to a saved trip
    point.set_entityId("p3");
    ASSERT_TRUE(trip.addRouteObject(point));
    auto event = platform::insertNewObject<TripEventsLocal>(context);
    event.set_event_type("tarvolin:trip:created");
    // A route point added to a trip after its first save, and an event added to a saved
    // TripsLocal, must both reach the file too.
    ASSERT_TRUE(offline.addEventsObject(event));
    EXPECT_EQ(trip.route().size(), 3u);  // unsaved members count too
    // A TripsLocal row wrapped as a route point is refused and not added.
    EXPECT_FALSE(trip.addRouteObject(MyTripRoute(offline.object())));
    stack.saveContext();
  }
  CoreDataStack reopened;
  auto& context = *reopened.managedObjectContext();
  // Fetches one MyTrip by tripId and fails the test unless exactly one matches.
  auto byId = [&](const std::string& id) {
    auto trips = context.fetch(FetchRequest("MyTrip", "tripId", id)).objects;
    EXPECT_EQ(trips.size(), 1u);
    return MyTrip(trips.at(0));
  };
  auto trip = byId("trip-1");
  std::set<std::optional<std::string>> ids;
  for (const auto& point : trip.route()) {
    ids.insert(point.entityId());
    ASSERT_TRUE(point.trip());
    // Each point's inverse leads back to the same trip row.
    EXPECT_EQ(point.trip()->object(), trip.object());
  }
  EXPECT_EQ(ids, (std::set<std::optional<std::string>>{"p1", "p2", "p3"}));
  EXPECT_TRUE(byId("trip-2").route().empty());

  auto offline = TripsLocal(context.fetch(TripsLocal::fetchRequest()).objects.at(0));
  auto events = offline.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type(), "tarvolin:trip:created");
  // An event's trip is the TripsLocal it was added to.
  EXPECT_EQ(events[0].trip()->trip_id(), "local-1");

  // A deleted member leaves the set at once.
  context.deleteObject(trip.route().front().object());
  // No save is needed: the route drops from 3 to 2 right after the delete.
  EXPECT_EQ(trip.route().size(), 2u);
}

// Writers on other threads hand their work to the main queue; writers in other processes
// meet this one in the file itself and must wait for each other instead of failing.
TEST_F(CoreDataStackTest, FourThreadsInsertingWhileOneDeletesLoseNoRow) {
  // Four threads and two processes each insert 150 rows, while one thread deletes the 150 seed
  // rows one by one.
  constexpr int kRows = 150;
  constexpr int kProcesses = 2;
  int start[2];
  // The pipe is a start gate: each child blocks reading it until the parent closes the write end,
  // which the read sees as end of file.
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();  // before any thread or connection exists here
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      // Each child gets its own virtual loop and its own stack on the shared file.
      testing::installVirtualLoop();
      CoreDataStack stack;
      auto context = stack.managedObjectContext();
      char byte;
      while (::read(start[0], &byte, 1) > 0) {
      }
      // A child without a coordinator starts with one failure, so its exit code shows it.
      int failures = context->persistentStoreCoordinator() ? 0 : 1;
      for (int i = 0; i < kRows; ++i) {
        auto row = platform::insertNewObject<MqttLocationData>(*context);
        row.set_location_id("process-" + std::to_string(p) + "-" + std::to_string(i));
        // A save that returns an error counts as a failure; each row is saved on its own, to meet
        // the other writers as often as possible.
        if (context->save()) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(start[0]);

  // The seed rows are saved before any thread starts, so the deleter always finds its target.
  CoreDataStack seeder;
  for (int i = 0; i < kRows; ++i) {
    platform::insertNewObject<MqttLocationData>(*seeder.managedObjectContext())
        .set_location_id("seed-" + std::to_string(i));
  }
  seeder.saveContext();

  std::atomic<int> finished{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CoreDataStack stack;  // opened on this thread
      auto context = stack.managedObjectContext();
      for (int i = 0; i < kRows; ++i) {
        // performAndWait hands the block to the main queue and blocks this thread until it has
        // run.
        context->performAndWait([&] {
          auto row = platform::insertNewObject<MqttLocationData>(*context);
          row.set_location_id("thread-" + std::to_string(t) + "-" + std::to_string(i));
          if (context->save()) ++failures;
        });
      }
      ++finished;
    });
  }
  threads.emplace_back([&] {
    CoreDataStack stack;
    auto context = stack.managedObjectContext();
    for (int i = 0; i < kRows; ++i) {
      context->performAndWait([&] {
        auto request = FetchRequest("MqttLocationData", "location_id", "seed-" + std::to_string(i));
        auto result = context->fetch(request);
        // Each seed id must be found exactly once; a miss or a duplicate counts as a failure.
        if (result.error || result.objects.size() != 1) ++failures;
        for (const auto& row : result.objects) context->deleteObject(row);
        if (context->save()) ++failures;
      });
    }
    ++finished;
  });
  ::close(start[1]);  // the other processes start writing now

  // The main thread must keep running the loop, since every performAndWait waits on it; finished
  // reaches 5 once the four inserters and the deleter are done.
  while (finished < 5) {
    loop_->runUntilIdle();
    std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child exits with 1 after any failed save or without a coordinator.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer process failed";
  }
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(console_->lines().empty());

  std::set<std::string> ids;
  for (const auto& row : platform::viewsOf<MqttLocationData>(all(seeder, "MqttLocationData"))) {
    ids.insert(row.location_id().value_or(""));
  }
  // Six writers times 150 rows give 900 ids; because ids is a set, a lost or duplicated id would
  // make the count come out short.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>((4 + kProcesses) * kRows));
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](auto& id) { return id.starts_with("seed"); }),
            0);
}

}  // namespace
}  // namespace tarvolin
