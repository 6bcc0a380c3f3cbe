// The custom mode: its two paths, the options it applies, its exit region, its accuracy filter
// and what sets it apart from the other modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "tracking/CustomFixture.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/OrvaneCustomTracking.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using platform::AuthorizationStatus;
using testing::fixAt;
using testing::northOf;
using Record = std::shared_ptr<TarvolinTrackingCustomMethods>;

using testing::kHere;
using testing::kHostRegion;
// A region under the library's identifier, put in place through the host's manager so the tests
// can see which of the mode's steps remove it, while kHostRegion must outlast every one of them.
const platform::CircularRegion kLibraryRegion{{52.5, 13.4}, 100.0, "OrvaneSDKGeofence", true, true};

// A fresh options record, held by a shared pointer so the host can still write to the same record
// after the start, as the test of later writes does.
Record record() {
  return std::make_shared<TarvolinTrackingCustomMethods>();
}

// SetUp has the host's manager watch kHostRegion before each test, so every check of the monitored
// regions can also prove that the mode leaves the host's region alone.
class CustomTrackingTest : public testing::CustomFixture {
 protected:
  void SetUp() override {
    CustomFixture::SetUp();
    ASSERT_TRUE(hostManager->startMonitoring(kHostRegion));
  }

  /// Feeds a fix a second after the one before: a fix of the same time was sent already.
  void feedNext(LocationCoordinate2D at, double accuracy = 5.0) {
    loop->advanceBy(1s);
    feed(at, accuracy);
  }

  /// Started on the option path with the first fix (kHere, sent as "S") behind it.
  void startedWith(const Record& options) {
    // The runUntilIdle lets the start's deferred first callback run before the feed, and the
    // cleared calls leave each test counting only the sends it causes itself.
    custom.startTracking(options);
    loop->runUntilIdle();
    feedNext(kHere);
    // firstTimeCalled must be down by now, so the fixes a test feeds next take the path of later
    // fixes and not that of the first one.
    ASSERT_FALSE(custom.firstTimeCalled());
    router->calls.clear();
  }

  // Dereferences the mode's manager, so it holds only while the option path has one; on the
  // interval path there is none.
  platform::SimulatedLocationService::ManagerState state() const { return stateOf(custom); }

  // One tracker per test, reused across the cases of a loop, so each case starts on a tracker the
  // one before it left started or stopped.
  OrvaneCustomTracking custom;
};

TEST_F(CustomTrackingTest, AnIntervalSendsTheFirstFixAtOnceAndTheNextAfter61Seconds) {
  auto options = record();
  options->updateInterval = 60;
  options->useVisits = true;  // has no effect on this path
  custom.startTracking(options);
  // The interval path makes no location manager; the sender alone produces the sends.
  EXPECT_FALSE(custom.locationManager());
  EXPECT_TRUE(sender->running());
  EXPECT_EQ(sender->update_interval(), 60);

  // One fix a second for 130 s.
  for (int second = 0; second <= 130; ++second) {
    feed(northOf(kHere, second + 1.0));
    loop->advanceBy(1s);
  }
  EXPECT_EQ(sentAt(), (std::vector<std::int64_t>{0, 61, 122}));
  // No permission is asked on the interval path, unlike the option path, which asks for Always.
  EXPECT_EQ(service->authorizationRequests().size(), 0u);

  custom.stopTracking();
  EXPECT_FALSE(sender->running());
  // After the stop, a further fix and 200 s bring no fourth call to the router.
  feed(northOf(kHere, 500));
  loop->advanceBy(200s);
  EXPECT_EQ(router->calls.size(), 3u);
}

TEST_F(CustomTrackingTest, AnEmptyRecordOnlyAsksForPermissionAndStartsTheUpdates) {
  // A present but empty record and a null pointer must behave the same; the loop runs both on the
  // same tracker.
  for (const Record& options : {record(), Record()}) {
    SCOPED_TRACE(options ? "empty record" : "no record");
    // Holds only if the first pass's stop removed kLibraryRegion, which is re-added just after for
    // this pass.
    ASSERT_EQ(service->monitoredRegions().size(), 1u);
    ASSERT_TRUE(hostManager->startMonitoring(kLibraryRegion));
    // Counted before the start so the second pass checks one more request than the first left, not
    // an absolute total.
    const auto requests = service->authorizationRequests().size();
    startedWith(options);
    ASSERT_EQ(service->authorizationRequests().size(), requests + 1);
    EXPECT_EQ(service->authorizationRequests().back(),
              platform::SimulatedLocationService::AuthorizationRequest::Always);
    const auto s = state();
    EXPECT_TRUE(s.updatingLocation);
    EXPECT_FALSE(s.monitoringVisits || s.monitoringSignificantChanges);
    EXPECT_EQ(s.desiredAccuracy, platform::kLocationAccuracyBest);  // the manager's own
    EXPECT_EQ(s.distanceFilter, platform::kDistanceFilterNone);
    EXPECT_TRUE(s.pausesLocationUpdatesAutomatically);
    EXPECT_FALSE(s.allowsBackgroundLocationUpdates || s.showsBackgroundLocationIndicator);
    EXPECT_EQ(s.activityType, ActivityType::Other);
    EXPECT_FALSE(sender->running());
    const auto log = testing::logMessages();
    // The log entry must match exactly, trailing space included.
    EXPECT_NE(std::find(log.begin(), log.end(), "Custom Tracking "), log.end());
    // Positions leave the regions alone.
    feed(northOf(kHere, 50));
    EXPECT_EQ(service->monitoredRegions(),
              (std::vector<platform::CircularRegion>{kHostRegion, kLibraryRegion}));
    custom.stopTracking();
    EXPECT_EQ(service->monitoredRegions(), std::vector<platform::CircularRegion>{kHostRegion});
  }
}

TEST_F(CustomTrackingTest, PresentOptionsAreAppliedAndAbsentOnesKeepTheManagersSetting) {
  auto options = record();
  options->pausesLocationUpdatesAutomatically = false;
  options->allowBackgroundLocationUpdates = true;
  options->activityType = ActivityType::Fitness;
  options->desiredAccuracy = LocationAccuracy::kilometer;
  options->showsBackgroundLocationIndicator = true;
  options->useVisits = true;
  options->useSignificant = true;
  options->distanceFilter = 25.0;
  startedWith(options);
  auto s = state();
  EXPECT_FALSE(s.pausesLocationUpdatesAutomatically);
  EXPECT_TRUE(s.allowsBackgroundLocationUpdates);
  EXPECT_EQ(s.activityType, ActivityType::Fitness);
  EXPECT_EQ(s.desiredAccuracy, platform::kLocationAccuracyKilometer);
  EXPECT_TRUE(s.showsBackgroundLocationIndicator);
  EXPECT_TRUE(s.monitoringVisits && s.monitoringSignificantChanges);
  EXPECT_EQ(s.distanceFilter, 25.0);

  // A second start keeps the manager and lays the new record's present fields over it.
  const auto manager = custom.locationManager();
  auto second = record();
  second->desiredAccuracy = LocationAccuracy::fallback;
  second->useSignificant = false;
  custom.startTracking(second);
  EXPECT_EQ(custom.locationManager(), manager);
  s = state();
  // fallback maps to the hundred-metre accuracy; visits stay on and the distance filter and
  // activity type keep their first values because the second record leaves them absent.
  EXPECT_EQ(s.desiredAccuracy, platform::kLocationAccuracyHundredMeters);
  EXPECT_FALSE(s.monitoringSignificantChanges);
  EXPECT_TRUE(s.monitoringVisits);
  EXPECT_EQ(s.distanceFilter, 25.0);
  EXPECT_EQ(s.activityType, ActivityType::Fitness);
}

TEST_F(CustomTrackingTest, VisitsAndSignificantChangesRunOnlyWithoutStandardServices) {
  struct Case {
    bool use;
    std::optional<bool> standard;
    bool on;
  };
  // Traced: asked for, with standard services absent or false, gives on; standard services true
  // turns both off even when asked for; not asked for gives off. Location updates run in every
  // case.
  const Case cases[] = {{true, std::nullopt, true},
                        {true, false, true},
                        {true, true, false},
                        {false, std::nullopt, false},
                        {false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.use << " standard " << c.standard.value_or(-1));
    auto options = record();
    options->useVisits = c.use;
    options->useSignificant = c.use;
    options->useStandardLocationServices = c.standard;
    custom.startTracking(options);
    EXPECT_EQ(state().monitoringVisits, c.on);
    EXPECT_EQ(state().monitoringSignificantChanges, c.on);
    EXPECT_TRUE(state().updatingLocation);
  }
}

TEST_F(CustomTrackingTest, EachFixPlacesOrClearsTheExitRegionAsTheRecordSaysHostRegionsStay) {
  struct Case {
    const char* name;
    std::optional<bool> regions;
    std::optional<bool> dynamic;
    std::optional<std::int64_t> radius;
    std::optional<bool> standard;
    std::optional<double> expectedRadius;  // of "geofenceRadius"; absent: none
    bool libraryRegionStays;
  };
  // Traced: a fixed radius gives 100 m whatever geofenceRadius holds; a dynamic one uses
  // geofenceRadius, 500, and falls back to 100 when it is absent; standard services or
  // useRegionMonitoring false give no region. kLibraryRegion survives only when
  // useRegionMonitoring is absent.
  const Case cases[] = {
      {"fixed", true, false, 500, std::nullopt, 100.0, false},
      {"dynamic", true, true, 500, std::nullopt, 500.0, false},
      {"dynamic without radius", true, true, std::nullopt, std::nullopt, 100.0, false},
      {"dynamic absent", true, std::nullopt, 500, std::nullopt, 100.0, false},
      {"standard services", true, true, 500, true, std::nullopt, false},
      {"off", false, true, 500, std::nullopt, std::nullopt, false},
      {"absent", std::nullopt, true, 500, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = record();
    options->useRegionMonitoring = c.regions;
    options->useDynamicGeofencRadius = c.dynamic;
    options->geofenceRadius = c.radius;
    options->useStandardLocationServices = c.standard;
    startedWith(options);
    // Added after the start, so it is the fix that follows which decides whether the region stays.
    ASSERT_TRUE(hostManager->startMonitoring(kLibraryRegion));
    const auto at = northOf(kHere, 40);
    feedNext(at);
    ASSERT_EQ(router->calls.size(), 1u);
    const auto made = region("geofenceRadius");
    EXPECT_EQ(made.has_value(), c.expectedRadius.has_value());
    if (made && c.expectedRadius) {
      EXPECT_EQ(made->radius, *c.expectedRadius);
      // The exit region is centred on the fix just sent, not on the start position.
      EXPECT_EQ(made->center, at);
      EXPECT_TRUE(made->notifyOnExit);
    }
    EXPECT_EQ(region(kLibraryRegion.identifier).has_value(), c.libraryRegionStays);
    EXPECT_EQ(region(kHostRegion.identifier), kHostRegion);
    custom.stopTracking();
    // Whatever the case, the stop leaves only the host's region.
    EXPECT_EQ(service->monitoredRegions(), std::vector<platform::CircularRegion>{kHostRegion});
  }
}

TEST_F(CustomTrackingTest, TheHostsLaterWritesToItsRecordAreSeenAtTheNextFix) {
  auto options = record();
  startedWith(options);
  feedNext(northOf(kHere, 30));
  EXPECT_FALSE(region("geofenceRadius"));
  // Written to the record after the start; the next fix already places a 250 m region, so the mode
  // reads the record at each fix and not only when it starts.
  options->useRegionMonitoring = true;
  options->useDynamicGeofencRadius = true;
  options->geofenceRadius = 250;
  feedNext(northOf(kHere, 60));
  ASSERT_TRUE(region("geofenceRadius"));
  EXPECT_EQ(region("geofenceRadius")->radius, 250.0);
}

TEST_F(CustomTrackingTest, AStopEndsBothPathsAndStartingOnePathEndsTheOther) {
  // Option path, then the host adds an interval to the same record: the stop still ends both.
  auto options = record();
  options->useRegionMonitoring = true;
  startedWith(options);
  feedNext(northOf(kHere, 30));
  ASSERT_TRUE(region("geofenceRadius"));
  // Both paths run at once here: the sender is started directly and the record now names an
  // interval, yet one stop ends the sender, the manager and its region.
  sender->start(60);
  options->updateInterval = 60;
  custom.stopTracking();
  EXPECT_FALSE(custom.locationManager());
  EXPECT_FALSE(sender->running());
  EXPECT_EQ(service->monitoredRegions(), std::vector<platform::CircularRegion>{kHostRegion});

  // Option path, then an interval record: the manager goes with its region.
  options->updateInterval = std::nullopt;
  startedWith(options);
  feedNext(northOf(kHere, 30));
  auto interval = record();
  interval->updateInterval = 30;
  custom.startTracking(interval);
  EXPECT_FALSE(custom.locationManager());
  EXPECT_TRUE(sender->running());
  EXPECT_FALSE(region("geofenceRadius"));

  // And back: the sender stops.
  custom.startTracking(options);
  EXPECT_TRUE(custom.locationManager());
  EXPECT_FALSE(sender->running());

  // A stop while reactive is the stored mode leaves it the region name they share.
  feedNext(northOf(kHere, 60));
  ASSERT_TRUE(region("geofenceRadius"));
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::reactive);
  custom.stopTracking();
  EXPECT_FALSE(custom.locationManager());
  EXPECT_TRUE(region("geofenceRadius"));
}

TEST_F(CustomTrackingTest, TheAccuracyFilterIsOnOnlyForAStoredIntegerFrom20To150) {
  struct Case {
    std::optional<platform::Value> stored;
    double accuracy;
    bool sent;
  };
  // Traced: nothing stored passes even a 5000 m fix; 20 and 150 are the inclusive bounds, so 30
  // against 20 and 160 against 150 are blocked while equal values pass; 19, 151, the double 60.0
  // and the text "60" leave the filter off.
  const Case cases[] = {
      {std::nullopt, 5000, true},
      {19, 30, true},
      {20, 30, false},
      {20, 20, true},
      {150, 160, false},
      {150, 150, true},
      {151, 160, true},
      {60.0, 80, true},
      {platform::Value("60"), 80, true},
  };
  startedWith(record());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accuracy);
    if (c.stored) {
      // Each case writes or removes the filter before its fix, so no case depends on what the one
      // before stored.
      SharedUtil::userDefaultValue()->set(kCustomAccuracyFilter, *c.stored);
    } else {
      SharedUtil::removeKey(kCustomAccuracyFilter);
    }
    router->calls.clear();
    requester->improved.clear();
    feedNext(northOf(kHere, 10), c.accuracy);
    EXPECT_EQ(router->calls.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(router->calls[0].activity, kMoving);
      EXPECT_TRUE(requester->improved.empty());
      continue;
    }
    // A blocked fix is not sent but asks the requester once for an improved fix, with 50 as its
    // target.
    EXPECT_EQ(requester->improved, std::vector<std::int64_t>{50});
    EXPECT_EQ(testing::logMessages().back(),
              "location accuracy did not pass:" + decimalText(c.accuracy));
  }
}

TEST_F(CustomTrackingTest, FixesGoUncheckedWhileCustomIsTheStoredModeAndBecomeTheLastPosition) {
  // The first callback sends the manager's latest fix as "S"; later ones the newest as "M".
  service->setCachedLocation(std::make_shared<const Location>(fixAt(kHere, 5, now())));
  LocationUtils::saveLocation(fixAt(northOf(kHere, -100), 5, now() - 10s));
  custom.startTracking(record());
  loop->runUntilIdle();
  ASSERT_EQ(router->calls.size(), 1u);
  EXPECT_EQ(router->calls[0].activity, kStationary);
  // 100 m in 10 s is 10 m/s, or 36 km/h, even though the first send is marked stationary.
  EXPECT_EQ(router->calls[0].speed, 36);
  loop->advanceBy(10s);
  const auto t = now();
  const auto newest = std::make_shared<const Location>(fixAt(northOf(kHere, 20), 8, t));
  // Two of the three fixes share time t; the call must carry the middle element's own pointer, and
  // the log shows its 8 m accuracy.
  custom.didUpdateLocations(*custom.locationManager(),
                            {std::make_shared<const Location>(fixAt(kHere, 5, t - 1s)), newest,
                             std::make_shared<const Location>(fixAt(kHere, 5, t))});
  ASSERT_EQ(router->calls.size(), 2u);
  EXPECT_EQ(router->calls[1].location, newest);
  EXPECT_EQ(router->calls[1].activity, kMoving);
  // 2 m/s times 3.6 is 7.2 km/h, which arrives as 7.
  EXPECT_EQ(router->calls[1].speed, 7);  // 20 m in 10 s from the fix sent before
  EXPECT_EQ(testing::logMessages().back(), "Custom location update:8.0");
  EXPECT_EQ(LocationUtils::getLastLocation().coordinate(), northOf(kHere, 20));
  // No coordinate check stands in the way.
  loop->advanceBy(1s);
  // A fix at latitude 0.0, fed past the service's own check, is still sent on this path.
  service->feedUnchecked(fixAt({0.0, 13.4}, 5, now()));
  loop->runUntilIdle();
  EXPECT_EQ(router->calls.size(), 3u);

  // Another stored mode: the fix stops the mode and goes nowhere.
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
  feed(northOf(kHere, 50));
  EXPECT_EQ(router->calls.size(), 3u);
  EXPECT_FALSE(custom.locationManager());
}

TEST_F(CustomTrackingTest, OnBothPathsEachPositionIsMeasuredFromTheOneSentBefore) {
  // 100 m every 10 s, then standing still: the speed and, on the interval path, the moving
  // mark follow the drive.
  struct Case {
    const char* name;
    std::optional<std::int64_t> interval;
    std::vector<std::string> activities;
  };
  // Both paths give speeds 0, 36, 36, 36 and 0, since each 100 m per 10 s is 36 km/h; only the
  // interval path marks the final standstill stationary.
  const Case cases[] = {
      {"option path", std::nullopt, {kStationary, kMoving, kMoving, kMoving, kMoving}},
      {"interval path", 5, {kStationary, kMoving, kMoving, kMoving, kStationary}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so each case's first send has no earlier position and a
    // speed of 0.
    forgetLastPosition();
    service->setCachedLocation(nullptr);  // the case before left its last fix there
    router->calls.clear();
    auto options = record();
    options->updateInterval = c.interval;
    custom.startTracking(options);
    loop->runUntilIdle();
    for (const double metres : {100.0, 200.0, 300.0, 400.0, 400.0}) {
      loop->advanceBy(10s);
      feed(northOf(kHere, metres));
    }
    std::vector<int> speeds;
    std::vector<std::string> activities;
    for (const auto& call : router->calls) {
      speeds.push_back(call.speed);
      activities.push_back(call.activity);
    }
    EXPECT_EQ(speeds, (std::vector<int>{0, 36, 36, 36, 0}));
    EXPECT_EQ(activities, c.activities);
    // Each sent position becomes the saved last position, so the last one, at 400 m, remains.
    EXPECT_EQ(LocationUtils::getLastLocation().coordinate(), northOf(kHere, 400));
    custom.stopTracking();
  }
}

TEST_F(CustomTrackingTest, VisitsGoAsStationaryWithoutModeCheckPermissionAndFailuresAreOnlyLogged) {
  startedWith(record());
  const auto manager = custom.locationManager();
  // Another stored mode is set here, yet visits still go out, unlike fixes.
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
  // With a cached fix at latitude 0.0 a visit sends nothing, while with kHere it sends a
  // stationary report at speed 0.
  service->setCachedLocation(std::make_shared<const Location>(fixAt({0.0, 13.4}, 5, now())));
  custom.didVisit(*manager, {});
  EXPECT_TRUE(router->calls.empty());
  service->setCachedLocation(std::make_shared<const Location>(fixAt(kHere, 5, now())));
  custom.didVisit(*manager, {});
  ASSERT_EQ(router->calls.size(), 1u);
  EXPECT_EQ(router->calls[0].activity, kStationary);
  EXPECT_EQ(router->calls[0].speed, 0);

  const std::pair<AuthorizationStatus, bool> grants[] = {
      {AuthorizationStatus::AuthorizedWhenInUse, true}, {AuthorizationStatus::Denied, false}};
  // A when-in-use grant sets the tracking flag and a denial clears it; each status is logged by
  // its integer value.
  for (const auto& [status, tracking] : grants) {
    custom.didChangeAuthorization(*manager, status);
    EXPECT_EQ(SharedUtil::getDefaultBoolean(kIsLocationTracking), tracking);
    EXPECT_EQ(testing::logMessages().back(),
              "Custom location permission:" + std::to_string(static_cast<int>(status)));
  }
  // Permission changes here produce no GPS status report and keep the same manager.
  EXPECT_TRUE(gps->reports.empty());
  EXPECT_EQ(custom.locationManager(), manager);

  // A failure is written to the console as "error" and logged with the error's description.
  custom.didFailWithError(*manager, platform::LocationError::withCode(0));
  EXPECT_EQ(console->lines().back(), "error");
  EXPECT_EQ(testing::logMessages().back(),
            "Custom location failed:" + platform::LocationError::withCode(0).description);
}

}  // namespace
}  // namespace tarvolin
