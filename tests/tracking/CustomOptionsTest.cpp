// The custom options record, its one-call wrapper, and the options as custom tracking stores
// and rebuilds them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "platform/location/LocationService.hpp"
#include "tarvolin/LocationAccuracy.hpp"
#include "tarvolin/TarvolinTrackingCustomMethods.hpp"
#include "tarvolin/TarvolinTrackingCustomMethodsObjcWrapper.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/TrackingFixture.hpp"

namespace tarvolin {
namespace {

using Options = OrvaneCustomTracking::Options;

/// Which of the 14 fields are present, in field order.
std::vector<bool> presence(const TarvolinTrackingCustomMethods& r) {
  // The order matches the record's fields, so tests can index them: 0 is accuracy, 1 is useVisits
  // and 9 is activityType.
  return {r.desiredAccuracy.get().has_value(),
          r.useVisits.get().has_value(),
          r.showsBackgroundLocationIndicator.get().has_value(),
          r.distanceFilter.get().has_value(),
          r.useSignificant.get().has_value(),
          r.useRegionMonitoring.get().has_value(),
          r.useDynamicGeofencRadius.get().has_value(),
          r.geofenceRadius.get().has_value(),
          r.allowBackgroundLocationUpdates.get().has_value(),
          r.activityType.get().has_value(),
          r.pausesLocationUpdatesAutomatically.get().has_value(),
          r.useStandardLocationServices.get().has_value(),
          r.accuracyFilter.get().has_value(),
          r.updateInterval.get().has_value()};
}

const std::vector<bool> kNone(14, false);
const std::vector<bool> kAll(14, true);

/// A record with every field present and no value at a default.
Options fullRecord() {
  auto r = std::make_shared<TarvolinTrackingCustomMethods>();
  // Stored on disk as 1: the stored accuracy is the raw value plus one, and bestForNavigation is
  // raw 0.
  r->desiredAccuracy = LocationAccuracy::bestForNavigation;
  r->useVisits = true;
  r->showsBackgroundLocationIndicator = false;
  r->distanceFilter = 12.5;
  r->useSignificant = false;
  r->useRegionMonitoring = true;
  r->useDynamicGeofencRadius = true;
  r->geofenceRadius = 500;
  r->allowBackgroundLocationUpdates = true;
  // Stored on disk as the integer 3.
  r->activityType = ActivityType::Fitness;
  r->pausesLocationUpdatesAutomatically = false;
  r->useStandardLocationServices = true;
  r->accuracyFilter = 65;
  // A negative interval is saved and rebuilt as given, with no clamping on either side.
  r->updateInterval = -3;
  return r;
}

void expectFullRecord(const TarvolinTrackingCustomMethods& r) {
  EXPECT_EQ(r.desiredAccuracy.get(), LocationAccuracy::bestForNavigation);
  EXPECT_EQ(r.useVisits.get(), true);
  EXPECT_EQ(r.showsBackgroundLocationIndicator.get(), false);
  EXPECT_EQ(r.distanceFilter.get(), 12.5);
  EXPECT_EQ(r.useSignificant.get(), false);
  EXPECT_EQ(r.useRegionMonitoring.get(), true);
  EXPECT_EQ(r.useDynamicGeofencRadius.get(), true);
  EXPECT_EQ(r.geofenceRadius.get(), 500);
  EXPECT_EQ(r.allowBackgroundLocationUpdates.get(), true);
  EXPECT_EQ(r.activityType.get(), ActivityType::Fitness);
  EXPECT_EQ(r.pausesLocationUpdatesAutomatically.get(), false);
  EXPECT_EQ(r.useStandardLocationServices.get(), true);
  EXPECT_EQ(r.accuracyFilter.get(), 65);
  EXPECT_EQ(r.updateInterval.get(), -3);
}

// The map checks both neighbours of the valid range: -1 and 6 give no accuracy, and 0 to 5 give
// the six values.
TEST(CustomOptionsRecord, NewAndSharedRecordsHoldNothingAndAccuracyFromRawStopsAtFive) {
  EXPECT_EQ(presence(TarvolinTrackingCustomMethods()), kNone);
  EXPECT_EQ(presence(*TarvolinTrackingCustomMethods::sharedInstance()), kNone);
  // sharedInstance hands out the same pointer on every call.
  EXPECT_EQ(TarvolinTrackingCustomMethods::sharedInstance(),
            TarvolinTrackingCustomMethods::sharedInstance());

  const std::map<std::int64_t, std::optional<LocationAccuracy>> raws = {
      {-1, std::nullopt},
      {0, LocationAccuracy::bestForNavigation},
      {1, LocationAccuracy::best},
      {2, LocationAccuracy::nearestTenMeters},
      {3, LocationAccuracy::hundredMeters},
      {4, LocationAccuracy::kilometer},
      {5, LocationAccuracy::fallback},
      {6, std::nullopt},
  };
  for (const auto& [raw, accuracy] : raws) EXPECT_EQ(locationAccuracyFromRaw(raw), accuracy) << raw;
}

TEST(CustomOptionsRecord, AFieldCanBeEmptiedAgainAndCopiesOnlyItsValue) {
  TarvolinTrackingCustomMethods a;
  TarvolinTrackingCustomMethods b;
  a.geofenceRadius = 300;
  // Assigning one field from another copies the value, so emptying `a` afterwards leaves `b` at
  // 300.
  b.geofenceRadius = a.geofenceRadius;
  a.geofenceRadius = std::nullopt;
  EXPECT_FALSE(a.geofenceRadius.get());
  EXPECT_EQ(b.geofenceRadius.get(), 300);
}

TEST(CustomOptionsWrapper, EveryCallFillsAllFieldsOfTheSameRecordUnchecked) {
  TarvolinTrackingCustomMethodsObjcWrapper wrapper;
  // customMethods returns a pointer to the wrapper's record, and setUpCustomOptions writes into
  // that same record.
  const auto record = wrapper.customMethods();
  ASSERT_TRUE(record);
  EXPECT_EQ(presence(*record), kNone);

  // Zeros stay zeros, not absent.
  wrapper.setUpCustomOptions(LocationAccuracy::nearestTenMeters, false, true, 0.0, true, false,
                             true, 0, false, ActivityType::OtherNavigation, true, false, 0, 0);
  // Every field is present after the call, even those given 0, 0.0 or false.
  EXPECT_EQ(presence(*record), kAll);
  EXPECT_EQ(record->desiredAccuracy.get(), LocationAccuracy::nearestTenMeters);
  EXPECT_EQ(record->useVisits.get(), false);
  EXPECT_EQ(record->showsBackgroundLocationIndicator.get(), true);
  EXPECT_EQ(record->distanceFilter.get(), 0.0);
  EXPECT_EQ(record->useSignificant.get(), true);
  EXPECT_EQ(record->useRegionMonitoring.get(), false);
  EXPECT_EQ(record->useDynamicGeofencRadius.get(), true);
  EXPECT_EQ(record->geofenceRadius.get(), 0);
  EXPECT_EQ(record->allowBackgroundLocationUpdates.get(), false);
  EXPECT_EQ(record->activityType.get(), ActivityType::OtherNavigation);
  EXPECT_EQ(record->pausesLocationUpdatesAutomatically.get(), true);
  EXPECT_EQ(record->useStandardLocationServices.get(), false);
  EXPECT_EQ(record->accuracyFilter.get(), 0);
  EXPECT_EQ(record->updateInterval.get(), 0);

  // A second call replaces every value; the record is still the one handed out.
  wrapper.setUpCustomOptions(LocationAccuracy::bestForNavigation, true, false, 12.5, false, true,
                             true, 500, true, ActivityType::Fitness, false, true, 65, -3);
  // The second call writes into the existing record instead of replacing it, so the pointer taken
  // earlier sees the new values.
  EXPECT_EQ(wrapper.customMethods(), record);
  expectFullRecord(*record);
}

/// Settings emptied before each test, on the library's own file.
class CustomOptionsStoreTest : public testing::TrackingFixture {
 protected:
  static void storeValue(const std::string& key, platform::Value value) {
    // Writes straight into the library's settings suite, bypassing saveCustomOptions, so tests can
    // plant values of the wrong kind or remove the marker.
    SharedUtil::userDefaultValue()->set(key, std::move(value));
  }
};

TEST_F(CustomOptionsStoreTest, NothingSavedRebuildsAnEmptyRecord) {
  EXPECT_EQ(presence(*OrvaneCustomTracking::getCustomOptions()), kNone);
  // Keys without the marker, or with a marker that is not the flag true, count for nothing.
  OrvaneCustomTracking::saveCustomOptions(fullRecord());
  // Only the boolean true counts as a marker; false, the integer 1 and the string "true" all leave
  // the rebuilt record empty.
  for (const platform::Value& marker :
       {platform::Value(false), platform::Value(1), platform::Value("true")}) {
    storeValue("customoptionset", marker);
    EXPECT_EQ(presence(*OrvaneCustomTracking::getCustomOptions()), kNone);
  }
}

TEST_F(CustomOptionsStoreTest, AFullRecordSurvivesAReopenOfTheSettingsFile) {
  OrvaneCustomTracking::saveCustomOptions(fullRecord());
  // A fresh store reads the file as the next process would.
  platform::Environment::current().setDefaults(nullptr);
  // The rebuild reads only from the freshly opened store, so the full record must have reached the
  // file.
  const auto rebuilt = OrvaneCustomTracking::getCustomOptions();
  EXPECT_EQ(presence(*rebuilt), kAll);
  expectFullRecord(*rebuilt);

  // Accuracy and activity type are stored as integers, and showsBackgroundLocationIndicator is
  // stored under the key customshowBlueBar. The marker is stored alongside the fourteen options.
  const std::map<std::string, platform::Value> expected = {
      {"customaccuracy", 1},
      {"customuseVisits", true},
      {"customshowBlueBar", false},
      {"customdistanceFilter", 12.5},
      {"customuseSignificant", false},
      {"customuseRegionMonitoring", true},
      {"customuseDynamicGeofencRadius", true},
      {"customgeofenceRadius", 500},
      {"customallowBackgroundLocationUpdates", true},
      {"customactivityType", 3},
      {"custompausesLocationUpdatesAutomatically", false},
      {"customuseStandardLocationServices", true},
      {"customAccuracyFilter", 65},
      {"customUpdateInterval", -3},
      {"customoptionset", true},
  };
  auto onDisk = SharedUtil::userDefaultValue()->snapshot();
  // Dropping the fixture's own key makes the comparison cover exactly the keys the save wrote.
  onDisk.erase(kLoggingEnabled);  // the fixture's
  EXPECT_EQ(onDisk, (platform::Value::Dictionary(expected.begin(), expected.end())));
}

TEST_F(CustomOptionsStoreTest, APartialSaveMergesAndTheRebuildAlwaysHasAccuracyAndActivity) {
  auto visitsOnly = std::make_shared<TarvolinTrackingCustomMethods>();
  visitsOnly->useVisits = true;
  OrvaneCustomTracking::saveCustomOptions(visitsOnly);
  auto rebuilt = OrvaneCustomTracking::getCustomOptions();
  auto expected = kNone;
  // Indexes 0, 1 and 9 are accuracy, useVisits and activityType. Accuracy and activity are filled
  // in even when never saved, with the hundred-metre and automotive fallbacks.
  expected[0] = expected[1] = expected[9] = true;
  EXPECT_EQ(presence(*rebuilt), expected);
  EXPECT_EQ(rebuilt->desiredAccuracy.get(), LocationAccuracy::hundredMeters);
  EXPECT_EQ(rebuilt->activityType.get(), ActivityType::AutomotiveNavigation);

  // An absent field removes nothing: the interval of an earlier save still decides the path.
  auto withInterval = std::make_shared<TarvolinTrackingCustomMethods>();
  withInterval->updateInterval = 60;
  OrvaneCustomTracking::saveCustomOptions(withInterval);
  // Saving a record with no fields present changes no stored key.
  OrvaneCustomTracking::saveCustomOptions(std::make_shared<TarvolinTrackingCustomMethods>());
  rebuilt = OrvaneCustomTracking::getCustomOptions();
  EXPECT_EQ(rebuilt->updateInterval.get(), 60);
  EXPECT_EQ(rebuilt->useVisits.get(), true);

  // A value of another kind reads as absent; a whole number still reads as a distance.
  storeValue("customuseVisits", "yes");
  storeValue("customUpdateInterval", 60.5);
  storeValue("customdistanceFilter", 30);
  rebuilt = OrvaneCustomTracking::getCustomOptions();
  EXPECT_FALSE(rebuilt->useVisits.get());
  EXPECT_FALSE(rebuilt->updateInterval.get());
  EXPECT_EQ(rebuilt->distanceFilter.get(), 30.0);
}

TEST_F(CustomOptionsStoreTest, AccuracyAndActivityTypeStoredFormsAndTheirFallbacks) {
  // Each valid raw value is stored as raw + 1 and reads back unchanged, so 0 on disk never names a
  // real accuracy.
  for (std::int64_t raw = 0; raw <= 5; ++raw) {
    const auto accuracy = *locationAccuracyFromRaw(raw);
    OrvaneCustomTracking::setDescireAccuracy(accuracy);
    EXPECT_EQ(SharedUtil::getDefaultInteger("customaccuracy"), raw + 1);
    EXPECT_EQ(OrvaneCustomTracking::getDescireAccuracy(), accuracy) << raw;
  }
  // 0, 7, -1 and INT64_MIN match no stored form, and each reads back as the hundred-metre
  // fallback.
  for (const std::int64_t stored :
       {std::int64_t{0}, std::int64_t{7}, std::int64_t{-1}, INT64_MIN}) {
    SharedUtil::setDefaultInteger(stored, "customaccuracy");
    EXPECT_EQ(OrvaneCustomTracking::getDescireAccuracy(), LocationAccuracy::hundredMeters)
        << stored;
  }
  // A raw value that is none of the six (a host may cast any) is stored as missing, the largest
  // one too: it reads back as the fallback.
  for (const std::int64_t raw : {std::int64_t{6}, std::int64_t{-1}, INT64_MAX, INT64_MIN}) {
    OrvaneCustomTracking::setDescireAccuracy(static_cast<LocationAccuracy>(raw));
    // 0 is the value written, the same form the loop above showed to read as the fallback.
    EXPECT_EQ(SharedUtil::getDefaultInteger("customaccuracy"), 0) << raw;
    EXPECT_EQ(OrvaneCustomTracking::getDescireAccuracy(), LocationAccuracy::hundredMeters) << raw;
  }

  // Stored integers 1 to 5 name five activity types. Because 2 is AutomotiveNavigation itself, the
  // 0 and 6 entries show the out-of-range fallback to the same type.
  const std::map<std::int64_t, ActivityType> activities = {
      {0, ActivityType::AutomotiveNavigation}, {1, ActivityType::Other},
      {2, ActivityType::AutomotiveNavigation}, {3, ActivityType::Fitness},
      {4, ActivityType::OtherNavigation},      {5, ActivityType::Airborne},
      {6, ActivityType::AutomotiveNavigation},
  };
  for (const auto& [stored, activity] : activities) {
    SharedUtil::setDefaultInteger(stored, "customactivityType");
    EXPECT_EQ(OrvaneCustomTracking::getActivityType(), activity) << stored;
  }
  OrvaneCustomTracking::setActivityType(ActivityType::OtherNavigation);
  // The setter writes 4 for OtherNavigation, the same form the reading table maps back to it.
  EXPECT_EQ(SharedUtil::getDefaultInteger("customactivityType"), 4);

  // The fallback accuracy maps to the same hundred-metre constant as hundredMeters.
  const std::map<LocationAccuracy, double> metres = {
      {LocationAccuracy::bestForNavigation, platform::kLocationAccuracyBestForNavigation},
      {LocationAccuracy::best, platform::kLocationAccuracyBest},
      {LocationAccuracy::nearestTenMeters, platform::kLocationAccuracyNearestTenMeters},
      {LocationAccuracy::hundredMeters, platform::kLocationAccuracyHundredMeters},
      {LocationAccuracy::kilometer, platform::kLocationAccuracyKilometer},
      {LocationAccuracy::fallback, platform::kLocationAccuracyHundredMeters},
  };
  for (const auto& [accuracy, expected] : metres) {
    EXPECT_EQ(OrvaneCustomTracking::getLocationDesiredAccuracy(accuracy), expected);
  }
}

/// A suite that remembers the order of its writes.
class OrderedSuite final : public platform::DefaultsSuite {
 public:
  // Returns a copy of the stored value, taken under the lock.
  std::optional<platform::Value> value(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    return found == values_.end() ? std::nullopt : std::optional(found->second);
  }
  bool set(const std::string& key, platform::Value value) override {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    // Every set is recorded, including repeats of a key, so a double write would show twice;
    // removals are not recorded.
    writes.push_back(key);
    return true;
  }
  bool remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    return true;
  }
  // Reports success without doing anything, since nothing is kept outside memory.
  bool flush() override { return true; }
  platform::Value::Dictionary snapshot() const override {
    std::lock_guard lock(mutex_);
    return values_;
  }

  std::vector<std::string> writes;

 private:
  mutable std::mutex mutex_;
  platform::Value::Dictionary values_;
};

class OrderedStore final : public platform::DefaultsStore {
 public:
  // Every suite name gets the same suite, so all writes land in one ordered list whatever name the
  // library asks for.
  std::shared_ptr<platform::DefaultsSuite> suite(const std::string&) override { return suite_; }
  std::shared_ptr<OrderedSuite> suite_ = std::make_shared<OrderedSuite>();
};

TEST_F(CustomOptionsStoreTest, TheMarkerIsWrittenAfterEveryOption) {
  auto store = std::make_shared<OrderedStore>();
  // Replaces the fixture's file-backed store, so this test's writes never reach the settings file.
  platform::Environment::current().setDefaults(store);
  OrvaneCustomTracking::saveCustomOptions(fullRecord());
  // Accuracy and activity type are written first, ahead of the other fields' order, and the marker
  // is written last. A save cut short therefore leaves no marker, and the earlier test showed that
  // without one the options rebuild empty.
  const std::vector<std::string> expected = {"customaccuracy",
                                             "customactivityType",
                                             "customuseVisits",
                                             "customshowBlueBar",
                                             "customdistanceFilter",
                                             "customuseSignificant",
                                             "customuseRegionMonitoring",
                                             "customuseDynamicGeofencRadius",
                                             "customgeofenceRadius",
                                             "customallowBackgroundLocationUpdates",
                                             "custompausesLocationUpdatesAutomatically",
                                             "customuseStandardLocationServices",
                                             "customAccuracyFilter",
                                             "customUpdateInterval",
                                             "customoptionset"};
  EXPECT_EQ(store->suite_->writes, expected);
  // Clearing the store lets the environment open a fresh file-backed store again, as in the reopen
  // test above.
  platform::Environment::current().setDefaults(nullptr);
}

}  // namespace
}  // namespace tarvolin
