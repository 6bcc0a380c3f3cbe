// What the tests of custom tracking add to the mode fixture: a fresh time-based sender, custom as
// the stored mode with tracking on, no cached fix, and when the routed fixes were made.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "tracking/ModeFixture.hpp"
#include "tracking/TimeBasedLocationManager.hpp"

namespace tarvolin::testing {

class CustomFixture : public ModeFixture {
 protected:
  void SetUp() override {
    ModeFixture::SetUp();
    start = now();
    sender = std::make_shared<TimeBasedLocationManager>();
    TimeBasedLocationManager::setSharedForTesting(sender);
    SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
    SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
    service->setCachedLocation(nullptr);
  }
  void TearDown() override {
    TimeBasedLocationManager::setSharedForTesting(nullptr);
    ModeFixture::TearDown();
  }

  /// Whole seconds from the start of the test to the time stamp of each fix routed.
  std::vector<std::int64_t> sentAt() const {
    std::vector<std::int64_t> seconds;
    for (const auto& call : router->calls) {
      seconds.push_back(
          std::chrono::duration_cast<std::chrono::seconds>(call.location->timestamp() - start)
              .count());
    }
    return seconds;
  }

  platform::Date start;
  std::shared_ptr<TimeBasedLocationManager> sender;
};

}  // namespace tarvolin::testing
