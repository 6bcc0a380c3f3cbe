/*
 * Checks the settings layer that SharedUtil exposes: typed writers and readers over one key-value
 * suite, the default each reader gives for absent or mistyped values, key removal, secure items
 * kept apart from the suite, and a store swapped through the environment. Each test runs under
 * FreshSettings, so the suite starts empty in a new sandbox. suiteOnDisk reads the file through a
 * connection of its own, which proves a value persisted and is not just held in memory. Tests that
 * read dates install a virtual loop, so an absent date reads as a moment the test knows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/SuiteOnDisk.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin {
namespace {

using platform::Date;
using platform::Value;
using testing::suiteFileText;
using testing::suiteOnDisk;

using SettingsStore = testing::FreshSettings;

// A fixed instant used as the sample date, so a written date and the date read back can be
// compared exactly.
const Date kSomeDate = Date(std::chrono::milliseconds(1'614'834'367'089));

// Selects which typed writer and reader pair applies to a key; Handle marks keys with no typed
// reader, which are read and written through the suite handle as whole optional Values.
enum class Kind { Text, Integer, Double, Date, Flag, TextList, Dictionary, Handle };

struct Key {
  const char* constant;  // nullptr for keys used without a constant
  // The literal stored text; it is compared against the constant, so a constant whose spelling
  // changes fails here instead of silently losing data stored under the old key.
  const char* text;
  Kind kind;
};

// Every key of the settings format, its exact text and the kind stored under it.
const Key kKeys[] = {
    {kPublishKey, "OrvanePublishKey", Kind::Text},
    {kDeviceToken, "OrvaneDeviceToken", Kind::Text},
    {kUserId, "TarvolinUserId", Kind::Text},
    {kUserAppId, "TarvolinUserAppId", Kind::Text},
    {kAccountId, "TarvolinAccountId", Kind::Text},
    {kProjectId, "TarvolinProjectId", Kind::Text},
    {kGeofenceEvents, "OrvaneGeofenceEvents", Kind::Flag},
    {kOrvaneDeleteUser, "OrvaneDeleteUser", Kind::Flag},
    {kTripEvents, "OrvaneTripEvents", Kind::Flag},
    {kNearbyEvents, "OrvaneNearbyEvents", Kind::Flag},
    {kLocationEvents, "OrvaneLocationEvents", Kind::Flag},
    {kEventListener, "OrvaneEventListener", Kind::Flag},
    {kLocationListener, "OrvaneLocationListener", Kind::Flag},
    {kSubscribeTripStatus, "OrvaneSubscribeTripStatus", Kind::Text},
    {kLocationTrackingState, "shadow_state_location_tracking", Kind::Flag},
    {kPubSubState, "shadow_state_pub_sub", Kind::Flag},
    {KLocationPublisher, "LocationPublisher", Kind::Flag},
    {KcurrentAppState, "CurrentAppState", Kind::Text},
    {kOrvaneSpeed, "OrvaneSpeed", Kind::Handle},
    {kLocationListenerSubscribe, "OrvaneLocationEventsSubscribe", Kind::Flag},
    {kEventListenerSubscribe, "OrvaneListenerSubscribe", Kind::Flag},
    {kLocationUserSubscribe, "OrvaneLocationUserSubscribe", Kind::Flag},
    {kCurrentMotion, "current_motion", Kind::Text},
    {kIsLocationTracking, "isLocationTracking", Kind::Flag},
    {kTripLocationTracking, "TripLocationTracking", Kind::Flag},
    {kOrvaneLatitude, "OrvaneLatitude", Kind::Double},
    {kOrvaneLongitude, "OrvaneLongitude", Kind::Double},
    {kOrvaneTimeStamp, "OrvaneTimeStamp", Kind::Date},
    {kOrvaneHorizontalAccuracy, "OrvaneHorizontalAccuracy", Kind::Double},
    {kSetDeviceToken, "SetDeviceToken", Kind::Flag},
    {kVisitDate, "VisitDate", Kind::Text},
    {kAccuracyFilter, "AccuracyFilterOn", Kind::Flag},
    {kCustomAccuracyFilter, "customAccuracyFilter", Kind::Handle},
    {kLoggingEnabled, "isLoggingEnabled", Kind::Flag},
    {kTrackingOption, "TrackingOption", Kind::Integer},
    {kGPSStatus, "GPSData", Kind::Dictionary},
    {klocationPermissionStatus, "locationPermissionStatus", Kind::Integer},
    {KUserBaseUrl, "UserBaseUrl", Kind::Text},
    {kAWSIotidentitypath, "awsidentitypath", Kind::Text},
    {kAWSIOTEndPoint, "awsIotEndPoint", Kind::Text},
    {kAWSRegionType, "awsRegionType", Kind::Integer},
    {kUserAppState, "UserAppState", Kind::Integer},
    {kOfflineTracking, "offlinetrackingenabled", Kind::Flag},
    {KLocationCountSDK, "locationCountSDK", Kind::Integer},
    {KLocationCountStartedDate, "LocationCountStartedDate", Kind::Date},
    {KLocationCountSDKTemp, "locationCountSDKTemp", Kind::Integer},
    {KLocationCountStartedDateTemp, "LocationCountStartedDateTemp", Kind::Date},
    {kLocationCountUpdating, "locationCountUpdating", Kind::Flag},
    {kCurrentLocationTimer, "currentLocationTimer", Kind::Date},
    {kLocationTrackingUpdatedByShadow, "shadow_state_location_tracking_changed", Kind::Flag},
    {kPubSubStateUpdatedByShadow, "shadow_state_pub_sub_changed", Kind::Flag},
    {kLocationPublishSave, "LocationPublishSave", Kind::Flag},
    {kLocationPublishOnly, "LocationPublishOnly", Kind::Flag},
    {kLocationPublishMeta_data, "LocationPublishMeta_data", Kind::Dictionary},
    {nullptr, "saveUserSubscribe", Kind::TextList},
    {nullptr, "savelocationServerLogs", Kind::Handle},
    {nullptr, "customaccuracy", Kind::Integer},
    {nullptr, "customactivityType", Kind::Integer},
    {nullptr, "customoptionset", Kind::Handle},
    {nullptr, "customuseDynamicGeofencRadius", Kind::Handle},
};

// A value of the key's kind, written through the typed operation; returns what was written.
Value writeSample(const std::string& key, Kind kind) {
  // Each case calls the typed setter (value first, then key) and returns the Value the suite
  // should now hold. For example, the Text key "UserBaseUrl" stores "v:UserBaseUrl", which gives
  // every text key a distinct value.
  switch (kind) {
    case Kind::Text:
      SharedUtil::setDefaultString("v:" + key, key);
      return Value("v:" + key);
    case Kind::Integer:
      SharedUtil::setDefaultInteger(42, key);
      return Value(42);
    case Kind::Double:
      SharedUtil::setDefaultDouble(12.5, key);
      return Value(12.5);
    case Kind::Date:
      SharedUtil::setDefaultDate(kSomeDate, key);
      return Value(kSomeDate);
    case Kind::Flag:
      SharedUtil::setDefaultBoolean(true, key);
      return Value(true);
    case Kind::TextList:
      SharedUtil::setDefaultArray({"a", "b"}, key);
      return Value(Value::List{"a", "b"});
    case Kind::Dictionary:
      SharedUtil::setDefaultDictionary({{"k", Value(1)}}, key);
      return Value(Value::Dictionary{{"k", Value(1)}});
    case Kind::Handle:
      // Handle keys have no typed setter, so a list of doubles goes straight through the suite
      // handle.
      SharedUtil::userDefaultValue()->set(key, Value(Value::List{1.5, 2.5}));
      return Value(Value::List{1.5, 2.5});
  }
  // Reached only for a value outside the enumerators; it gives a default Value.
  return {};
}

// Whether the typed reader of the kind gives the written value back (or, with `expected`
// absent, the reader's default).
void expectRead(const std::string& key, Kind kind, const std::optional<Value>& expected, Date now) {
  // With expected absent, each reader's default is checked: "" for text, 0, 0.0, the loop's now
  // for dates, false, an empty list, an empty dictionary, and nullopt for handle keys.
  switch (kind) {
    case Kind::Text:
      EXPECT_EQ(SharedUtil::getDefaultString(key), expected ? *expected->text() : "") << key;
      break;
    case Kind::Integer:
      EXPECT_EQ(SharedUtil::getDefaultInteger(key), expected ? *expected->integer() : 0) << key;
      break;
    case Kind::Double:
      EXPECT_EQ(SharedUtil::getDefaultDouble(key), expected ? *expected->real() : 0.0) << key;
      break;
    case Kind::Date:
      // An absent date reads as the current moment, so `now` must come from the installed virtual
      // loop for the comparison to be exact.
      EXPECT_EQ(SharedUtil::getDefaultDate(key), expected ? *expected->date() : now) << key;
      break;
    case Kind::Flag:
      EXPECT_EQ(SharedUtil::getDefaultBoolean(key), expected ? *expected->flag() : false) << key;
      break;
    case Kind::TextList:
      // getDefaultArray returns std::vector<std::string>, so the expected list is spelled out as
      // the same two texts writeSample stores.
      EXPECT_EQ(SharedUtil::getDefaultArray(key),
                (expected ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{}))
          << key;
      break;
    case Kind::Dictionary:
      EXPECT_EQ(SharedUtil::getDefaultDictionary(key),
                expected ? *expected->dictionary() : Value::Dictionary{})
          << key;
      break;
    case Kind::Handle:
      // Handle keys compare the raw optional, so absent means nullopt rather than a typed default.
      EXPECT_EQ(SharedUtil::userDefaultValue()->value(key), expected) << key;
      break;
  }
}

// A value of another kind than the key's.
Value otherKind(Kind kind) {
  // Supplies a value the key's reader must reject. Text keys get an integer, and most other kinds
  // get the text "5", so a numeric string must not be read as a number, a flag or a date.
  switch (kind) {
    case Kind::Text:
      return Value(5);
    case Kind::Dictionary:
      return Value(false);  // the reset publish options leave a flag under the meta-data key
    default:
      return Value("5");
  }
}

// Makes three passes over kKeys. First, every unwritten key reads as its default. Next, each write
// reads back and is found on disk under its exact text with the same Value. Last, overwriting a
// key with another kind makes its typed reader fall back to the default.
TEST_F(SettingsStore, EveryKeyIsStoredUnderItsExactTextWithItsKind) {
  auto loop = testing::installVirtualLoop();
  const Date now = loop->now();
  for (const auto& key : kKeys) {
    if (key.constant) {
      // Only keys with a constant are checked here; the others are used by their text alone.
      EXPECT_STREQ(key.constant, key.text);
    }
    expectRead(key.text, key.kind, std::nullopt, now);  // never written
  }
  for (const auto& key : kKeys) {
    const Value written = writeSample(key.text, key.kind);
    expectRead(key.text, key.kind, written, now);
    // A fresh process finds it under the exact text with the same kind.
    const auto disk = suiteOnDisk();
    const auto found = disk.find(key.text);
    ASSERT_NE(found, disk.end()) << key.text;
    EXPECT_EQ(found->second, written) << key.text;
  }
  // Exactly one entry per key, so no typed writer stores extra keys; this also needs every text in
  // kKeys to be distinct.
  EXPECT_EQ(suiteOnDisk().size(), std::size(kKeys));
  for (const auto& key : kKeys) {
    // Handle keys have no typed reader, so there is no kind rule to check for them.
    if (key.kind == Kind::Handle) continue;
    SharedUtil::userDefaultValue()->set(key.text, otherKind(key.kind));
    expectRead(key.text, key.kind, std::nullopt, now);
  }
}

// kLocationPublishFieldKeys must list the fields in this order, each as "LocationPublish" plus the
// field name, and each must store a flag. After that, the fixed constants are pinned to their
// exact texts.
TEST_F(SettingsStore, PublishFieldFlagsAndFixedValues) {
  const char* fields[] = {
      "user_id",
      "app_id",
      "recorded_at",
      "tz_offset",
      "geofence_events",
      "trips_events",
      "location_events",
      "nearby_events",
      "location_listener",
      "event_listener",
      "app_context",
      "network_status",
      "gps_status",
      "location_permission",
      "battery_status",
      "airplane_mode",
      "battery_saver",
      "battery_remaining",
      "device_model",
      "device_manufacturer",
      "os_version",
      "tracking_mode",
      "altitude",
      "speed",
      "vertical_accuracy",
      "horizontal_accuracy",
      "course",
      "activity",
  };
  // ASSERT stops the test on a length mismatch, so the indexed loop never reads past either array.
  ASSERT_EQ(std::size(fields), kLocationPublishFieldKeys.size());
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    EXPECT_EQ(std::string(kLocationPublishFieldKeys[i]),
              std::string("LocationPublish") + fields[i]);
    SharedUtil::setDefaultBoolean(true, kLocationPublishFieldKeys[i]);
    EXPECT_TRUE(SharedUtil::getDefaultBoolean(kLocationPublishFieldKeys[i]));
  }
  EXPECT_STREQ(kLocationPublishuser_id, "LocationPublishuser_id");
  EXPECT_STREQ(kLocationPublishairplane_mode, "LocationPublishairplane_mode");
  // 28 entries is one flag per field, which also proves the field keys are distinct.
  EXPECT_EQ(suiteOnDisk().size(), 28u);

  // Pins the type to a const 64-bit integer, so a type change fails the build instead of a
  // comparison.
  static_assert(std::is_same_v<decltype(KGeofenceRegionRadius), const std::int64_t>);
  EXPECT_EQ(KGeofenceRegionRadius, 100);
  const std::pair<const char*, const char*> fixed[] = {
      {kSDKVersion, "3.1.6"},
      {KGeofenceRegionIdentifier, "OrvaneSDKGeofence"},
      {kStationary, "S"},
      {kMoving, "M"},
      {kManual, "manual"},
      {kLocationUpdateSucess, "location recorded successfully."},
      {kLocationCount, "location count recorded successfully."},
      {KLocationUpdateType, "location_tracker"},
      {kUserDefaultsuiteName, "dodudovovode"},
      {kAppStateBackground, "B"},
      {kAppStateForeground, "F"},
      {kAppStateTerminates, "T"},
      {kSDKToken, "OrvaneSDKToken"},
      {kAWSPassphrase, "awsPassPhrase"},
  };
  // STREQ compares contents, not pointers.
  for (const auto& [constant, text] : fixed) EXPECT_STREQ(constant, text);
}

// Stores one value per case under the same key and checks every reader against it. Integer 7 reads
// as 7.0 and true. Doubles truncate toward zero: 2.9 gives 2 and -2.9 gives -2. 1e19 is outside
// the int64 range, so it reads as integer 0 but as double 1e19 and as true. The text "7" is never
// converted. true reads as 1 and 1.0. A list holding a non-text element reads as an empty list.
TEST_F(SettingsStore, ReadersApplyTheKindRules) {
  auto loop = testing::installVirtualLoop();
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Value stored;
    std::string text;
    std::int64_t integer;
    double real;
    bool flag;
    std::vector<std::string> list;
    Value::Dictionary dictionary;
  } cases[] = {
      {"text", Value("abc"), "abc", 0, 0.0, false, {}, {}},
      {"empty text", Value(""), "", 0, 0.0, false, {}, {}},
      {"numeric text", Value("7"), "7", 0, 0.0, false, {}, {}},
      {"integer", Value(7), "", 7, 7.0, true, {}, {}},
      {"zero", Value(0), "", 0, 0.0, false, {}, {}},
      {"double", Value(2.9), "", 2, 2.9, true, {}, {}},
      {"negative double", Value(-2.9), "", -2, -2.9, true, {}, {}},
      {"huge double", Value(1e19), "", 0, 1e19, true, {}, {}},
      {"zero double", Value(0.0), "", 0, 0.0, false, {}, {}},
      {"true", Value(true), "", 1, 1.0, true, {}, {}},
      {"false", Value(false), "", 0, 0.0, false, {}, {}},
      {"texts", Value(Value::List{"a", "b"}), "", 0, 0.0, false, {"a", "b"}, {}},
      {"mixed list", Value(Value::List{"a", 1}), "", 0, 0.0, false, {}, {}},
      {"dictionary", Value(Value::Dictionary{{"k", "v"}}), "", 0, 0.0, false, {}, {{"k", "v"}}},
      {"date", Value(kSomeDate), "", 0, 0.0, false, {}, {}},
  };
  // One handle is reused; each case overwrites "key", so no earlier case can leak into a later
  // one.
  auto suite = SharedUtil::userDefaultValue();
  for (const auto& c : cases) {
    suite->set("key", c.stored);
    EXPECT_EQ(SharedUtil::getDefaultString("key"), c.text) << c.name;
    EXPECT_EQ(SharedUtil::getDefaultInteger("key"), c.integer) << c.name;
    // The handle's integer read follows the typed one.
    EXPECT_EQ(suite->integer("key").value_or(0), c.integer) << c.name;
    EXPECT_EQ(SharedUtil::getDefaultDouble("key"), c.real) << c.name;
    EXPECT_EQ(SharedUtil::getDefaultBoolean("key"), c.flag) << c.name;
    EXPECT_EQ(SharedUtil::getDefaultArray("key"), c.list) << c.name;
    EXPECT_EQ(SharedUtil::getDefaultDictionary("key"), c.dictionary) << c.name;
    // Only a stored date reads back as itself; every other kind falls back to the loop's current
    // moment.
    const Date expectedDate = c.stored.date() ? kSomeDate : loop->now();
    EXPECT_EQ(SharedUtil::getDefaultDate("key"), expectedDate) << c.name;
  }
  // NaN has no integer value, so the typed integer read gives 0.
  suite->set("key", Value(nan));
  EXPECT_EQ(SharedUtil::getDefaultInteger("key"), 0);
  // The handle's optional holds 0 here rather than being empty.
  EXPECT_EQ(suite->integer("key"), 0);
}

// Each read of an absent date gives the loop's moment at that read (90 seconds later it returns
// first plus 90 seconds), and it writes nothing to the suite.
TEST_F(SettingsStore, AnAbsentDateReadsAsTheMomentOfEachReadAndStoresNothing) {
  auto loop = testing::installVirtualLoop();
  const Date first = SharedUtil::getDefaultDate(kOrvaneTimeStamp);
  EXPECT_EQ(first, loop->now());
  loop->advanceBy(std::chrono::seconds(90));
  EXPECT_EQ(SharedUtil::getDefaultDate(kOrvaneTimeStamp), first + std::chrono::seconds(90));
  EXPECT_TRUE(suiteOnDisk().empty());
  // The handle still finds no value, so the read did not store the moment it returned.
  EXPECT_FALSE(SharedUtil::userDefaultValue()->value(kOrvaneTimeStamp));
}

// Removing one key takes only that key out of the file; the other entry stays.
TEST_F(SettingsStore, RemoveKeyReachesDisk) {
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  SharedUtil::setDefaultString("u1", kUserId);
  SharedUtil::removeKey(kIsLocationTracking);
  // After removal, the flag reader falls back to false.
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  const auto disk = suiteOnDisk();
  EXPECT_EQ(disk.count(kIsLocationTracking), 0u);
  EXPECT_EQ(disk.count(kUserId), 1u);
  SharedUtil::removeKey("never-written");  // no effect, no failure
}

// Secure strings are kept apart from the suite. A get with nothing stored gives "", a set replaces
// the earlier value, and a remove of an item already gone still reports true. Neither secret
// appears in the suite's bytes.
TEST_F(SettingsStore, SecureItemsStayOutOfTheSuite) {
  EXPECT_EQ(SharedUtil::getSecureString(kSDKToken), "");
  EXPECT_TRUE(SharedUtil::setSecureString("secret-token-1", kSDKToken));
  EXPECT_TRUE(SharedUtil::setSecureString("pass-phrase", kAWSPassphrase));
  EXPECT_TRUE(SharedUtil::setSecureString("secret-token-2", kSDKToken));
  EXPECT_EQ(SharedUtil::getSecureString(kSDKToken), "secret-token-2");
  EXPECT_EQ(SharedUtil::getSecureString(kAWSPassphrase), "pass-phrase");
  // A suite write makes sure the suite file exists and has been written before its bytes are
  // searched.
  SharedUtil::setDefaultString("u1", kUserId);
  // suiteFileText includes the write-ahead log and the slot file, so even a copy not yet
  // checkpointed would be found.
  EXPECT_EQ(suiteFileText().find("secret-token"), std::string::npos);
  EXPECT_EQ(suiteFileText().find("pass-phrase"), std::string::npos);
  EXPECT_TRUE(SharedUtil::removeSecureString(kSDKToken));
  EXPECT_TRUE(SharedUtil::removeSecureString(kSDKToken));  // none left is fine
  EXPECT_EQ(SharedUtil::getSecureString(kSDKToken), "");
  // Removing one secure item leaves the other intact.
  EXPECT_EQ(SharedUtil::getSecureString(kAWSPassphrase), "pass-phrase");
}

// SharedUtil looks up env.defaults() at each call. Installing a memory store therefore hides the
// disk value, and restoring the original brings it back.
TEST_F(SettingsStore, AStoreReplacedInTheEnvironmentIsReadAtTheNextCall) {
  auto& env = platform::Environment::current();
  SharedUtil::setDefaultString("on disk", kUserId);
  const auto original = env.defaults();
  testing::installMemoryDefaults();
  // The memory store starts empty.
  EXPECT_EQ(SharedUtil::getDefaultString(kUserId), "");
  SharedUtil::setDefaultString("in memory", kUserId);
  EXPECT_EQ(SharedUtil::getDefaultString(kUserId), "in memory");
  env.setDefaults(original);
  // The write into memory never reached the disk store.
  EXPECT_EQ(SharedUtil::getDefaultString(kUserId), "on disk");
}

}  // namespace
}  // namespace tarvolin
