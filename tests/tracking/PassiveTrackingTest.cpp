// What only the passive mode does: a manager from the start, the re-centred region on entry,
// the region at background entry and its background tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/ModeFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using platform::AuthorizationStatus;
using platform::kInvalidBackgroundTask;
using testing::fixAt;
using testing::northOf;

using testing::kHere;

using PassiveTrackingTest = testing::ModeFixture;

// The tracker hears it and logs it; a grant turns tracking on only for a tracker that runs, so
// this one leaves the flag off, while anything but a grant turns it off and is reported.
TEST_F(PassiveTrackingTest, ItsManagerHearsTheAuthorisationBeforeAnyStart) {
  struct Case {
    AuthorizationStatus status;
    bool before;
    bool tracking;
    std::vector<bool> reports;
  };
  const Case cases[] = {
      {AuthorizationStatus::AuthorizedAlways, false, false, {}},
      {AuthorizationStatus::NotDetermined, true, false, {true}},
  };
  for (const auto& c : cases) {
    service->setAuthorization(c.status);
    loop->runUntilIdle();
    gps->reports.clear();
    SharedUtil::setDefaultBoolean(c.before, kIsLocationTracking);
    OrvanePassiveTracking tracker;
    ASSERT_TRUE(tracker.locationManager());
    loop->runUntilIdle();
    EXPECT_EQ(testing::logMessages().back(),
              "Passive location permission:" + std::to_string(static_cast<int>(c.status)));
    EXPECT_EQ(SharedUtil::getDefaultBoolean(kIsLocationTracking), c.tracking);
    EXPECT_EQ(gps->reports, c.reports);
  }
}

TEST_F(PassiveTrackingTest, OneExactRegionIsMovedByEachUsedFixAndReCentredOnEntry) {
  auto tracker = trackerFor(testing::allModes()[2]);
  tracker->startTracking();
  loop->runUntilIdle();
  feed(kHere);
  ASSERT_EQ(libraryRegions().size(), 1u);
  auto exitRegion = region(KGeofenceRegionIdentifier);
  ASSERT_TRUE(exitRegion);
  EXPECT_EQ(exitRegion->center, kHere);
  EXPECT_EQ(exitRegion->radius, 100.0);
  EXPECT_TRUE(exitRegion->notifyOnExit);

  // Leaving it: the fix is used as moving and the region follows.
  loop->advanceBy(20s);
  feed(northOf(kHere, 160));
  ASSERT_EQ(router->calls.size(), 2u);
  EXPECT_EQ(router->calls[1].activity, kMoving);
  EXPECT_EQ(router->calls[1].speed, 28);  // 160 m in 20 s: 28.8 km/h
  ASSERT_EQ(libraryRegions().size(), 1u);
  EXPECT_EQ(region(KGeofenceRegionIdentifier)->center, northOf(kHere, 160));

  // Coming back into it from outside: re-centred on the latest fix, which is not stored.
  service->setCachedLocation(
      std::make_shared<const Location>(fixAt(northOf(kHere, 400), 5, now())));
  loop->advanceBy(20s);
  const auto window = LocationUtils::getAllSpeed();
  feed(northOf(kHere, 170));
  ASSERT_EQ(router->calls.size(), 2u);
  EXPECT_EQ(region(KGeofenceRegionIdentifier)->center, northOf(kHere, 170));
  EXPECT_EQ(LocationUtils::getLastLocation().coordinate(), northOf(kHere, 160));
  EXPECT_EQ(LocationUtils::getAllSpeed().size(), window.size() + 1);
  EXPECT_EQ(libraryRegions().size(), 1u);
}

TEST_F(PassiveTrackingTest, EnteringTheBackgroundPutsARegionAtTheLastPosition) {
  struct Case {
    std::string name;
    TarvolinTrackingMode mode;
    bool tracking;
    LocationCoordinate2D last;
    bool stoppedFirst;
    bool region;
    bool significant;
  };
  const LocationCoordinate2D meridian{52.5, 0.0};
  const Case cases[] = {
      {"tracking", TarvolinTrackingMode::passive, true, kHere, false, true, true},
      // The region needs a manager; the one made afterwards listens for significant changes.
      {"after a stop", TarvolinTrackingMode::passive, true, kHere, true, false, true},
      {"no last position", TarvolinTrackingMode::passive, true, meridian, false, false, true},
      {"flag off", TarvolinTrackingMode::passive, false, kHere, false, false, false},
      {"another mode", TarvolinTrackingMode::active, true, kHere, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tracker = trackerFor(testing::allModes()[2]);
    loop->runUntilIdle();
    if (c.stoppedFirst) {
      tracker->stopTracking();
      loop->runUntilIdle();
      ASSERT_FALSE(tracker->locationManager());
    }
    SaveUtilis::saveTrackingOptions(c.mode);
    SharedUtil::setDefaultBoolean(c.tracking, kIsLocationTracking);
    LocationUtils::saveLocation(fixAt(c.last, 5, now()));

    application->enterBackground();
    loop->runUntilIdle();
    const auto made = region(KGeofenceRegionIdentifier);
    ASSERT_EQ(made.has_value(), c.region);
    if (made) {
      EXPECT_EQ(made->center, c.last);
      EXPECT_EQ(made->radius, 100.0);
    }
    EXPECT_EQ(tracker->locationManager() && stateOf(*tracker).monitoringSignificantChanges,
              c.significant);
    tracker->clearGeofence();
    application->setState(platform::ApplicationState::Active);
  }
}

TEST_F(PassiveTrackingTest, AtMostOneBackgroundTaskAndEachExpiryEndsOnlyItsOwn) {
  OrvanePassiveTracking tracker;
  tracker.startTracking();
  const auto first = tracker.currentBGTask();
  ASSERT_NE(first, kInvalidBackgroundTask);
  tracker.startTracking();
  const auto second = tracker.currentBGTask();
  EXPECT_EQ(application->openTasks(), std::vector<platform::BackgroundTaskId>{second});

  // The second task expires, but a third start comes before its handler runs.
  ASSERT_TRUE(application->expire(second));
  tracker.startTracking();
  const auto third = tracker.currentBGTask();
  loop->runUntilIdle();
  EXPECT_EQ(tracker.currentBGTask(), third);
  EXPECT_EQ(application->openTasks(), std::vector<platform::BackgroundTaskId>{third});

  // A stop leaves the task to run out; its expiry closes it.
  tracker.stopTracking();
  loop->runUntilIdle();
  EXPECT_EQ(application->openTasks(), std::vector<platform::BackgroundTaskId>{third});
  ASSERT_TRUE(application->expire(third));
  loop->runUntilIdle();
  EXPECT_EQ(tracker.currentBGTask(), kInvalidBackgroundTask);
  EXPECT_TRUE(application->openTasks().empty());
}

}  // namespace
}  // namespace tarvolin
