// What the active, reactive and passive modes do alike, each case run in all three.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/ModeFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using platform::AuthorizationStatus;
using testing::allModes;
using testing::fixAt;
using testing::northOf;

using testing::kHere;
using testing::kHostRegion;

class TrackingModesTest : public testing::ModeFixture {
 protected:
  /// A started tracker that has had its first fix (at kHere, sent as "S").
  std::unique_ptr<ModeTracker> runningTracker(const testing::ModeCase& mode) {
    // The cached location is cleared so that the start has no fix of its own to send, and the fix
    // fed below becomes the first call.
    service->setCachedLocation(nullptr);  // the first fix is the one fed below
    auto tracker = trackerFor(mode);
    tracker->startTracking();
    // Drains the main queue so that whatever the start queued has run before the fix is fed.
    loop->runUntilIdle();
    feed(kHere);
    // firstTimeCalled reads false once that fix has used up the first call, so every fix a test
    // feeds after this is sent as a later update.
    EXPECT_FALSE(tracker->firstTimeCalled());
    return tracker;
  }

  // The same fix as fixAt, held in a shared pointer to const so that an assertion can match the
  // router's location pointer against it by identity.
  LocationPtr fixPtr(LocationCoordinate2D at, double accuracy, platform::Date time) const {
    return std::make_shared<const Location>(fixAt(at, accuracy, time));
  }
};

TEST_F(TrackingModesTest, StartSetsTheManagerUpForTheMode) {
  struct Expected {
    double accuracy;
    double filter;
    bool indicator;
    bool pauses;
    bool updating;
    bool significant;
    bool requested;
    std::size_t backgroundTasks;
  };
  const Expected expected[] = {
      {100, 25, true, true, true, false, false, 0},
      {100, 50, false, true, true, false, false, 0},
      // Passive sets neither accuracy nor filter: the manager's own settings stay.
      {platform::kLocationAccuracyBest, platform::kDistanceFilterNone, false, false, false, true,
       true, 1},
  };
  // i indexes both allModes() and expected, so the rows must follow the mode order active,
  // reactive, passive, the same order the accuracy test's mapping assumes.
  for (std::size_t i = 0; i < allModes().size(); ++i) {
    const auto& mode = allModes()[i];
    SCOPED_TRACE(mode.label);
    auto tracker = trackerFor(mode);
    // Counted before the start so each mode must add exactly one request, and that request must be
    // for Always.
    const auto requestsBefore = service->authorizationRequests().size();
    tracker->startTracking();
    // Read before the loop runs, so these are the settings startTracking made at once.
    const auto state = stateOf(*tracker);
    EXPECT_EQ(state.delegate, tracker.get());
    EXPECT_EQ(state.desiredAccuracy, expected[i].accuracy);
    EXPECT_EQ(state.distanceFilter, expected[i].filter);
    EXPECT_EQ(state.showsBackgroundLocationIndicator, expected[i].indicator);
    EXPECT_TRUE(state.allowsBackgroundLocationUpdates);
    EXPECT_EQ(state.pausesLocationUpdatesAutomatically, expected[i].pauses);
    EXPECT_TRUE(state.monitoringVisits);
    EXPECT_EQ(state.updatingLocation, expected[i].updating);
    EXPECT_EQ(state.monitoringSignificantChanges, expected[i].significant);
    EXPECT_EQ(state.locationRequested, expected[i].requested);
    const auto requests = service->authorizationRequests();
    ASSERT_EQ(requests.size(), requestsBefore + 1);
    EXPECT_EQ(requests.back(), platform::SimulatedLocationService::AuthorizationRequest::Always);
    // Only the passive row expects an open background task, exactly one.
    EXPECT_EQ(application->openTasks().size(), expected[i].backgroundTasks);
    // The start's log line is the mode's label followed by " Tracking ", trailing space included.
    EXPECT_EQ(testing::logMessages().back(), mode.label + " Tracking ");
    // Drains the queue before the next mode's tracker is made, so that no work left by this mode
    // runs under the next one.
    loop->runUntilIdle();
  }
}

TEST_F(TrackingModesTest, FirstCallSendsTheLatestFixAsStationaryLaterOnesTheNewestAsMoving) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    forgetLastPosition();
    router->calls.clear();
    auto tracker = runningTracker(mode);
    // The fix fed in runningTracker goes out at once as the first call: stationary, speed 0, not
    // manual.
    ASSERT_EQ(router->calls.size(), 1u);
    EXPECT_EQ(router->calls[0].location->coordinate(), kHere);
    EXPECT_EQ(router->calls[0].activity, kStationary);
    EXPECT_EQ(router->calls[0].speed, 0);
    EXPECT_FALSE(router->calls[0].isManual);
    // A tracked fix carries neither a location id nor a recorded time.
    EXPECT_FALSE(router->calls[0].locationId || router->calls[0].recordedAt);

    // Of fixes stamped t-2, t and t, the first stamped t; speed in whole km/h (20 m in 10 s).
    loop->advanceBy(10s);
    const auto t = now();
    const auto older = fixPtr(northOf(kHere, 10), 5, t - 2s);
    const auto newest = fixPtr(northOf(kHere, 20), 5, t);
    const auto tie = fixPtr(northOf(kHere, 30), 5, t);
    // One batch makes one call; older loses on its time, and tie, though stamped t as well, comes
    // after newest in the list.
    tracker->didUpdateLocations(*tracker->locationManager(), {older, newest, tie});
    ASSERT_EQ(router->calls.size(), 2u);
    EXPECT_EQ(router->calls[1].location, newest);
    EXPECT_EQ(router->calls[1].activity, kMoving);
    EXPECT_EQ(router->calls[1].speed, 7);  // 7.2 km/h
    const auto log = testing::logMessages();
    // The update is logged with its accuracy written to one decimal, so 5 appears as "5.0".
    EXPECT_NE(std::find(log.begin(), log.end(), mode.label + " location update:5.0"), log.end());
    loop->runUntilIdle();

    // A region exit, once the first call is past, sends the latest fix as moving.
    loop->advanceBy(1s);
    // The exit carries no fix of its own; the call takes the service's cached location, here 40 m
    // north of kHere.
    service->setCachedLocation(fixPtr(northOf(kHere, 40), 5, now()));
    tracker->didExitRegion(*tracker->locationManager(), kHostRegion);
    ASSERT_EQ(router->calls.size(), 3u);
    EXPECT_EQ(router->calls[2].activity, kMoving);
    loop->runUntilIdle();
  }

  // An exit heard first counts as the first call; without a latest fix it still uses it up.
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    router->calls.clear();
    // With no cached location the exit below has nothing to send, yet firstTimeCalled still turns
    // false.
    service->setCachedLocation(nullptr);
    auto tracker = trackerFor(mode);
    tracker->startTracking();
    loop->runUntilIdle();
    tracker->didExitRegion(*tracker->locationManager(), kHostRegion);
    EXPECT_FALSE(tracker->firstTimeCalled());
    EXPECT_TRUE(router->calls.empty());
    // A second tracker, started fresh: its first exit, at kHere, goes as stationary, and its
    // second, 50 m north a second later, goes as moving.
    auto second = trackerFor(mode);
    second->startTracking();
    loop->runUntilIdle();
    for (const double metres : {0.0, 50.0}) {
      loop->advanceBy(1s);
      service->setCachedLocation(fixPtr(northOf(kHere, metres), 5, now()));
      second->didExitRegion(*second->locationManager(), kHostRegion);
    }
    // Both exits of the second tracker are sent, while the first tracker's exit sent nothing.
    ASSERT_EQ(router->calls.size(), 2u);
    EXPECT_EQ(router->calls[0].activity, kStationary);
    EXPECT_EQ(router->calls[1].activity, kMoving);
    loop->runUntilIdle();
  }
}

TEST_F(TrackingModesTest, AUsedFixLeavesItsPositionAndSpeedWindowInTheSettingsFile) {
  forgetLastPosition();
  auto tracker = runningTracker(allModes().front());
  // 200 m every 20 s: 36 km/h, past the distance filter of 100 m that speed brings; the window
  // fills up to five speeds and keeps four.
  for (int step = 1; step <= 6; ++step) {
    loop->advanceBy(20s);
    // Each step lies 200 m further north and 20 s later: 10 m/s, so every speed added to the
    // window is 36 km/h.
    feed(northOf(kHere, 200.0 * step));
  }
  // The settings must be backed by the SQLite suite; the assert ends the test if they are stored
  // any other way.
  const auto suite =
      std::dynamic_pointer_cast<platform::SqliteDefaultsSuite>(SharedUtil::userDefaultValue());
  ASSERT_TRUE(suite);
  const platform::SqliteDefaultsSuite file(suite->file());  // what a restart finds
  // Six steps of 200 m leave the stored latitude at 1200 m north of kHere, compared exactly.
  EXPECT_EQ(file.real(kOrvaneLatitude), northOf(kHere, 1200.0).latitude);
  EXPECT_EQ(file.value(kOrvaneTimeStamp), suite->value(kOrvaneTimeStamp));
  // The file holds the same time stamp and the same speed list that the live suite reports.
  EXPECT_EQ(file.list(kOrvaneSpeed), suite->list(kOrvaneSpeed));
  const auto window = LocationUtils::getAllSpeed();
  ASSERT_EQ(window.size(), 4u);
  // Every step has the same speed, so checking the front entry is enough.
  EXPECT_NEAR(window.front(), 36.0, 0.01);
}

TEST_F(TrackingModesTest, AccuracyFilterUsesTheModesLimitAndAsksForABetterFixOtherwise) {
  // Sent reaches the router as moving; Improved logs the failure and asks the requester for a
  // better fix; Dropped does neither.
  enum Outcome { Sent, Improved, Dropped };
  struct Case {
    TarvolinTrackingMode mode;
    bool filterOn;
    double accuracy;
    std::chrono::seconds age;
    Outcome outcome;
  };
  using M = TarvolinTrackingMode;
  // With the filter off, active sends 100 m and drops 100.1 m, reactive drops 100.1 m, and passive
  // sends 500 m; with it on, the limits are 50 m for active, 75 m for reactive and 100 m for
  // passive, an active fix 12 s old fails where one 5 s old passes, and a negative accuracy fails.
  const Case cases[] = {
      {M::active, false, 100, 0s, Sent},        {M::active, false, 100.1, 0s, Dropped},
      {M::active, true, 40, 5s, Sent},          {M::active, true, 50, 0s, Sent},
      {M::active, true, 60, 0s, Improved},      {M::active, true, 40, 12s, Improved},
      {M::reactive, false, 100.1, 0s, Dropped}, {M::reactive, true, 75, 0s, Sent},
      {M::reactive, true, 76, 0s, Improved},    {M::passive, false, 500, 0s, Sent},
      {M::passive, true, 100, 0s, Sent},        {M::passive, true, 101, 0s, Improved},
      {M::passive, true, -1, 0s, Improved},
  };
  for (const auto& c : cases) {
    // Maps the enum to allModes() by position, assuming the order active, reactive, passive.
    const auto& mode = allModes()[c.mode == M::active ? 0 : c.mode == M::reactive ? 1 : 2];
    SCOPED_TRACE(mode.label + " " + decimalText(c.accuracy) + (c.filterOn ? " on" : " off"));
    // Written before the tracker is made, so each case is judged under its own setting.
    SharedUtil::setDefaultBoolean(c.filterOn, kAccuracyFilter);
    forgetLastPosition();  // the case before sent a fix of the same time
    router->calls.clear();
    requester->improved.clear();
    service->setCachedLocation(nullptr);
    auto tracker = trackerFor(mode);
    tracker->startTracking();
    loop->runUntilIdle();
    tracker->didUpdateLocations(*tracker->locationManager(), {});  // uses up the first call

    // The fix's time is pushed back by the case's age; 12 s is enough on its own to fail an active
    // fix of 40 m.
    const auto fix = fixPtr(kHere, c.accuracy, now() - c.age);
    tracker->didUpdateLocations(*tracker->locationManager(), {fix});
    // The failure message must be the last log line exactly when a better fix is asked for, and
    // must not be for a sent or a dropped fix.
    EXPECT_EQ(testing::logMessages().back() ==
                  "location accuracy did not pass:" + decimalText(c.accuracy),
              c.outcome == Improved);
    if (c.outcome == Sent) {
      ASSERT_EQ(router->calls.size(), 1u);
      EXPECT_EQ(router->calls[0].location, fix);
      EXPECT_EQ(router->calls[0].activity, kMoving);
    } else {
      EXPECT_TRUE(router->calls.empty());
    }
    // Each improved case asks with the same value, 50, whatever the mode.
    EXPECT_EQ(requester->improved,
              c.outcome == Improved ? std::vector<std::int64_t>{50} : std::vector<std::int64_t>{});
    loop->runUntilIdle();
  }
}

TEST_F(TrackingModesTest, AFixThatLeavesTheRegionIsSentOnceAndTheFilterJudgesTheExitToo) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    forgetLastPosition();
    router->calls.clear();
    requester->improved.clear();
    // Off for the first fix; it is turned on only for the exit judged in the second half.
    SharedUtil::setDefaultBoolean(false, kAccuracyFilter);
    auto tracker = runningTracker(mode);

    // 1 km in 11 s: out of the region around the first fix and past every distance filter, so
    // both the region exit and the update bring this fix. It goes once, at its real speed, and
    // the window holds that speed only.
    loop->advanceBy(11s);
    // 1000 m in 11 s is 90.909 m/s × 3.6 = 327.27 km/h, sent as 327; although both the exit and
    // the update bring this fix, only one call results.
    feed(northOf(kHere, 1000));
    ASSERT_EQ(router->calls.size(), 2u);
    EXPECT_EQ(router->calls[1].location->coordinate(), northOf(kHere, 1000));
    EXPECT_EQ(router->calls[1].speed, 327);
    // Compared exactly, so the window must keep the speed to four decimals, 327.2727, not the full
    // 327.272727….
    EXPECT_EQ(LocationUtils::getAllSpeed(), std::vector<double>{327.2727});

    // With the filter on, a 500 m fix that left the region is judged as an update's would be.
    SharedUtil::setDefaultBoolean(true, kAccuracyFilter);
    loop->advanceBy(5s);
    service->setCachedLocation(fixPtr(northOf(kHere, 2000), 500, now()));
    // The exit takes the cached 500 m fix; 500 m exceeds the filter limit of every mode, so
    // nothing new is sent and a better fix is asked for with 50.
    tracker->didExitRegion(*tracker->locationManager(), kHostRegion);
    EXPECT_EQ(router->calls.size(), 2u);
    EXPECT_EQ(requester->improved, std::vector<std::int64_t>{50});
    EXPECT_EQ(testing::logMessages().back(), "location accuracy did not pass:500.0");
    tracker->stopTracking();  // its regions go with it, and no region is left for the next mode
    loop->runUntilIdle();
  }
}

TEST_F(TrackingModesTest, AnotherStoredModeStopsTheTrackerBeforeTheFixIsUsed) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    router->calls.clear();
    auto tracker = runningTracker(mode);
    // Makes sure the manager has the tracker as its delegate before the stored mode changes.
    ASSERT_TRUE(service->state(*tracker->locationManager())->delegate);
    // A region of the host's own, which must outlive the tracker's teardown.
    ASSERT_TRUE(hostManager->startMonitoring(kHostRegion));
    const auto window = LocationUtils::getAllSpeed();
    // Stores a mode other than the tracker's own: reactive for active, active for reactive and
    // passive.
    SaveUtilis::saveTrackingOptions(mode.mode == TarvolinTrackingMode::active
                                        ? TarvolinTrackingMode::reactive
                                        : TarvolinTrackingMode::active);

    loop->advanceBy(5s);
    tracker->didUpdateLocations(*tracker->locationManager(),
                                {fixPtr(northOf(kHere, 200), 5, now())});
    // The 200 m fix is not sent, and the speed window and last location stay as the first fix left
    // them.
    EXPECT_EQ(router->calls.size(), 1u);
    EXPECT_EQ(LocationUtils::getAllSpeed(), window);
    EXPECT_EQ(LocationUtils::getLastLocation().coordinate(), kHere);
    EXPECT_TRUE(tracker->locationManager());  // the teardown comes later
    loop->runUntilIdle();
    // Once the queue has run, the manager is gone and the tracker's regions with it, while the
    // host's region stays exactly as it was.
    EXPECT_FALSE(tracker->locationManager());
    EXPECT_TRUE(libraryRegions().empty());
    EXPECT_FALSE(region(OrvaneReActiveTracking::kRegionIdentifier));
    EXPECT_EQ(region(kHostRegion.identifier), kHostRegion);
    hostManager->stopMonitoring(kHostRegion);
  }
}

TEST_F(TrackingModesTest, AFixOnTheEquatorOrPrimeMeridianIsDroppedPassiveAsksForAnother) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    forgetLastPosition();  // the mode before sent a fix of the same time
    router->calls.clear();
    auto tracker = runningTracker(mode);
    ASSERT_FALSE(stateOf(*tracker).locationRequested);
    service->setCachedLocation(nullptr);  // so that a new request waits instead of being answered
    const auto regions = service->monitoredRegions();
    // One fix at latitude 0 and one at longitude 0; each is dropped on its own.
    for (const LocationCoordinate2D at : {LocationCoordinate2D{0.0, 13.4}, {52.5, 0.0}}) {
      tracker->didUpdateLocations(*tracker->locationManager(), {fixPtr(at, 5, now())});
    }
    EXPECT_EQ(router->calls.size(), 1u);
    // Dropped fixes add or remove no monitored region.
    EXPECT_EQ(service->monitoredRegions(), regions);
    // Only the passive tracker asks for a new location after a dropped fix; the other modes leave
    // the request flag false, as the start left it.
    EXPECT_EQ(stateOf(*tracker).locationRequested, mode.mode == TarvolinTrackingMode::passive);
    loop->runUntilIdle();
  }
}

TEST_F(TrackingModesTest, AVisitSendsTheLatestFixAsStationaryAndChangesNothingElse) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    router->calls.clear();
    auto tracker = runningTracker(mode);
    loop->advanceBy(30s);
    const auto regions = service->monitoredRegions();
    const auto window = LocationUtils::getAllSpeed();
    // A visit 40 m north of kHere; its coordinate is not what gets sent.
    const platform::Visit visit{northOf(kHere, 40), 20.0, now() - 10min, std::nullopt};
    ASSERT_TRUE(service->feedVisit(visit));
    loop->runUntilIdle();
    ASSERT_EQ(router->calls.size(), 2u);
    const auto& sent = router->calls[1];
    // The call carries the service's cached location, not the visit's coordinate.
    EXPECT_EQ(sent.location->coordinate(), service->cachedLocation()->coordinate());
    EXPECT_EQ(sent.activity, kStationary);
    EXPECT_EQ(sent.speed, 0);
    EXPECT_FALSE(sent.isManual);
    EXPECT_EQ(service->monitoredRegions(), regions);
    EXPECT_EQ(LocationUtils::getAllSpeed(), window);
    // The stored last position is still the first fix at kHere.
    EXPECT_EQ(LocationUtils::getLastLocation().coordinate(), kHere);

    // Whatever another mode is stored, a visit is sent; one on the equator is not.
    SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
    ASSERT_TRUE(service->feedVisit(visit));
    loop->runUntilIdle();
    EXPECT_EQ(router->calls.size(), 3u);
    const LocationCoordinate2D equator{0.0, 13.4};
    // With both the cached fix and the visit at latitude 0, no call is made.
    service->setCachedLocation(fixPtr(equator, 5, now()));
    ASSERT_TRUE(service->feedVisit({equator, 20.0, now(), std::nullopt}));
    loop->runUntilIdle();
    EXPECT_EQ(router->calls.size(), 3u);
  }
}

TEST_F(TrackingModesTest, AGrantTurnsTrackingOnWithARegionAnythingElseOffWithAStatusReport) {
  using S = AuthorizationStatus;
  struct Case {
    S status;
    bool withFix;
    bool online;
  };
  // The rows cover both granted statuses, a grant without a fix, and refusals both online and
  // offline.
  const Case cases[] = {
      {S::AuthorizedAlways, true, true},  {S::AuthorizedWhenInUse, true, true},
      {S::AuthorizedAlways, false, true}, {S::Denied, true, true},
      {S::Denied, true, false},           {S::Restricted, false, true},
      {S::NotDetermined, true, false},
  };
  for (const auto& mode : allModes()) {
    for (const auto& c : cases) {
      // The status's raw number is what the permission log line carries.
      const int raw = static_cast<int>(c.status);
      SCOPED_TRACE(mode.label + " " + std::to_string(raw) + (c.withFix ? " fix" : ""));
      service->setCachedLocation(nullptr);
      auto tracker = trackerFor(mode);
      tracker->startTracking();
      loop->runUntilIdle();
      gps->reports.clear();
      // Set to the opposite of the expected outcome, so the check after the call proves that the
      // handler wrote the flag.
      SharedUtil::setDefaultBoolean(!platform::isAuthorized(c.status), kIsLocationTracking);
      // A refusal's single report carries this connection state: true when online, false when
      // offline.
      reachability->setConnection(c.online ? platform::ConnectionKind::Wifi
                                           : platform::ConnectionKind::None);
      service->setCachedLocation(c.withFix ? fixPtr(kHere, 5, now()) : nullptr);

      tracker->didChangeAuthorization(*tracker->locationManager(), c.status);
      EXPECT_EQ(testing::logMessages().back(),
                mode.label + " location permission:" + std::to_string(raw));
      EXPECT_EQ(SharedUtil::getDefaultBoolean(kIsLocationTracking),
                platform::isAuthorized(c.status));
      const auto made = region(KGeofenceRegionIdentifier);
      // A grant with a cached fix makes a 100 m exit region around that fix and no report; a grant
      // without a fix makes neither; a refusal makes no region and one report.
      if (platform::isAuthorized(c.status) && c.withFix) {
        ASSERT_TRUE(made);
        EXPECT_EQ(made->center, kHere);
        EXPECT_EQ(made->radius, 100.0);
        EXPECT_TRUE(made->notifyOnExit);
        EXPECT_TRUE(gps->reports.empty());
      } else {
        EXPECT_FALSE(made);
        EXPECT_EQ(gps->reports, platform::isAuthorized(c.status) ? std::vector<bool>{}
                                                                 : std::vector<bool>{c.online});
      }
      // No status, not even a refusal, drops the location manager.
      EXPECT_TRUE(tracker->locationManager());
      // Removes the geofence so that the next case starts without one.
      tracker->clearGeofence();
      loop->runUntilIdle();
    }
  }
}

TEST_F(TrackingModesTest, ADenialFromTheServiceLeavesTheTrackerRunning) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    auto tracker = runningTracker(mode);
    // This change is announced by the service and reaches the tracker only when the queue runs,
    // not through a direct call.
    service->setAuthorization(AuthorizationStatus::Denied);
    gps->reports.clear();
    loop->runUntilIdle();
    EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
    // A single report is made, and it is true; Denied shows up in the log as raw value 2.
    EXPECT_EQ(gps->reports, std::vector<bool>{true});
    // The tracker stays the delegate after a denial.
    EXPECT_EQ(stateOf(*tracker).delegate, tracker.get());
    const auto log = testing::logMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), mode.label + " location permission:2"), log.end());
    service->setAuthorization(AuthorizationStatus::AuthorizedAlways);
    loop->runUntilIdle();
    // A later grant through the service turns the tracking flag back on.
    EXPECT_TRUE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  }
}

TEST_F(TrackingModesTest, AFailureIsPrintedAndLogged) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    auto tracker = runningTracker(mode);
    // The message goes to the console as is, and to the log after the mode label and " location
    // failed:".
    service->fail(platform::kLocationErrorLocationUnknown, "No fix within the time");
    loop->runUntilIdle();
    EXPECT_EQ(console->lines().back(), "No fix within the time");
    EXPECT_EQ(testing::logMessages().back(),
              mode.label + " location failed:No fix within the time");
    EXPECT_EQ(stateOf(*tracker).delegate, tracker.get());
  }
}

TEST_F(TrackingModesTest, StopTearsDownLaterAndAStartMadeMeanwhileWins) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    auto tracker = runningTracker(mode);
    ASSERT_TRUE(hostManager->startMonitoring(kHostRegion));
    // startGeneration rises by one for each start made on the main thread.
    const auto generation = tracker->startGeneration();

    // Stop, then start again before the teardown ran: still tracking.
    tracker->stopTracking();
    // Two stops and then a start, all before the queue runs; the generation counts only the start.
    tracker->stopTracking();
    tracker->startTracking();
    EXPECT_EQ(tracker->startGeneration(), generation + 1);
    // The teardown queued by the stops runs here, yet the manager, its delegate and visit
    // monitoring all remain, because a start came after it.
    loop->runUntilIdle();
    ASSERT_TRUE(tracker->locationManager());
    EXPECT_EQ(stateOf(*tracker).delegate, tracker.get());
    EXPECT_EQ(stateOf(*tracker).monitoringVisits, true);
    const auto sent = router->calls.size();
    loop->advanceBy(20s);
    feed(northOf(kHere, 600));
    // After the restart, a fix still reaches the router as moving.
    EXPECT_GT(router->calls.size(), sent);
    EXPECT_EQ(router->calls.back().activity, kMoving);

    // A stop alone: the manager stays until the main queue runs the teardown.
    tracker->stopTracking();
    // A stop on its own keeps the manager until the loop runs.
    EXPECT_TRUE(tracker->locationManager());
    loop->runUntilIdle();
    EXPECT_FALSE(tracker->locationManager());
    EXPECT_TRUE(libraryRegions().empty());
    EXPECT_FALSE(region(OrvaneReActiveTracking::kRegionIdentifier));
    EXPECT_EQ(region(kHostRegion.identifier), kHostRegion);
    // With no manager a stop does nothing.
    tracker->stopTracking();
    loop->runUntilIdle();
    EXPECT_FALSE(tracker->locationManager());
    hostManager->stopMonitoring(kHostRegion);
  }
}

TEST_F(TrackingModesTest, AStartOrStopFromAnotherThreadTakesEffectOnTheMainQueue) {
  for (const auto& mode : allModes()) {
    SCOPED_TRACE(mode.label);
    auto tracker = trackerFor(mode);
    // The start is made off the main thread and joined, so it has returned before the check below.
    std::thread([&] { tracker->startTracking(); }).join();
    // The generation stays 0 until the main queue runs the start.
    EXPECT_EQ(tracker->startGeneration(), 0u);
    loop->runUntilIdle();
    EXPECT_EQ(tracker->startGeneration(), 1u);
    ASSERT_TRUE(tracker->locationManager());
    // A stop followed by a start from one other thread ends, once the queue runs, with the tracker
    // still the delegate.
    std::thread([&] {
      tracker->stopTracking();
      tracker->startTracking();
    }).join();
    loop->runUntilIdle();
    EXPECT_EQ(stateOf(*tracker).delegate, tracker.get());
    // A lone stop from another thread removes the manager once the queue has run.
    std::thread([&] { tracker->stopTracking(); }).join();
    loop->runUntilIdle();
    EXPECT_FALSE(tracker->locationManager());
  }
}

}  // namespace
}  // namespace tarvolin
