/*
 * Builds the REST location record from a live position and uploads records through the shared
 * OrvaneClient. onlineLocationData wraps the single live record in a one-element list and hands it
 * to sendOfflineLocationData, so live and queued uploads share one path and one acceptance rule:
 * the reply's message must equal kLocationUpdateSucess.
 */
#include "pipeline/LocationUtilsRest.hpp"

#include "foundation/DeviceInfo.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"
#include "rest/OrvaneClient.hpp"

namespace tarvolin::LocationUtils {

JsonDictionary onlineLocationRecord(const Location& location, const std::string& activity,
                                    std::int64_t speed) {
  auto& device = DeviceInfo::sharedInstance();
  JsonDictionary record;
  record["longitude"] = location.coordinate().longitude;
  record["latitude"] = location.coordinate().latitude;
  record["accuracy"] = location.horizontalAccuracy();
  record["altitude"] = location.altitude();
  // Speed goes in as the full 64-bit integer it was given, with no clamping, unlike the queue's
  // row, which holds a 16-bit value.
  record["speed"] = speed;
  record["activity"] = activity;
  record["battery_remaining"] = device.batteryStatus();
  record["gps_stat"] = device.locationState();
  record["location_permission"] = device.isLocationServicesEnabled();
  record["motion_stat"] = device.getMotionStatus();
  record["net_stat"] = device.networkStatus();
  record["timezone_offset"] = device.timeOffSet();
  record["user_id"] = TokenManager::getUserId();
  record["bat_saver_mode"] = device.isLowPowerEnabled();
  // The time the record is built, read from the environment's clock, not a time carried by the
  // location.
  record["recorded_at"] = iso8601(platform::Environment::current().clock()->now());
  return record;
}

void onlineLocationData(const Location& location, const std::string& activity, std::int64_t speed,
                        std::function<void(bool accepted)> completionHandler) {
  sendOfflineLocationData({onlineLocationRecord(location, activity, speed)},
                          std::move(completionHandler));
}

void sendOfflineLocationData(const std::vector<JsonDictionary>& records,
                             std::function<void(bool accepted)> completion) {
  // The reply arrives as a message text only; the completion is moved into the callback so it
  // outlives this call.
  OrvaneClient::sharedInstance().updateLocation(
      records, [completion = std::move(completion)](const std::string& message) {
        // Only an exact match counts as accepted; any other reply gives false, and a null
        // completion is skipped.
        if (completion) completion(message == kLocationUpdateSucess);
      });
}

}  // namespace tarvolin::LocationUtils
