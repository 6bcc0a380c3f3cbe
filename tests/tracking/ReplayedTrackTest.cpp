// The three modes on a recorded trip: a city drive at 12 m/s, a faster road at 26 m/s, a stop of
// a minute with a visit, and a walk at 1.5 m/s, replayed on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/location/RecordedTrack.hpp"
#include "platform/location/TrackReplayer.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/ModeFixture.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/TimeBasedLocationManager.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;

// Whole km/h between fixes of one stretch: 43.2, 93.6 and 5.4 km/h.
constexpr int kCitySpeed = 43;
constexpr int kRoadSpeed = 93;
constexpr int kWalkSpeed = 5;
constexpr auto kVisitAt = 210s;  // during the stop
// Off the route: entering any region re-centres passive mode's own.
const platform::CircularRegion kDepotRegion{{52.49, 13.40}, 400.0, "HostDepot", true, true};

class ReplayedTrackTest : public testing::ModeFixture {
 protected:
  void SetUp() override {
    ModeFixture::SetUp();
    track = platform::RecordedTrack::load(TARVOLIN_TEST_SOURCE_DIR "/data/drive-stop-walk.gpx");
    ASSERT_TRUE(track.ok()) << track.error();
    ASSERT_TRUE(hostManager->startMonitoring(kDepotRegion));
  }

  /// Starts the mode, replays the whole track one second at a time with a visit during the stop,
  /// and checks `invariant` after every second once the first fix was sent.
  void replay(const testing::ModeCase& mode, const std::function<void()>& invariant) {
    tracker = trackerFor(mode);
    tracker->startTracking();
    loop->runUntilIdle();
    platform::TrackReplayer replayer(service, track.points());
    replayer.start();
    for (auto elapsed = 1s; replayer.isRunning() || elapsed < 10s; elapsed += 1s) {
      loop->advanceBy(1s);
      if (elapsed == kVisitAt) {
        const auto before = router->calls.size();
        const auto last = LocationUtils::getLastLocation().coordinate();
        const auto regions = service->monitoredRegions();
        ASSERT_TRUE(service->feedVisit(
            {service->cachedLocation()->coordinate(), 15.0, now() - 5min, std::nullopt}))
            << mode.label;
        loop->runUntilIdle();
        EXPECT_EQ(router->calls.size(), before + 1);
        visitCall = before;  // the visit's call to the router
        EXPECT_EQ(router->calls[before].activity, kStationary);
        EXPECT_EQ(router->calls[before].speed, 0);
        EXPECT_EQ(LocationUtils::getLastLocation().coordinate(), last);
        EXPECT_EQ(service->monitoredRegions(), regions);
      }
      if (!router->calls.empty()) invariant();
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(replayer.fedCount(), track.points().size());
    EXPECT_EQ(region(kDepotRegion.identifier), kDepotRegion);
  }

  /// The first call is the first point, standing still; every other one but the visit moves.
  /// No fix goes twice.
  void expectActivities() const {
    ASSERT_GE(router->calls.size(), 3u);
    std::set<platform::Date> times;
    for (const auto& call : router->calls) {
      EXPECT_TRUE(times.insert(call.location->timestamp()).second) << "sent twice";
    }
    EXPECT_EQ(router->calls[0].location->coordinate(), track.points()[0].fix.coordinate());
    EXPECT_EQ(router->calls[0].activity, kStationary);
    EXPECT_EQ(router->calls[0].speed, 0);
    for (std::size_t i = 1; i < router->calls.size(); ++i) {
      EXPECT_EQ(router->calls[i].activity, i == visitCall ? kStationary : kMoving) << i;
      EXPECT_FALSE(router->calls[i].isManual);
    }
  }

  std::set<int> speeds() const {
    std::set<int> seen;
    for (const auto& call : router->calls) seen.insert(call.speed);
    return seen;
  }

  /// Every radius an exit region of the speed bands may have.
  static bool isBand(double radius) {
    return std::set<double>{100, 200, 300, 400, 500, 700, 1000}.contains(radius);
  }

  platform::RecordedTrack track;
  std::unique_ptr<ModeTracker> tracker;
  std::size_t visitCall = SIZE_MAX;
};

TEST_F(ReplayedTrackTest, ActiveKeepsOneRegionAtTheBandRadiusAndAQuarterOfItAsFilter) {
  std::set<double> radii;
  replay(testing::allModes()[0], [&] {
    const auto regions = libraryRegions();
    ASSERT_EQ(regions.size(), 1u);
    ASSERT_EQ(regions[0].identifier.size(), std::string(KGeofenceRegionIdentifier).size() + 36);
    ASSERT_TRUE(isBand(regions[0].radius)) << regions[0].radius;
    radii.insert(regions[0].radius);
    EXPECT_EQ(stateOf(*tracker).distanceFilter, regions[0].radius / 4.0);
    EXPECT_EQ(stateOf(*tracker).desiredAccuracy, platform::kLocationAccuracyHundredMeters);
  });
  expectActivities();
  const auto seen = speeds();
  for (int speed : {kCitySpeed, kRoadSpeed, kWalkSpeed}) EXPECT_TRUE(seen.contains(speed)) << speed;
  EXPECT_LE(*seen.rbegin(), kRoadSpeed);
  EXPECT_TRUE(radii.contains(400.0) && radii.contains(700.0));
  EXPECT_EQ(libraryRegions()[0].radius, 100.0);  // walking again
}

TEST_F(ReplayedTrackTest, ReactiveMovesItsRegionWithHalfTheRadiusAndKilometresWhenFast) {
  std::set<double> accuracies;
  replay(testing::allModes()[1], [&] {
    EXPECT_TRUE(libraryRegions().empty());
    const auto own = region(OrvaneReActiveTracking::kRegionIdentifier);
    ASSERT_TRUE(own);
    ASSERT_TRUE(isBand(own->radius)) << own->radius;
    const auto state = stateOf(*tracker);
    EXPECT_EQ(state.distanceFilter, own->radius / 2.0);
    EXPECT_EQ(state.desiredAccuracy, own->radius >= 700 ? platform::kLocationAccuracyKilometer
                                                        : platform::kLocationAccuracyHundredMeters);
    accuracies.insert(state.desiredAccuracy);
  });
  expectActivities();
  const auto seen = speeds();
  for (int speed : {kCitySpeed, kRoadSpeed, kWalkSpeed}) EXPECT_TRUE(seen.contains(speed)) << speed;
  EXPECT_EQ(accuracies.size(), 2u);
  EXPECT_EQ(stateOf(*tracker).desiredAccuracy, platform::kLocationAccuracyHundredMeters);
  tracker->stopTracking();
  loop->runUntilIdle();
  EXPECT_FALSE(region(OrvaneReActiveTracking::kRegionIdentifier));
}

TEST_F(ReplayedTrackTest, PassiveReCentresItsOneExactRegionOnEachFixItUses) {
  std::set<double> radii;
  replay(testing::allModes()[2], [&] {
    const auto regions = libraryRegions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].identifier, KGeofenceRegionIdentifier);
    // Centred on the last fix used (a visit moves nothing).
    auto used = router->calls.rbegin();
    if (router->calls.size() - 1 == visitCall) ++used;
    EXPECT_EQ(regions[0].center, used->location->coordinate());
    ASSERT_TRUE(isBand(regions[0].radius)) << regions[0].radius;
    radii.insert(regions[0].radius);
  });
  expectActivities();
  std::set<double> centres;  // the track runs due north
  for (const auto& call : router->calls) centres.insert(call.location->coordinate().latitude);
  EXPECT_GE(centres.size(), 8u);
  EXPECT_TRUE(radii.contains(100.0));
  EXPECT_GT(*radii.rbegin(), 100.0);
  EXPECT_TRUE(speeds().contains(kCitySpeed));
  EXPECT_FALSE(stateOf(*tracker).updatingLocation);
}

TEST_F(ReplayedTrackTest, CustomWithAnIntervalOfZeroSendsEachFixOnceAtTheSpeedDriven) {
  // Each tick of the sender (every second) restarts the updates, which bring the latest fix
  // again: still each fix fed goes at most once, measured from the one sent before it.
  auto sender = std::make_shared<TimeBasedLocationManager>();
  TimeBasedLocationManager::setSharedForTesting(sender);
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  auto options = std::make_shared<TarvolinTrackingCustomMethods>();
  options->updateInterval = 0;
  OrvaneCustomTracking custom;
  custom.startTracking(options);
  loop->runUntilIdle();
  platform::TrackReplayer replayer(service, track.points());
  replayer.start();
  while (replayer.isRunning()) loop->advanceBy(1s);
  loop->advanceBy(10s);
  custom.stopTracking();

  EXPECT_EQ(replayer.fedCount(), track.points().size());
  ASSERT_GT(router->calls.size(), track.points().size() / 2);
  EXPECT_LE(router->calls.size(), replayer.fedCount());
  std::set<platform::Date> times;
  std::set<std::string> activities;
  for (const auto& call : router->calls) {
    EXPECT_TRUE(times.insert(call.location->timestamp()).second) << "sent twice";
    activities.insert(call.activity);
  }
  const auto seen = speeds();
  for (int speed : {kCitySpeed, kRoadSpeed, kWalkSpeed}) EXPECT_TRUE(seen.contains(speed)) << speed;
  EXPECT_EQ(activities, (std::set<std::string>{kStationary, kMoving}));
  TimeBasedLocationManager::setSharedForTesting(nullptr);
}

}  // namespace
}  // namespace tarvolin
