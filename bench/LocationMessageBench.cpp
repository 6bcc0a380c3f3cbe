// One live location message: the library's build (publish options and account from the settings,
// battery, power mode, permissions and network from the platform's stand-ins) against the same
// JSON built directly with nlohmann-json from values already in memory. Both get the same id and
// time, so the difference is what the library spends on reading its state.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "foundation/DeviceInfo.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "platform/Environment.hpp"

namespace {

using namespace tarvolin;

const std::string kLocationId = "65a1b2c3d4e5f60718293a4b";
const std::string kRecordedAt = "2026-01-01T00:00:00.000Z";

Location position() {
  return Location({52.52, 13.405}, 34.0, 5.0, 3.0, 90.0, 1.2, std::chrono::system_clock::now());
}

// A sandbox of the run's own, so no host's settings are touched; the library's settings as
// after a user was created with publish-and-save and the four device keys switched on.
void prepareOnce() {
  static const bool prepared = [] {
    static std::string root = (std::filesystem::temp_directory_path() / "tarvolin-bench-XXXXXX");
    if (::mkdtemp(root.data()) == nullptr) std::abort();
    ::setenv("TARVOLIN_HOME", root.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    platform::Environment::current().device()->setBatteryMonitoringEnabled(true);
    SharedUtil::setDefaultBoolean(true, kLocationPublishSave);
    for (const char* flag : {kLocationPublishbattery_saver, kLocationPublishdevice_model,
                             kLocationPublishdevice_manufacturer, kLocationPublishos_version}) {
      SharedUtil::setDefaultBoolean(true, flag);
    }
    SharedUtil::setDefaultString("user-1", kUserId);
    SharedUtil::setDefaultString("app-1", kUserAppId);
    SharedUtil::setDefaultBoolean(true, kLocationEvents);
    SharedUtil::setDefaultBoolean(true, kTripEvents);
    return true;
  }();
  (void)prepared;
}

void LibraryMessage(benchmark::State& state) {
  prepareOnce();
  const auto location = position();
  for (auto _ : state) {
    auto text = LocationUtils::getMQTTString(location, "M", false, 4, kLocationId, kRecordedAt);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(LibraryMessage);

void DirectMessage(benchmark::State& state) {
  prepareOnce();
  const auto location = position();
  // What the message holds, read once before the loop.
  auto& device = DeviceInfo::sharedInstance();
  const auto appState = device.appState();
  const auto battery = device.batteryStatus();
  const auto batteryState = device.batteryState();
  const bool authorised = device.locationState();
  const bool services = device.isLocationServicesEnabled();
  const bool network = device.networkStatus();
  const auto offset = device.timeOffSet();
  const bool lowPower = device.isLowPowerEnabled();
  const auto model = device.deviceModel();
  const auto brand = device.deviceBrand();
  const auto os = device.osVersion();
  const auto userId = TokenManager::getUserId();
  const auto appId = TokenManager::getAppId();
  const auto mode = AppUtilis::getTrackingOptionValue();
  for (auto _ : state) {
    nlohmann::json message;
    message["latitude"] = location.coordinate().latitude;
    message["longitude"] = location.coordinate().longitude;
    message["sdk_version"] = kSDKVersion;
    message["location_id"] = kLocationId;
    message["publish_only"] = false;
    message["activity"] = "M";
    message["altitude"] = location.altitude();
    message["app_context"] = appState;
    message["app_id"] = appId;
    message["battery_remaining"] = battery;
    message["battery_status"] = batteryState;
    message["course"] = location.course();
    message["gps_status"] = authorised;
    message["horizontal_accuracy"] = location.horizontalAccuracy();
    message["recorded_at"] = kRecordedAt;
    message["location_permission"] = services;
    message["network_status"] = network;
    message["speed"] = 4;
    message["tz_offset"] = offset;
    message["user_id"] = userId;
    message["vertical_accuracy"] = location.verticalAccuracy();
    message["location_events"] = true;
    message["geofence_events"] = false;
    message["trips_events"] = true;
    message["nearby_events"] = false;
    message["location_listener"] = false;
    message["event_listener"] = false;
    message["tracking_mode"] = mode;
    message["battery_saver"] = lowPower;
    message["device_model"] = model;
    message["device_manufacturer"] = brand;
    message["os_version"] = os;
    auto text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(DirectMessage);

}  // namespace

BENCHMARK_MAIN();
