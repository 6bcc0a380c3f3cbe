/*
 * Checks AppUtilis::resetDefaults, the logout wipe. It removes every setting except the publish
 * key and device token, and it clears the secure items, leftover temporary copies of them and the
 * rows of the local store, all checked on disk afterwards. When the local store cannot be emptied
 * it returns false, and wipeDefaults names what remains, the same text as the console report. The
 * last test puts a suite that holds removals in memory in front of the disk, to show the wipe
 * reaches the disk before it returns.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "foundation/AppUtilisReset.hpp"
#include "foundation/LoggerManager.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/SuiteOnDisk.hpp"
#include "foundation/TokenManager.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/MqttLocationData.hpp"
#include "support/CapturingConsole.hpp"
#include "support/EndedProcess.hpp"
#include "support/VirtualLoop.hpp"
#include "trips/MyTrip.hpp"

namespace tarvolin {
namespace {

using platform::Value;
using testing::suiteOnDisk;
using ResetDefaults = testing::FreshSettings;

// Every kind of state the library keeps is written first: tokens, a secure passphrase, user
// details, pub/sub and tracking flags, a log line, a date, an array and a dictionary.
TEST_F(ResetDefaults, LeavesOnlyThePublishKeyAndDeviceTokenOnDisk) {
  testing::installVirtualLoop();
  TokenManager::setPublishKey("pk_live");
  TokenManager::setDeviceToken("0a0b");
  TokenManager::setSdkToken("sdk-token");
  SharedUtil::setSecureString("phrase", kAWSPassphrase);
  SaveUtilis::saveUserDetails(
      {{"data",
        Value::Dictionary{{"user_id", "u-1"}, {"account_id", "a-1"}, {"event_listener", true}}}});
  TokenManager::setPubSubState(true);
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  LoggerManager::sharedInstance().writeLocationToFile("before logout");
  SharedUtil::setDefaultDate(platform::Date{}, KLocationCountStartedDate);
  SharedUtil::setDefaultArray({"other-user"}, "saveUserSubscribe");
  SharedUtil::setDefaultDictionary({{"k", 1}}, kLocationPublishMeta_data);
  SharedUtil::setDefaultString("ignored case", "orvanepublishkey");  // not a kept key
  // The last position and speed window, written twice so that both of their slots hold one.
  constexpr double kLatitude = 52.123456789;
  for (double speed : {12.5, 13.5}) {
    SharedUtil::setDefaults({{kOrvaneLatitude, Value(kLatitude)},
                             {kOrvaneLongitude, Value(13.4)},
                             {kOrvaneTimeStamp, Value(platform::Date{})},
                             {kOrvaneSpeed, Value(Value::List{speed})}});
  }
  // The raw bytes of the double as it sits in memory. Finding them in the suite file shows the
  // position is stored there, so their absence after the wipe shows no slot kept a copy.
  const std::string latitudeBytes(reinterpret_cast<const char*>(&kLatitude), sizeof kLatitude);
  ASSERT_NE(testing::suiteFileText().find(latitudeBytes), std::string::npos);
  ASSERT_GT(suiteOnDisk().size(), 10u);
  // A copy of the token that a write cut short by a kill left beside the item.
  const auto keychain = platform::Environment::current().sandbox()->library() / "Keychain";
  const auto leftover =
      keychain / ("OrvaneSDKToken.tmp." + std::to_string(testing::endedProcessId()) + ".0");
  ASSERT_TRUE(platform::writeFileAtomically(leftover, "sdk-token"));
  {
    CoreDataStack stack;
    auto& context = *stack.managedObjectContext();
    platform::insertNewObject<MqttLocationData>(context).set_location_id("queued");
    platform::insertNewObject<MyTrip>(context).set_tripId("trip-1");
    stack.saveContext();
  }

  EXPECT_TRUE(AppUtilis::resetDefaults());

  // What a fresh process finds: exactly the two kept keys, with their values.
  EXPECT_EQ(suiteOnDisk(),
            (Value::Dictionary{{kPublishKey, Value("pk_live")}, {kDeviceToken, Value("0a0b")}}));
  EXPECT_EQ(SharedUtil::getSecureString(kSDKToken), "");
  EXPECT_EQ(SharedUtil::getSecureString(kAWSPassphrase), "");
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_EQ(TokenManager::getSDKToken(), "");
  EXPECT_EQ(TokenManager::getUserId(), "");
  EXPECT_FALSE(TokenManager::getEventListener());
  EXPECT_FALSE(TokenManager::getPubSubState());
  EXPECT_EQ(SaveUtilis::getTrackingOptions(), TarvolinTrackingMode::passive);
  EXPECT_EQ(TokenManager::getPublishKey(), "pk_live");
  EXPECT_EQ(TokenManager::getDeviceToken(), "0a0b");
  CoreDataStack stack;
  for (const char* entity : {"MqttLocationData", "MyTrip"}) {
    const auto rows = stack.managedObjectContext()->fetch(platform::FetchRequest(entity));
    EXPECT_EQ(rows.error, std::nullopt) << entity;
    EXPECT_TRUE(rows.objects.empty()) << entity;
  }
  // No copy of what was removed is left in the suite's files.
  EXPECT_EQ(testing::suiteFileText().find("before logout"), std::string::npos);
  EXPECT_EQ(testing::suiteFileText().find(latitudeBytes), std::string::npos);
  // Removed keys read back as the getters' empty values: 0.0 for the latitude and no list for the
  // speed window.
  EXPECT_EQ(SharedUtil::getDefaultDouble(kOrvaneLatitude), 0.0);
  EXPECT_TRUE(SharedUtil::userDefaultValue()->list(kOrvaneSpeed) == std::nullopt);
  // Memory keeps what it held; nothing reads it back.
  EXPECT_EQ(TokenManager::userId(), "u-1");

  // Logging is off again; the log file keeps its lines.
  LoggerManager::sharedInstance().writeLocationToFile("after logout");
  // The after-logout write is dropped because logging reads as off once its setting is gone. The
  // wipe leaves the log file itself, so the earlier line stays.
  const auto log =
      platform::readFile(platform::Environment::current().sandbox()->caches() / "Orvane.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("before logout"), std::string::npos);
  EXPECT_EQ(log->find("after logout"), std::string::npos);
}

// With nothing to remove, the wipe succeeds and leaves the kept keys as they are; a second run on
// the same suite succeeds as well.
TEST_F(ResetDefaults, ASuiteWithOnlyTheKeptKeysStaysAsItIs) {
  SharedUtil::setDefaultString("pk", kPublishKey);
  SharedUtil::setDefaultString("dt", kDeviceToken);
  EXPECT_TRUE(AppUtilis::resetDefaults());
  EXPECT_EQ(suiteOnDisk(),
            (Value::Dictionary{{kPublishKey, Value("pk")}, {kDeviceToken, Value("dt")}}));
  EXPECT_TRUE(AppUtilis::resetDefaults());  // an empty wipe is fine too
}

TEST_F(ResetDefaults, ReportsFailureWhileTheLocalStoreStillHoldsRows) {
  auto console = testing::installCapturingConsole();
  SharedUtil::setDefaultString("u-1", kUserId);
  // A store file the wipe cannot empty: one this version will not open.
  const auto store =
      platform::Environment::current().sandbox()->documents() / CoreDataStack::kStoreFileName;
  // The test's own connection stays open through the wipe and is used afterwards to count the rows
  // that are left.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE MqttLocationData (pk INTEGER PRIMARY KEY, location_id);"
                         "INSERT INTO MqttLocationData (location_id) VALUES ('queued');"
                         "PRAGMA user_version = 99;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  EXPECT_FALSE(AppUtilis::resetDefaults());
  // What remains is named, and only that.
  const auto remains = AppUtilis::wipeDefaults();
  EXPECT_TRUE(remains.localStore);
  EXPECT_FALSE(remains.settings || remains.secureItems);
  EXPECT_EQ(remains.text(), "the local store");

  const auto lines = console->lines();
  ASSERT_FALSE(lines.empty());
  // The last console line is the failure report, and it names the remains with the same text.
  EXPECT_EQ(lines.back(), "Logout wipe incomplete: the local store could not be emptied");
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM MqttLocationData", -1, &count, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 1);  // the rows the failure report is about
  sqlite3_finalize(count);
  sqlite3_close(db);
  // The rest of the wipe still happened.
  EXPECT_EQ(TokenManager::getUserId(), "");
}

// A suite that, like the phone's, keeps removals in memory until it is flushed.
class DeferringStore final : public platform::DefaultsStore {
 public:
  // Removals go into pending_ and are hidden at once from value and snapshot, but reach the disk
  // suite only in flush; sets go straight to disk.
  class Suite final : public platform::DefaultsSuite {
   public:
    explicit Suite(std::shared_ptr<platform::DefaultsSuite> disk) : disk_(std::move(disk)) {}
    std::optional<Value> value(const std::string& key) const override {
      return pending_.count(key) ? std::nullopt : disk_->value(key);
    }
    bool set(const std::string& key, Value value) override {
      // A set after a remove cancels the pending removal; otherwise the new value would stay
      // hidden and be deleted at the next flush.
      pending_.erase(key);
      return disk_->set(key, std::move(value));
    }
    bool remove(const std::string& key) override {
      pending_.insert(key);
      return true;
    }
    bool flush() override {
      // Disk removals happen here only, before the disk's own flush, so a caller that never
      // flushes leaves every removed key on disk.
      for (const auto& key : pending_) disk_->remove(key);
      pending_.clear();
      return disk_->flush();
    }
    Value::Dictionary snapshot() const override {
      auto all = disk_->snapshot();
      for (const auto& key : pending_) all.erase(key);
      return all;
    }

   private:
    std::shared_ptr<platform::DefaultsSuite> disk_;
    std::set<std::string> pending_;
  };

  explicit DeferringStore(std::shared_ptr<platform::DefaultsSuite> disk)
      : suite_(std::make_shared<Suite>(std::move(disk))) {}
  // Every suite name gets the same wrapped suite, whatever name the library asks for.
  std::shared_ptr<platform::DefaultsSuite> suite(const std::string&) override { return suite_; }

 private:
  std::shared_ptr<Suite> suite_;
};

TEST_F(ResetDefaults, IsOnDiskBeforeItReturnsEvenWhenTheSuiteDefersWrites) {
  auto& env = platform::Environment::current();
  auto original = env.defaults();
  // Only the library's settings suite, taken from the original store, is wrapped.
  env.setDefaults(std::make_shared<DeferringStore>(original->suite(kUserDefaultsuiteName)));
  SharedUtil::setDefaultString("pk", kPublishKey);
  SharedUtil::setDefaultString("u-1", kUserId);
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  EXPECT_TRUE(AppUtilis::resetDefaults());
  // The original store is put back before the check so that suiteOnDisk reads the disk directly.
  // The user id and tracking flag can be gone from it only if the wipe called flush.
  env.setDefaults(original);
  EXPECT_EQ(suiteOnDisk(), (Value::Dictionary{{kPublishKey, Value("pk")}}));
}

}  // namespace
}  // namespace tarvolin
