/*
 * Builds the GPS and permission status from the device, account and id helpers and hands it to the
 * publishing utilities. gpsChange publishes a freshly built status when online and parks it when
 * offline. updateGpsOffline later republishes whatever status is parked. The shared instance sits
 * in a replaceable slot, so tests can swap it.
 */
#include "pipeline/LocationGpsData.hpp"

#include "foundation/DeviceInfo.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/LocationUtilsPublish.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

LocationGpsData& LocationGpsData::sharedInstance() {
  return ReplaceableInstance<LocationGpsData>::process().get();
}

void LocationGpsData::setSharedForTesting(std::shared_ptr<LocationGpsData> replacement) {
  ReplaceableInstance<LocationGpsData>::process().replace(std::move(replacement));
}

void LocationGpsData::gpsChange(bool online) {
  auto message = gpsDictionary(online);
  if (online) {
    // updateGpsOffline passes true for a status taken from the parked store; here false goes with
    // a status that was just built.
    LocationUtils::sendGpsStatus(message, false);
  } else {
    LocationUtils::parkGpsStatus(message);
  }
}

platform::Value::Dictionary LocationGpsData::gpsDictionary(bool online) {
  auto& device = DeviceInfo::sharedInstance();
  // gps_status and location_permission are fixed at false rather than read from the device. A new
  // location_id is taken from AppUtilis on each call, and recorded_at is the environment clock's
  // current time.
  return {
      {"app_context", device.appState()},
      {"app_id", TokenManager::getAppId()},
      {"battery_remaining", device.batteryStatus()},
      {"bat_saver", device.isLowPowerEnabled()},
      {"battery_status", device.batteryState()},
      {"device_manufacturer", device.deviceBrand()},
      {"device_model", device.deviceModel()},
      {"gps_status", false},
      {"location_id", AppUtilis::getLocationId()},
      {"location_permission", false},
      {"network_status", online},
      {"os_version", device.osVersion()},
      {"recorded_at", iso8601(platform::Environment::current().clock()->now())},
      {"tracking_mode", AppUtilis::getTrackingOptionValue()},
      {"tz_offset", device.timeOffSet()},
      {"user_id", TokenManager::getUserId()},
  };
}

void LocationGpsData::updateGpsOffline() {
  const auto parked = SharedUtil::getDefaultDictionary(kGPSStatus);
  // An empty dictionary means nothing is parked. Nothing here removes the parked copy, so it can
  // be sent again on a later call.
  if (!parked.empty()) LocationUtils::sendGpsStatus(parked, true);
}

}  // namespace tarvolin
