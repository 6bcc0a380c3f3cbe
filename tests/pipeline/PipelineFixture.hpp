// A test's own empty settings (in memory), a virtual clock and a device the test sets, for the
// pipeline's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/SharedUtil.hpp"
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

/// A fix whose own timestamp differs from any time a test builds or stores it at.
inline const Location kFix{{52.52, 13.405},
                           34.5,
                           5.0,
                           3.0,
                           90.25,
                           1.2,
                           Location::Timestamp(std::chrono::seconds(1'748'736'000))};

class PipelineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = platform::Environment::current();
    env.setLocationService(location);
    env.setMotion(std::make_shared<platform::MotionAuthorization>());
  }

  /// The device the message tests describe: battery 59 % (reported as 58) and charging,
  /// low-power mode on, an "iPhone13,4" on 17.2, on Wi-Fi; location use authorised always while
  /// the services switch is off, so that the two flags cannot be mixed up.
  void describeDevice() {
    device->update([](auto& s) {
      s.monitoring = true;
      s.level = 0.59f;
      s.battery = platform::BatteryState::Charging;
      s.lowPower = true;
      s.machine = "iPhone13,4";
      s.model = "iPhone";
      s.systemVersion = "17.2";
    });
    location->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    location->setLocationServicesEnabled(false);
    reachability->setConnection(platform::ConnectionKind::Wifi);
  }

  /// Sets the message field's flag "LocationPublish<field>".
  static void flag(const std::string& field, bool on = true) {
    SharedUtil::setDefaultBoolean(on, "LocationPublish" + field);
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
