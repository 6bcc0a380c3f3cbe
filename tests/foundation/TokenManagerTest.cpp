/*
 * Tests TokenManager, which keeps each text or flag setting in memory and writes it through to the
 * settings suite, and SaveUtilis, which copies a server reply into those settings and reads the
 * tracking option. The kTexts and kFlags tables pair each suite key with its setter, its in-memory
 * getter and its stored reader, so one loop covers all of them. CountingStore wraps the suite to
 * count writes. RefusingSecureStore makes every secure write fail, which shows the SDK token
 * staying in the suite and each failure being logged. Every test starts from the empty sandbox
 * that FreshSettings installs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/SuiteOnDisk.hpp"
#include "foundation/TokenManager.hpp"
#include "support/CapturingConsole.hpp"

namespace tarvolin {
namespace {

using platform::Value;
using testing::suiteFileText;
using testing::suiteOnDisk;
using TokenManagerTest = testing::FreshSettings;
using SaveUtilisTest = testing::FreshSettings;

// assign is the setter taking optional text, memory returns the in-memory copy, and read returns
// the stored text, or "" when none is stored.
struct TextState {
  const char* key;
  std::function<void(std::optional<std::string>)> assign;
  std::function<std::optional<std::string>()> memory;
  std::function<std::string()> read;
};

// The flag counterpart: read gives false when nothing is stored.
struct FlagState {
  const char* key;
  std::function<void(std::optional<bool>)> assign;
  std::function<std::optional<bool>()> memory;
  std::function<bool()> read;
};

const TextState kTexts[] = {
    {kPublishKey, TokenManager::setPublishKey, TokenManager::publishKey,
     TokenManager::getPublishKey},
    {kUserId, TokenManager::setUserId, TokenManager::userId, TokenManager::getUserId},
    {kAccountId, TokenManager::setAccountId, TokenManager::accountId, TokenManager::getAccountId},
    {kProjectId, TokenManager::setProjectId, TokenManager::projectId, TokenManager::getProjectId},
    {kDeviceToken, TokenManager::setDeviceToken, TokenManager::deviceToken,
     TokenManager::getDeviceToken},
    {kUserAppId, TokenManager::setAppId, TokenManager::appId, TokenManager::getAppId},
    {kSubscribeTripStatus, TokenManager::setSubcribeTripStatusListener,
     TokenManager::SubcribeTripStatusListener, TokenManager::getSubcribeTripStatusListener},
};

const FlagState kFlags[] = {
    {kGeofenceEvents, TokenManager::setGeofenceEvent, TokenManager::geofenceEvent,
     TokenManager::getGeofenceEvents},
    {kLocationEvents, TokenManager::setLocationEvent, TokenManager::locationEvent,
     TokenManager::getLocationEvent},
    {kTripEvents, TokenManager::setTripEvent, TokenManager::tripEvent, TokenManager::getTripEvents},
    {kNearbyEvents, TokenManager::setNearbyEvent, TokenManager::nearbyEvent,
     TokenManager::getNearEvents},
    {kLocationListener, TokenManager::setLocationListener, TokenManager::locationListener,
     TokenManager::getLocationListener},
    {kEventListener, TokenManager::setEventListener, TokenManager::EventListener,
     TokenManager::getEventListener},
    {kLocationTrackingState, TokenManager::setLocationTrackingState,
     TokenManager::locationTrackingState, TokenManager::getLocationTrackingState},
    {kPubSubState, TokenManager::setPubSubState, TokenManager::pubSubState,
     TokenManager::getPubSubState},
    {kOrvaneDeleteUser, TokenManager::setIsUserDelete, TokenManager::isUserDelete,
     TokenManager::getUserDelete},
};

// The two shadow-state flags are the only ones in kFlags whose absent assignment stores true.
bool isShadowFlag(const char* key) {
  return std::string(key) == kLocationTrackingState || std::string(key) == kPubSubState;
}

// On an empty suite, texts read "", flags read false, the SDK token is "" and the tracking option
// is passive.
TEST_F(TokenManagerTest, AnEmptyStoreReadsEmptyAndFalse) {
  for (const auto& s : kTexts) EXPECT_EQ(s.read(), "") << s.key;
  for (const auto& s : kFlags) EXPECT_FALSE(s.read()) << s.key;
  EXPECT_EQ(TokenManager::getSDKToken(), "");
  EXPECT_FALSE(TokenManager::getLocationPublisher());
  EXPECT_EQ(SaveUtilis::getTrackingOptions(), TarvolinTrackingMode::passive);
}

// Each setter updates memory, the stored reader and the file in the same call.
TEST_F(TokenManagerTest, AssignmentsWriteThroughUnderTheirKeys) {
  for (const auto& s : kTexts) {
    s.assign("id-" + std::string(s.key));
    EXPECT_EQ(s.memory(), "id-" + std::string(s.key));
    EXPECT_EQ(s.read(), "id-" + std::string(s.key));
    EXPECT_EQ(suiteOnDisk().at(s.key), Value("id-" + std::string(s.key)));
    // An absent assignment leaves the stored text as it was.
    s.assign(std::nullopt);
    // The in-memory copy becomes empty while the stored text stays, so the reader must go to the
    // suite.
    EXPECT_FALSE(s.memory());
    EXPECT_EQ(s.read(), "id-" + std::string(s.key));
  }
  for (const auto& s : kFlags) {
    for (bool value : {true, false}) {
      // Each flag is written true and then false, so it holds false before the absent assignment.
      s.assign(value);
      EXPECT_EQ(s.memory(), value) << s.key;
      EXPECT_EQ(s.read(), value) << s.key;
      EXPECT_EQ(suiteOnDisk().at(s.key), Value(value)) << s.key;
    }
    // Absent: the shadow flags store true, the others keep false.
    s.assign(std::nullopt);
    EXPECT_EQ(s.read(), isShadowFlag(s.key)) << s.key;
    // For the other flags, the false on disk is the one written just before, since their absent
    // assignment writes nothing.
    EXPECT_EQ(suiteOnDisk().at(s.key), Value(isShadowFlag(s.key))) << s.key;
  }
  // The publisher flag has no value of its own: the coordinator writes it directly.
  SharedUtil::setDefaultBoolean(true, KLocationPublisher);
  EXPECT_TRUE(TokenManager::getLocationPublisher());
}

// Counts the writes that reach the suite, to see that every assignment writes.
class CountingStore final : public platform::DefaultsStore {
 public:
  // Forwards every operation to the inner suite and counts set and remove per key; reads and
  // flushes are not counted.
  class Suite final : public platform::DefaultsSuite {
   public:
    explicit Suite(std::shared_ptr<platform::DefaultsSuite> inner) : inner_(std::move(inner)) {}
    std::optional<Value> value(const std::string& key) const override { return inner_->value(key); }
    bool set(const std::string& key, Value value) override {
      ++writes[key];
      return inner_->set(key, std::move(value));
    }
    bool remove(const std::string& key) override {
      ++writes[key];
      return inner_->remove(key);
    }
    bool flush() override { return inner_->flush(); }
    Value::Dictionary snapshot() const override { return inner_->snapshot(); }
    std::map<std::string, int> writes;

   private:
    std::shared_ptr<platform::DefaultsSuite> inner_;
  };

  explicit CountingStore(std::shared_ptr<platform::DefaultsSuite> inner)
      : suite_(std::make_shared<Suite>(std::move(inner))) {}
  // Returns the same counting suite whatever name is asked for, so every suite TokenManager opens
  // is counted.
  std::shared_ptr<platform::DefaultsSuite> suite(const std::string&) override { return suite_; }
  std::shared_ptr<Suite> suite_;
};

// Setting the same value twice writes twice. An absent assignment of a plain flag or of a text
// writes nothing.
TEST_F(TokenManagerTest, EveryAssignmentWritesEvenWhenUnchanged) {
  auto& env = platform::Environment::current();
  auto original = env.defaults();
  // Wraps the real suite, so values still reach disk while they are counted.
  auto counting = std::make_shared<CountingStore>(original->suite(kUserDefaultsuiteName));
  env.setDefaults(counting);
  TokenManager::setTripEvent(true);
  TokenManager::setTripEvent(true);
  TokenManager::setGeofenceEvent(std::nullopt);
  TokenManager::setUserId(std::nullopt);
  // The counts are copied and the original store restored before any check.
  const auto writes = counting->suite_->writes;
  env.setDefaults(original);
  EXPECT_EQ(writes.at(kTripEvents), 2);
  EXPECT_EQ(writes.count(kGeofenceEvents), 0u);
  EXPECT_EQ(writes.count(kUserId), 0u);
}

// getSDKToken reads the secure item and falls back to a suite copy. It moves that copy into the
// secure store and deletes it from the suite, including the raw file bytes.
TEST_F(TokenManagerTest, TheSdkTokenLivesOnlyInTheSecureItem) {
  // A token left in the suite by an older version is still read...
  SharedUtil::setDefaultString("legacy-token", kSDKToken);
  EXPECT_EQ(TokenManager::getSDKToken(), "legacy-token");
  // ...and moved out of the suite on the way.
  EXPECT_EQ(suiteOnDisk().count(kSDKToken), 0u);
  EXPECT_EQ(suiteFileText().find("legacy-token"), std::string::npos);
  EXPECT_EQ(SharedUtil::getSecureString(kSDKToken), "legacy-token");
  EXPECT_EQ(TokenManager::getSDKToken(), "legacy-token");

  // An assignment replaces the secure item and removes any suite copy.
  SharedUtil::setDefaultString("stale-token", kSDKToken);
  // The stale suite copy written just before must be removed by the assignment.
  TokenManager::setSdkToken("fresh-token");
  EXPECT_EQ(TokenManager::sdkToken(), "fresh-token");
  EXPECT_EQ(TokenManager::getSDKToken(), "fresh-token");
  EXPECT_EQ(suiteOnDisk().count(kSDKToken), 0u);
  // Searching for "token" covers both the stale and the fresh text in the raw bytes.
  EXPECT_EQ(suiteFileText().find("token"), std::string::npos);

  // Absent writes nothing.
  TokenManager::setSdkToken(std::nullopt);
  EXPECT_EQ(TokenManager::getSDKToken(), "fresh-token");
}

// Every set fails, get finds nothing, and remove reports success.
class RefusingSecureStore final : public platform::SecureStore {
 public:
  bool set(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> get(const std::string&) const override { return std::nullopt; }
  bool remove(const std::string&) override { return true; }
};

TEST_F(TokenManagerTest, ATokenTheSecureStoreRefusesLosesNoTokenAndIsReported) {
  auto& env = platform::Environment::current();
  auto original = env.secureStore();
  auto console = testing::installCapturingConsole();
  env.setSecureStore(std::make_shared<RefusingSecureStore>());
  SharedUtil::setDefaultString("legacy-token", kSDKToken);
  EXPECT_EQ(TokenManager::getSDKToken(), "legacy-token");
  // The move fails at the secure write, so the suite copy is kept.
  EXPECT_EQ(suiteOnDisk().count(kSDKToken), 1u);  // not lost
  // A new token the secure store refuses leaves the stored one where it is.
  TokenManager::setSdkToken("fresh-token");
  EXPECT_EQ(suiteOnDisk().at(kSDKToken), Value("legacy-token"));
  EXPECT_EQ(TokenManager::getSDKToken(), "legacy-token");
  env.setSecureStore(original);

  const auto lines = console->lines();
  // Two reads each retry the move and the assignment tries once, which gives three refused writes
  // and three log lines.
  EXPECT_EQ(lines.size(), 3u);  // each refused write, never silent
  for (const auto& line : lines) {
    EXPECT_NE(line.find("could not be saved in the secure store"), std::string::npos) << line;
    EXPECT_EQ(line.find("legacy-token"), std::string::npos) << line;
    EXPECT_EQ(line.find("fresh-token"), std::string::npos) << line;
  }
}

// A writer thread sets the user id and the pub/sub flag 100 times while this thread reads. Each
// read must see "" or a whole "user-N", and after the join both the stored value and the in-memory
// value are the last one written.
TEST_F(TokenManagerTest, ConcurrentAssignmentsAndReadsAreSafe) {
  std::thread writer([] {
    for (int i = 0; i < 100; ++i) {
      TokenManager::setUserId("user-" + std::to_string(i));
      TokenManager::setPubSubState(i % 2 == 0);
    }
  });
  for (int i = 0; i < 100; ++i) {
    const auto id = TokenManager::getUserId();
    // rfind with position 0 is a prefix test.
    EXPECT_TRUE(id.empty() || id.rfind("user-", 0) == 0) << id;
    (void)TokenManager::userId();
    (void)TokenManager::getPubSubState();
  }
  writer.join();
  EXPECT_EQ(TokenManager::getUserId(), "user-99");
  EXPECT_EQ(TokenManager::userId(), "user-99");
}

// saveUserDetails reads reply["data"]. A full dictionary sets every text and flag.
TEST_F(SaveUtilisTest, UserDetailsCopyTheReplysData) {
  const Value::Dictionary full{
      {"user_id", "u-1"},          {"app_id", "app-1"},      {"geofence_events", true},
      {"location_events", true},   {"nearby_events", true},  {"trips_events", true},
      {"location_listener", true}, {"event_listener", true}, {"account_id", "acc-1"},
      {"project_id", "proj-1"},
  };
  SaveUtilis::saveUserDetails({{"code", 200}, {"data", full}});
  EXPECT_EQ(TokenManager::getUserId(), "u-1");
  EXPECT_EQ(TokenManager::getAppId(), "app-1");
  EXPECT_TRUE(TokenManager::getGeofenceEvents());
  EXPECT_TRUE(TokenManager::getLocationEvent());
  EXPECT_TRUE(TokenManager::getNearEvents());
  EXPECT_TRUE(TokenManager::getTripEvents());
  EXPECT_TRUE(TokenManager::getLocationListener());
  EXPECT_TRUE(TokenManager::getEventListener());
  EXPECT_EQ(TokenManager::getAccountId(), "acc-1");
  EXPECT_EQ(TokenManager::getProjectId(), "proj-1");

  // Missing and mistyped values leave what was stored, except the two ids, which become "".
  SaveUtilis::saveUserDetails({{"data", Value::Dictionary{
                                            {"geofence_events", "false"},
                                            {"location_events", 0},
                                            {"trips_events", false},
                                            {"account_id", 7},
                                        }}});
  EXPECT_EQ(TokenManager::getUserId(), "u-1");
  EXPECT_TRUE(TokenManager::getGeofenceEvents());
  EXPECT_TRUE(TokenManager::getLocationEvent());
  // Only a real boolean changes a flag: the text "false" and the integer 0 left the earlier true
  // values in place.
  EXPECT_FALSE(TokenManager::getTripEvents());
  EXPECT_EQ(TokenManager::getAccountId(), "");
  EXPECT_EQ(TokenManager::getProjectId(), "");
  // The empty text is actually written to disk, not removed.
  EXPECT_EQ(suiteOnDisk().at(kAccountId), Value(""));

  // Without a "data" dictionary nothing is stored.
  for (const Value& data : {Value("x"), Value(Value::List{}), Value(1)}) {
    SaveUtilis::saveUserDetails({{"data", data}});
  }
  SaveUtilis::saveUserDetails({});
  EXPECT_EQ(TokenManager::getUserId(), "u-1");
  EXPECT_EQ(suiteOnDisk().at(kAccountId), Value(""));
}

// Stored 0 to 3 map to their modes; anything else, or an absent key, reads as passive.
TEST_F(SaveUtilisTest, TrackingOptionsFallBackToPassive) {
  const struct {
    std::optional<std::int64_t> stored;
    TarvolinTrackingMode mode;
  } cases[] = {
      {std::nullopt, TarvolinTrackingMode::passive},
      {0, TarvolinTrackingMode::passive},
      {1, TarvolinTrackingMode::reactive},
      {2, TarvolinTrackingMode::active},
      {3, TarvolinTrackingMode::custom},
      {4, TarvolinTrackingMode::passive},
      {-1, TarvolinTrackingMode::passive},
      {7, TarvolinTrackingMode::passive},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      SharedUtil::setDefaultInteger(*c.stored, kTrackingOption);
    } else {
      // Removing the key tests the absent case against whatever an earlier iteration stored.
      SharedUtil::removeKey(kTrackingOption);
    }
    // -99 labels the absent case in failure output.
    EXPECT_EQ(SaveUtilis::getTrackingOptions(), c.mode) << c.stored.value_or(-99);
  }
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
  // saveTrackingOptions stores the raw integer, so custom is 3 under "TrackingOption".
  EXPECT_EQ(suiteOnDisk().at("TrackingOption"), Value(3));
}

}  // namespace
}  // namespace tarvolin
