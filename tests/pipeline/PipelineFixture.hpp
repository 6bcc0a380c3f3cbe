// A test's own empty settings (in memory), a virtual clock and a device the test sets, for the
// pipeline's message and option tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeReachability.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::testing {

// The 23 keys publish-and-save always sends beyond the five base keys, and the four device keys
// it sends only under their flags.
inline const std::vector<std::string> kSaveAlways = {"activity",
                                                     "altitude",
                                                     "app_context",
                                                     "app_id",
                                                     "battery_remaining",
                                                     "battery_status",
                                                     "course",
                                                     "gps_status",
                                                     "horizontal_accuracy",
                                                     "recorded_at",
                                                     "location_permission",
                                                     "network_status",
                                                     "speed",
                                                     "tz_offset",
                                                     "user_id",
                                                     "vertical_accuracy",
                                                     "location_events",
                                                     "geofence_events",
                                                     "trips_events",
                                                     "nearby_events",
                                                     "location_listener",
                                                     "event_listener",
                                                     "tracking_mode"};
inline const std::vector<std::string> kDeviceKeys = {"battery_saver", "device_model",
                                                     "device_manufacturer", "os_version"};

class PipelineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = platform::Environment::current();
    env.setLocationService(location);
    env.setMotion(std::make_shared<platform::MotionAuthorization>());
  }

  /// Removes every setting, as if the library had never run.
  void clearSettings() {
    auto suite = defaults->suite("dodudovovode");
    for (const auto& [key, value] : suite->snapshot()) suite->remove(key);
  }

  /// The value stored under the key, as the suite holds it.
  std::optional<platform::Value> stored(const std::string& key) {
    return defaults->suite("dodudovovode")->value(key);
  }

  std::shared_ptr<MemoryDefaultsStore> defaults = installMemoryDefaults();
  std::shared_ptr<VirtualLoop> loop = installVirtualLoop();
  std::shared_ptr<FakeDevice> device = installFakeDevice();
  std::shared_ptr<FakeReachability> reachability = installFakeReachability();
  std::shared_ptr<platform::SimulatedLocationService> location =
      std::make_shared<platform::SimulatedLocationService>();
};

}  // namespace tarvolin::testing
