/*
 * Builds the raw baseline's location message by hand. useTypicalPublishOptions turns on the
 * settings that the message's flags assume. MessageValues::read takes one snapshot of device and
 * token values, and directMessage joins that snapshot with a position into compact JSON.
 * directLocationId and directRecordedAt make the id and UTC timestamp for each position. A caller
 * that reads the values once pays only for building the JSON on each message.
 */
#include "support/DirectMessage.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "foundation/DeviceInfo.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::bench {

void useTypicalPublishOptions() {
  platform::Environment::current().device()->setBatteryMonitoringEnabled(true);
  SharedUtil::setDefaultBoolean(true, kLocationPublishSave);
  for (const char* flag : {kLocationPublishbattery_saver, kLocationPublishdevice_model,
                           kLocationPublishdevice_manufacturer, kLocationPublishos_version}) {
    SharedUtil::setDefaultBoolean(true, flag);
  }
  SharedUtil::setDefaultBoolean(true, kLocationEvents);
  SharedUtil::setDefaultBoolean(true, kTripEvents);
}

// Each field is copied at call time, so later changes on the device or in the stored tokens never
// reach an existing MessageValues.
MessageValues MessageValues::read() {
  auto& device = DeviceInfo::sharedInstance();
  MessageValues values;
  values.appState = device.appState();
  values.battery = device.batteryStatus();
  values.batteryState = device.batteryState();
  values.authorised = device.locationState();
  values.servicesOn = device.isLocationServicesEnabled();
  values.network = device.networkStatus();
  values.timeOffset = device.timeOffSet();
  values.lowPower = device.isLowPowerEnabled();
  values.model = device.deviceModel();
  values.brand = device.deviceBrand();
  values.os = device.osVersion();
  values.userId = TokenManager::getUserId();
  values.appId = TokenManager::getAppId();
  values.mode = AppUtilis::getTrackingOptionValue();
  return values;
}

std::string directMessage(const MessageValues& values, const Location& location,
                          const std::string& locationId, const std::string& recordedAt,
                          const std::string& activity, std::int64_t speed) {
  nlohmann::json message;
  message["latitude"] = location.coordinate().latitude;
  message["longitude"] = location.coordinate().longitude;
  message["sdk_version"] = kSDKVersion;
  message["location_id"] = locationId;
  // The flags from here to event_listener are fixed constants, not read from settings.
  // location_events and trips_events are true to match what useTypicalPublishOptions switches on.
  message["publish_only"] = false;
  message["activity"] = activity;
  message["altitude"] = location.altitude();
  message["app_context"] = values.appState;
  message["app_id"] = values.appId;
  message["battery_remaining"] = values.battery;
  message["battery_status"] = values.batteryState;
  message["course"] = location.course();
  message["gps_status"] = values.authorised;
  message["horizontal_accuracy"] = location.horizontalAccuracy();
  message["recorded_at"] = recordedAt;
  message["location_permission"] = values.servicesOn;
  message["network_status"] = values.network;
  message["speed"] = speed;
  message["tz_offset"] = values.timeOffset;
  message["user_id"] = values.userId;
  message["vertical_accuracy"] = location.verticalAccuracy();
  message["location_events"] = true;
  message["geofence_events"] = false;
  message["trips_events"] = true;
  message["nearby_events"] = false;
  message["location_listener"] = false;
  message["event_listener"] = false;
  message["tracking_mode"] = values.mode;
  message["battery_saver"] = values.lowPower;
  message["device_model"] = values.model;
  message["device_manufacturer"] = values.brand;
  message["os_version"] = values.os;
  // An indent of -1 gives compact JSON with no whitespace. ensure_ascii false writes UTF-8 as it
  // is, and the replace handler swaps invalid UTF-8 in a device string for a replacement character
  // instead of throwing.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string directLocationId(std::uint64_t n) {
  // 24 hex digits plus the terminator. A 64-bit counter needs at most 16 digits, so it is always
  // left-padded with zeros; for example, n = 255 gives twenty-two zeros followed by "ff".
  char id[25];
  std::snprintf(id, sizeof id, "%024llx", static_cast<unsigned long long>(n));
  return id;
}

std::string directRecordedAt() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds come from the same `now` as the seconds, so both parts describe one instant.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so tm_mon 2 prints as month 03. The text is 24
  // characters, well inside the 64-byte buffer.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace tarvolin::bench
