// A position stamped ahead of the device's clock, or a clock set back under the stored last
// position, in every mode that sends positions: later positions still go, the first one older
// than the last position at speed 0.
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
};

TEST_F(StampAheadTest, LaterPositionsGoOnAndTheFirstOlderThanTheLastGoesAtSpeedZero) {
  const Way ways[] = {
      {"active", TarvolinTrackingMode::active, std::nullopt},
      {"reactive", TarvolinTrackingMode::reactive, std::nullopt},
      {"passive", TarvolinTrackingMode::passive, std::nullopt},
      {"custom", TarvolinTrackingMode::custom, std::nullopt},
      {"interval sender", TarvolinTrackingMode::custom, 30},
  };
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
  for (const auto& way : ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way.name) + ", " + c.name);
      forgetLastPosition();
      service->setCachedLocation(nullptr);
      router->calls.clear();
      sender = std::make_shared<TimeBasedLocationManager>();  // no hand-over time yet
      TimeBasedLocationManager::setSharedForTesting(sender);
      if (c.lastAheadAtStart) {
        LocationUtils::saveLocation(fixAt(northOf(kHere, -kStepMetres), 5, now() + kAhead));
      }
      const auto tracker = started(way);
      loop->runUntilIdle();

      std::vector<double> fed;  // latitudes
      for (int step = 0; step < 5; ++step) {
        const auto at = northOf(kHere, kStepMetres * step);
        ASSERT_TRUE(service->feed(fixAt(at, 5, step == c.aheadFix ? now() + kAhead : now())));
        fed.push_back(at.latitude);
        loop->advanceBy(kStep);
      }

      std::vector<double> sent;
      std::vector<int> speeds;
      for (const auto& call : router->calls) {
        sent.push_back(call.location->coordinate().latitude);
        speeds.push_back(call.speed);
      }
      EXPECT_EQ(sent, fed);
      EXPECT_EQ(speeds, c.speeds);
      tracker->stopTracking();
      loop->runUntilIdle();
    }
  }
}

}  // namespace
}  // namespace tarvolin
