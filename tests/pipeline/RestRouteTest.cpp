/*
 * Drives the HTTP route against recording doubles. sendLocationDataHttp builds one record from the
 * fix, the device double and the time zone, then hands it to the REST double. The reply decides
 * whether HTTPDataStorageManager keeps the record as a queued row. A flush through OrvaneManager
 * sends queued rows in their offline form and deletes only the rows an accepted batch carried.
 * Each test starts from a fresh sandbox and a new shared queue, which TearDown removes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/HTTPDataStorageManager.hpp"
#include "pipeline/HttpLocationData.hpp"
#include "pipeline/HttpOfflineLocationUtils.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "pipeline/PipelineDoubles.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "support/FreshSandbox.hpp"
#include "support/ScopedTimeZone.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;

// The one reply taken as acceptance. The second case below shows the match is exact: the same
// words without the full stop still queue the record.
constexpr char kAccepted[] = "location recorded successfully.";

class RestRouteTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    testing::installFreshSandbox();
    HTTPDataStorageManager::setSharedForTesting(std::make_shared<HTTPDataStorageManager>());
    // These values appear in the expected record: level 0.8 becomes battery_remaining 80, and
    // lowPower becomes bat_saver_mode true.
    device->update([](auto& s) {
      s.monitoring = true;
      s.level = 0.8f;
      s.lowPower = true;
    });
    location->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    location->setLocationServicesEnabled(false);
    loop->advanceBy(std::chrono::seconds(2));
  }
  void TearDown() override { HTTPDataStorageManager::setSharedForTesting(nullptr); }

  static HTTPDataStorageManager& queue() { return HTTPDataStorageManager::shared(); }
  // Completes the newest recorded upload with the given reply, then runs the loop until idle. This
  // way any queuing the reply causes has finished before the test reads the store. It needs at
  // least one upload to exist.
  void answerUpload(const std::string& message) {
    doubles.rest->uploads().back().completion(message);
    loop->runUntilIdle();
  }
  // Reads every queued row on the view context and turns each into the offline parameters a flush
  // would send. The tests can then compare the queue directly with upload records.
  std::vector<json> storedForms() {
    std::vector<json> forms;
    queue().persistentContainer()->viewContext()->performAndWait([&] {
      for (const auto& row : queue().fetchDeviceData()) {
        forms.emplace_back(HttpOfflineLocationUtils::offlineLocationParameter(row));
      }
    });
    return forms;
  }

  testing::PipelineDoubles doubles;
  // Gives the "+0530" timezone_offset expected in every record.
  testing::ScopedTimeZone zone{"IST-5:30"};
  // Its coordinate, altitude and accuracy reach the record unchanged. The record's speed comes
  // from the speed argument of each send instead.
  const LocationPtr fix = std::make_shared<const Location>(
      LocationCoordinate2D{52.52, 13.405}, 34.5, 5.0, 3.0, 90.0, 1.2,
      Location::Timestamp(std::chrono::seconds(1'748'736'000)));
};

// Only the exact acceptance text leaves the queue empty. The empty reply, sent as manual, is
// stored with app_stat "M"; the others are stored with the default "F".
TEST_F(RestRouteTest, APositionIsUploadedAndQueuedOnlyWhenNotAccepted) {
  const struct Case {
    const char* name;
    std::string reply;
    bool manual;
    bool queued;
    const char* appStat = "F";
  } cases[] = {
      {"accepted", kAccepted, false, false},
      {"without the full stop", "location recorded successfully", false, true},
      {"empty reply", "", true, true, "M"},
      {"transport failure", "Network error", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so the size check counts only this case's row.
    queue().deleteAllRecords();
    // Taken before the send, because the uploaded record carries the time it was built.
    const auto builtAt = iso8601(loop->now());
    LocationDataManager::sharedInstance().sendLocationDataHttp(fix, "S", c.manual, 7);
    ASSERT_FALSE(doubles.rest->uploads().empty());
    const auto upload = doubles.rest->uploads().back();
    ASSERT_EQ(upload.records.size(), 1u);
    const json live = {{"longitude", 13.405},
                       {"latitude", 52.52},
                       {"accuracy", 5.0},
                       {"altitude", 34.5},
                       {"speed", 7},
                       {"activity", "S"},
                       {"battery_remaining", 80},
                       {"gps_stat", true},
                       {"location_permission", false},
                       {"motion_stat", false},
                       {"net_stat", true},
                       {"timezone_offset", "+0530"},
                       {"user_id", ""},
                       {"bat_saver_mode", true},
                       {"recorded_at", builtAt}};
    EXPECT_EQ(json(upload.records[0]), live);
    // The live upload keeps an integer speed, while the stored form checked below holds 7.0 as a
    // float.
    EXPECT_TRUE(json(upload.records[0])["speed"].is_number_integer());

    loop->advanceBy(std::chrono::seconds(1));  // the reply comes later
    // With the clock one second on, repliedAt differs from builtAt. This shows the queued row
    // takes the time of the rejection, not of the build.
    const auto repliedAt = iso8601(loop->now());
    answerUpload(c.reply);
    const auto forms = storedForms();
    ASSERT_EQ(forms.size(), c.queued ? 1u : 0u);
    if (!c.queued) continue;
    // The stored form: the same values from the row, the speed as a float, the state letter,
    // and the time the rejection arrived.
    json queued = live;
    queued["speed"] = 7.0;
    queued["app_stat"] = c.appStat;
    queued["recorded_at"] = repliedAt;
    EXPECT_EQ(forms[0], queued);
    EXPECT_TRUE(forms[0]["speed"].is_number_float());
  }
}

// Speeds 1, 2 and 3 mark the saved rows. A refused batch keeps all three unchanged. An accepted
// batch deletes those three and keeps the row with speed 4 that was saved while the batch was out.
TEST_F(RestRouteTest, AFlushRemovesExactlyTheRowsOfAnAcceptedBatch) {
  doubles.link->connected = true;
  auto& coordinator = OrvaneManager::sharedInstance();
  coordinator.sendLocalDataToServer();  // nothing queued: no request
  loop->runUntilIdle();
  EXPECT_TRUE(doubles.rest->uploads().empty());

  for (int speed : {1, 2, 3}) queue().saveLocationData(*fix, "M", false, speed);
  // Both batches below must carry exactly these forms, row for row.
  const auto before = storedForms();
  LocationGpsData::sharedInstance().gpsChange(false);

  // Refused: every row stays and goes again, unchanged, with the next flush.
  coordinator.sendLocalDataToServer();
  EXPECT_EQ(doubles.link->messages().size(), 1u);  // the parked status goes first
  loop->runUntilIdle();
  ASSERT_EQ(doubles.rest->uploads().size(), 1u);
  EXPECT_EQ(json(doubles.rest->uploads()[0].records), json(before));
  answerUpload("Server error");
  EXPECT_EQ(storedForms(), before);

  // Accepted while a fourth row was queued: only the three it carried go.
  coordinator.sendLocalDataToServer();
  loop->runUntilIdle();
  ASSERT_EQ(doubles.rest->uploads().size(), 2u);
  EXPECT_EQ(json(doubles.rest->uploads()[1].records), json(before));
  // Saved after the batch left but before its reply, so it is not among the rows the acceptance
  // deletes. Speed 4 identifies it.
  queue().saveLocationData(*fix, "S", true, 4);
  answerUpload(kAccepted);
  const auto left = storedForms();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["speed"], 4.0);
}

TEST_F(RestRouteTest, TheQueueLivesInTheStoreFileTheLogoutWipeEmpties) {
  queue().saveLocationData(*fix, "M", false, 1);
  // A separate CoreDataStack clearing its store also empties what the shared queue fetches, so
  // both use the file named kStoreFileName.
  EXPECT_EQ(queue().persistentContainer()->storeFile().filename(), CoreDataStack::kStoreFileName);
  CoreDataStack().clearCoreDataStore();
  EXPECT_TRUE(queue().fetchDeviceData().empty());
}

TEST_F(RestRouteTest, AQueueWhoseStoreCouldNotBeLoadedTriesItAgainAtMostOnceAMinute) {
  // Something in the store file's place keeps the first load from adding the store (as a full
  // disk, or another host that has a damaged file open, would); once it is gone, a save at least
  // a minute after the last try adds it, and every row that waited in the queue is stored.
  const auto blocker =
      platform::Environment::current().sandbox()->documents() / CoreDataStack::kStoreFileName;
  // A new CoreDataStack context reads what reached the store, not rows the queue still holds.
  const auto stored = [] {
    return CoreDataStack().managedObjectContext()->fetch(HttpLocationData::fetchRequest()).objects;
  };
  std::filesystem::create_directories(blocker);
  queue().saveLocationData(*fix, "M", false, 1);
  std::filesystem::remove(blocker);
  // One second short of the retry interval, so the next save must not try again. One more second
  // reaches the interval exactly, and the third save stores all three rows.
  loop->advanceBy(CoreDataStack::kStoreRetryInterval - std::chrono::seconds(1));
  queue().saveLocationData(*fix, "M", false, 2);
  EXPECT_EQ(stored().size(), 0u);  // not tried again within the minute
  loop->advanceBy(std::chrono::seconds(1));
  queue().saveLocationData(*fix, "M", false, 3);
  EXPECT_EQ(stored().size(), 3u);
}

}  // namespace
}  // namespace tarvolin
