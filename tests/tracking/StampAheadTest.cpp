// A position stamped ahead of the device's clock, or a clock set back under the stored last
// position, in every mode that sends positions: later positions still go, the first one older
// than the last position at speed 0. Stamps at the earliest and the latest moment a time stamp
// holds are taken in stride too: no difference of two stamps overflows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tracking/CustomFixture.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/OrvaneCustomTracking.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using testing::fixAt;
using testing::kHere;
using testing::northOf;

// 600 m a minute: past every distance filter and significant change, 36 km/h.
constexpr double kStepMetres = 600.0;
constexpr auto kStep = 60s;
constexpr auto kAhead = 1h;

class StampAheadTest : public testing::CustomFixture {
 protected:
  // One of the ways positions reach the router.
  struct Way {
    const char* name;
    TarvolinTrackingMode mode;
    std::optional<std::int64_t> interval;  // custom mode only: the interval path
  };

  // Every way positions reach the router.
  static constexpr Way kWays[] = {
      {"active", TarvolinTrackingMode::active, std::nullopt},
      {"reactive", TarvolinTrackingMode::reactive, std::nullopt},
      {"passive", TarvolinTrackingMode::passive, std::nullopt},
      {"custom", TarvolinTrackingMode::custom, std::nullopt},
      {"interval sender", TarvolinTrackingMode::custom, 30},
  };

  std::unique_ptr<ModeTracker> started(const Way& way) {
    SaveUtilis::saveTrackingOptions(way.mode);
    if (way.mode != TarvolinTrackingMode::custom) {
      for (const auto& mode : testing::allModes()) {
        if (mode.mode != way.mode) continue;
        auto tracker = mode.make();
        tracker->startTracking();
        return tracker;
      }
    }
    auto custom = std::make_unique<OrvaneCustomTracking>();
    auto options = std::make_shared<TarvolinTrackingCustomMethods>();
    options->updateInterval = way.interval;
    custom->startTracking(options);
    return custom;
  }

  // What reached the router: the latitude and the speed of each position.
  struct Sent {
    std::vector<double> latitudes;
    std::vector<int> speeds;
  };

  /// Starts the way afresh, with a last position a step south of kHere stamped `lastAt` when
  /// given, feeds five fixes a step apart northwards (the one at `oddStep` stamped `oddAt`, the
  /// others now), then stops.
  Sent drive(const Way& way, std::optional<platform::Date> lastAt, int oddStep,
             platform::Date oddAt) {
    forgetLastPosition();
    service->setCachedLocation(nullptr);
    router->calls.clear();
    sender = std::make_shared<TimeBasedLocationManager>();  // no hand-over time yet
    TimeBasedLocationManager::setSharedForTesting(sender);
    if (lastAt) LocationUtils::saveLocation(fixAt(northOf(kHere, -kStepMetres), 5, *lastAt));
    const auto tracker = started(way);
    loop->runUntilIdle();
    for (int step = 0; step < 5; ++step) {
      EXPECT_TRUE(service->feed(fixAt(fed(step), 5, step == oddStep ? oddAt : now())));
      loop->advanceBy(kStep);
    }
    Sent sent;
    for (const auto& call : router->calls) {
      sent.latitudes.push_back(call.location->coordinate().latitude);
      sent.speeds.push_back(call.speed);
    }
    tracker->stopTracking();
    loop->runUntilIdle();
    return sent;
  }

  /// Where the fix of a step is.
  static LocationCoordinate2D fed(int step) { return northOf(kHere, kStepMetres * step); }
};

TEST_F(StampAheadTest, LaterPositionsGoOnAndTheFirstOlderThanTheLastGoesAtSpeedZero) {
  struct Case {
    const char* name;
    bool lastAheadAtStart;    // a restart finds a last position an hour ahead of the clock
    int aheadFix;             // the fix of this step is stamped an hour ahead; -1 none
    std::vector<int> speeds;  // of the five fixes, one a step
  };
  const Case cases[] = {
      {"one fix an hour ahead", false, 1, {0, 0, 0, 36, 36}},
      {"the last position an hour ahead at start", true, -1, {0, 36, 36, 36, 36}},
  };
  // The filters are on: a fix stamped ahead passes them.
  SharedUtil::setDefaultBoolean(true, kAccuracyFilter);
  SharedUtil::setDefaultInteger(50, kCustomAccuracyFilter);
  for (const auto& way : kWays) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.name);
      const auto lastAt = c.lastAheadAtStart ? std::optional(now() + kAhead) : std::nullopt;
      const Sent sent = drive(way, lastAt, c.aheadFix, now() + kAhead);
      std::vector<double> all;
      for (int step = 0; step < 5; ++step) all.push_back(fed(step).latitude);
      EXPECT_EQ(sent.latitudes, all);
      EXPECT_EQ(sent.speeds, c.speeds);
    }
  }
}

// A fix, or the stored last position, stamped at the earliest or the latest moment a time stamp
// holds, with the filters off (the fix reaches the exit region's window) and on (it reaches the
// age check first). The earliest stamp is over 292 years before the clock: too old for the age
// check, and as far from the next fix as from the one before. Nothing overflows (the sanitizer
// stops the test if it does), later positions go on, and none goes twice.
TEST_F(StampAheadTest, StampsAtTheEarliestAndTheLatestMomentOverflowNothingAndTrackingGoesOn) {
  const platform::Date earliest = platform::Date::min();
  const platform::Date latest = platform::Date::max();
  struct Case {
    const char* name;
    bool lastAtStart;  // the stored last position has the stamp when tracking starts
    bool earliestStamp;
  };
  const Case cases[] = {
      {"one fix at the earliest stamp", false, true},
      {"one fix at the latest stamp", false, false},
      {"the last position at the earliest stamp at start", true, true},
      {"the last position at the latest stamp at start", true, false},
  };
  for (const bool filtersOn : {false, true}) {
    SharedUtil::setDefaultBoolean(filtersOn, kAccuracyFilter);
    if (filtersOn) {
      SharedUtil::setDefaultInteger(50, kCustomAccuracyFilter);
    } else {
      SharedUtil::removeKey(kCustomAccuracyFilter);
    }
    for (const auto& way : kWays) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(way.name) + ", " + c.name + (filtersOn ? ", filters on" : ""));
        const platform::Date stamp = c.earliestStamp ? earliest : latest;
        const int odd = c.lastAtStart ? -1 : 1;
        const Sent sent =
            drive(way, c.lastAtStart ? std::optional(stamp) : std::nullopt, odd, stamp);
        // Only the age check keeps a fix back: the earliest stamp is far too old for it.
        const bool filtered = filtersOn && !way.interval;
        std::vector<double> expected;
        for (int step = 0; step < 5; ++step) {
          if (!(step == odd && c.earliestStamp && filtered)) expected.push_back(fed(step).latitude);
        }
        EXPECT_EQ(sent.latitudes, expected);
        // A fix after one at the far stamp comes at speed 0 (thousands of years apart, or
        // earlier than it); the last two, a step apart, at 36 km/h.
        ASSERT_GE(sent.speeds.size(), 4u);
        EXPECT_EQ(sent.speeds.front(), 0);
        EXPECT_EQ(std::vector<int>(sent.speeds.end() - 2, sent.speeds.end()),
                  (std::vector<int>{36, 36}));
      }
    }
  }
}

}  // namespace
}  // namespace tarvolin
