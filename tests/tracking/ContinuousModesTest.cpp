// What sets the active and reactive modes apart: the distance filter and accuracy that follow
// the exit-region radius, and the region each one keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/SaveUtilis.hpp"
#include "tracking/ModeFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using testing::northOf;

using testing::kHere;
constexpr double kHundred = platform::kLocationAccuracyHundredMeters;
constexpr double kKilometre = platform::kLocationAccuracyKilometer;

// Adds one helper that brings a mode's tracker to the point where an always-authorization grant
// has made the grant's region.
class ContinuousModesTest : public testing::ModeFixture {
 protected:
  /// A started tracker with no last position, a host region, and the grant's region around
  /// kHere.
  std::unique_ptr<ModeTracker> grantedTracker(const testing::ModeCase& mode) {
    forgetLastPosition();
    // The cached fix is cleared before the start and set only after the host region exists, so the
    // authorization change below finds a fix at kHere.
    service->setCachedLocation(nullptr);
    auto tracker = trackerFor(mode);
    tracker->startTracking();
    loop->runUntilIdle();
    // The host's own region, under a separate identifier, is checked at the end of each test to
    // survive the tracker's region handling.
    EXPECT_TRUE(hostManager->startMonitoring({{52.5, 13.4}, 300.0, "HostShop", true, false}));
    service->setCachedLocation(std::make_shared<const Location>(testing::fixAt(kHere, 5, now())));
    tracker->didChangeAuthorization(*tracker->locationManager(),
                                    platform::AuthorizationStatus::AuthorizedAlways);
    EXPECT_TRUE(region(KGeofenceRegionIdentifier));
    return tracker;
  }
};

TEST_F(ContinuousModesTest, DistanceFilterAndAccuracyFollowTheRadius) {
  struct Case {
    std::int64_t radius;
    double activeFilter;
    double reactiveFilter;
    double reactiveAccuracy;
  };
  // Active filters are a quarter of the radius and reactive filters half of it. For example, 400
  // gives 100 and 200. Every radius below 200 in these cases (150, 0, -100) gives the results of
  // 100. Reactive accuracy turns to the kilometre value somewhere between 500 and 700, while
  // active accuracy stays at a hundred metres.
  const Case cases[] = {
      {100, 25, 50, kHundred},      {200, 50, 100, kHundred},  {300, 75, 150, kHundred},
      {400, 100, 200, kHundred},    {500, 125, 250, kHundred}, {700, 175, 350, kKilometre},
      {1000, 250, 500, kKilometre}, {150, 25, 50, kHundred},   {0, 25, 50, kHundred},
      {-100, 25, 50, kHundred},
  };
  OrvaneActiveTracking active;
  OrvaneReActiveTracking reactive;
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::reactive);
  active.startTracking();
  reactive.startTracking();
  loop->runUntilIdle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.radius);
    active.updateLocationManager(c.radius);
    reactive.updateLocationManager(c.radius);
    EXPECT_EQ(stateOf(active).distanceFilter, c.activeFilter);
    EXPECT_EQ(stateOf(active).desiredAccuracy, kHundred);
    EXPECT_EQ(stateOf(reactive).distanceFilter, c.reactiveFilter);
    EXPECT_EQ(stateOf(reactive).desiredAccuracy, c.reactiveAccuracy);
  }
  reactive.updateLocationManager(200);
  // The log prints both figures with one decimal; for 700 the kilometre accuracy appears as
  // 1000.0.
  EXPECT_EQ(testing::logMessages().back(), "Distance filter 100.0    Accuracy   100.0");
  reactive.updateLocationManager(700);
  EXPECT_EQ(testing::logMessages().back(), "Distance filter 350.0    Accuracy   1000.0");
  OrvaneReActiveTracking unstarted;
  unstarted.updateLocationManager(700);
  // A tracker that was never started logs nil for both values instead of numbers.
  EXPECT_EQ(testing::logMessages().back(), "Distance filter nil    Accuracy   nil");
}

TEST_F(ContinuousModesTest, ActiveKeepsOneFreshRegionPerUsedFix) {
  auto tracker = grantedTracker(testing::allModes()[0]);

  std::string previous;
  for (int i = 0; i < 3; ++i) {
    // Advancing the clock before each fix gives every fed position a later time stamp than the one
    // before.
    loop->advanceBy(10s);
    feed(northOf(kHere, 100.0 * (i + 1)));
    const auto regions = libraryRegions();
    ASSERT_EQ(regions.size(), 1u);
    // The identifier is the grant's base identifier followed by a 36-character suffix, and the
    // suffix differs after each used fix.
    EXPECT_EQ(regions[0].identifier.size(), std::string(KGeofenceRegionIdentifier).size() + 36);
    EXPECT_NE(regions[0].identifier, previous);
    // The region is centred on the cached location, so each used fix has become the cached one.
    EXPECT_EQ(regions[0].center, service->cachedLocation()->coordinate());
    EXPECT_EQ(regions[0].radius, 100.0);
    previous = regions[0].identifier;
  }
  EXPECT_TRUE(region("HostShop"));
}

TEST_F(ContinuousModesTest, ReactiveMovesOneFixedRegionThatGoesWhenItStops) {
  // The same path runs for both stored modes; only what stopTracking leaves behind differs.
  for (const auto stored : {TarvolinTrackingMode::reactive, TarvolinTrackingMode::custom}) {
    SCOPED_TRACE(static_cast<int>(stored));
    auto tracker = grantedTracker(testing::allModes()[1]);

    feed(kHere);
    loop->advanceBy(10s);
    feed(northOf(kHere, 300));
    // The reactive region has a fixed identifier and follows the latest fix, here 300 m north of
    // kHere.
    const auto own = region(OrvaneReActiveTracking::kRegionIdentifier);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->center, northOf(kHere, 300));
    EXPECT_EQ(own->radius, 100.0);
    EXPECT_TRUE(libraryRegions().empty());  // the grant's region went with the first used fix

    // Once custom mode is stored, the region of that name is custom mode's to keep.
    SaveUtilis::saveTrackingOptions(stored);
    tracker->stopTracking();
    loop->runUntilIdle();
    // With reactive stored, stopping removes the region; with custom stored, the region stays.
    EXPECT_EQ(region(OrvaneReActiveTracking::kRegionIdentifier).has_value(),
              stored == TarvolinTrackingMode::custom);
    EXPECT_TRUE(region("HostShop"));
  }
}

}  // namespace
}  // namespace tarvolin
