// What the tracking tests share: the virtual loop and clock, a simulated location service, empty
// settings with the log on, the log's messages, fixes made to measure, and a router that records
// what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "platform/storage/Files.hpp"
#include "support/DiagnosticLog.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::testing {

/// Where the device stands unless a test moves it.
inline const LocationCoordinate2D kHere{52.52, 13.405};
/// The host's region that the modes monitor, a little south-west of `kHere`.
inline const platform::CircularRegion kHostRegion{{52.5, 13.4}, 250.0, "HostOffice", true, true};

/// A fix of the given accuracy (metres) at the given time; speed and course unknown unless given.
inline Location fixAt(LocationCoordinate2D coordinate, double accuracy, platform::Date time,
                      double speed = -1.0) {
  return Location(coordinate, 0.0, accuracy, 5.0, -1.0, speed, time);
}

/// The point `metres` due north of `origin`, to well within a millimetre.
inline LocationCoordinate2D northOf(LocationCoordinate2D origin, double metres) {
  if (metres == 0.0) return origin;  // the scaling below would divide 0 by 0
  const platform::Date t{};
  double degrees = metres / 111'000.0;
  for (int i = 0; i < 8; ++i) {
    const LocationCoordinate2D moved{origin.latitude + degrees, origin.longitude};
    degrees *= metres / fixAt(moved, 5, t).distance(fixAt(origin, 5, t));
  }
  return {origin.latitude + degrees, origin.longitude};
}

/// A router that keeps every position handed to it, with "current_motion" as it stood then.
class RecordingRouter final : public LocationDataManager {
 public:
  struct Call {
    LocationPtr location;
    std::string activity;
    bool isManual = false;
    int speed = 0;
    std::optional<std::string> locationId;
    std::optional<std::string> recordedAt;
    std::string currentMotion;
  };

  void sendDataServer(const LocationPtr& location, const std::string& activity, bool isManual,
                      int speed, const std::optional<std::string>& locationId,
                      const std::optional<std::string>& recordedAt) override {
    calls.push_back({location, activity, isManual, speed, locationId, recordedAt,
                     SharedUtil::getDefaultString(kCurrentMotion)});
  }

  std::vector<Call> calls;  // main queue only
};

class TrackingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    loop = installVirtualLoop();
    service = std::make_shared<platform::SimulatedLocationService>();
    platform::Environment::current().setLocationService(service);
    // Tests of one program may share a process: start from empty settings and no log.
    auto suite = SharedUtil::userDefaultValue();
    for (const auto& [key, value] : suite->snapshot()) suite->remove(key);
    std::filesystem::remove(logFile());
    SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  }

  platform::Date now() const { return loop->now(); }

  std::shared_ptr<VirtualLoop> loop;
  std::shared_ptr<platform::SimulatedLocationService> service;
};

}  // namespace tarvolin::testing
