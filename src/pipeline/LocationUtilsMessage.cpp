#include "pipeline/LocationUtilsMessage.hpp"

#include <iterator>
#include <string_view>

#include "foundation/DeviceInfo.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::LocationUtils {

namespace {

using platform::Value;

// What the caller handed in with the position.
struct Fix {
  const Location& location;
  const std::string& activity;
  bool isManual;
  std::int64_t speed;
  const std::optional<std::string>& recordedAt;
};

DeviceInfo& device() {
  return DeviceInfo::sharedInstance();
}

// How a live message reads each optional key, in the order of kMessageFields. Values are read
// only for keys that go out.
struct LiveField {
  const char* key;
  Value (*read)(const Fix&);
};

constexpr LiveField kLiveFields[] = {
    {"activity", [](const Fix& f) { return Value(f.activity); }},
    {"altitude", [](const Fix& f) { return Value(f.location.altitude()); }},
    {"app_context", [](const Fix&) { return Value(device().appState()); }},
    {"app_id", [](const Fix&) { return Value(TokenManager::getAppId()); }},
    {"battery_remaining", [](const Fix&) { return Value(device().batteryStatus()); }},
    {"battery_status", [](const Fix&) { return Value(device().batteryState()); }},
    {"course", [](const Fix& f) { return Value(f.location.course()); }},
    // Authorisation, not the services switch: the server reads them under these names.
    {"gps_status", [](const Fix&) { return Value(device().locationState()); }},
    {"horizontal_accuracy", [](const Fix& f) { return Value(f.location.horizontalAccuracy()); }},
    {"recorded_at",
     [](const Fix& f) {
       if (!isNilOrEmpty(f.recordedAt)) return Value(*f.recordedAt);
       return Value(iso8601(platform::Environment::current().clock()->now()));
     }},
    {"location_permission", [](const Fix&) { return Value(device().isLocationServicesEnabled()); }},
    {"network_status", [](const Fix&) { return Value(device().networkStatus()); }},
    {"speed", [](const Fix& f) { return Value(f.speed); }},
    {"tz_offset", [](const Fix&) { return Value(device().timeOffSet()); }},
    {"user_id", [](const Fix&) { return Value(TokenManager::getUserId()); }},
    {"vertical_accuracy", [](const Fix& f) { return Value(f.location.verticalAccuracy()); }},
    {"location_events", [](const Fix&) { return Value(TokenManager::getLocationEvent()); }},
    {"geofence_events", [](const Fix&) { return Value(TokenManager::getGeofenceEvents()); }},
    {"trips_events", [](const Fix&) { return Value(TokenManager::getTripEvents()); }},
    {"nearby_events", [](const Fix&) { return Value(TokenManager::getNearEvents()); }},
    {"location_listener", [](const Fix&) { return Value(TokenManager::getLocationListener()); }},
    {"event_listener", [](const Fix&) { return Value(TokenManager::getEventListener()); }},
    {"tracking_mode",
     [](const Fix& f) {
       return Value(f.isManual ? std::string(kManual) : AppUtilis::getTrackingOptionValue());
     }},
    {"battery_saver", [](const Fix&) { return Value(device().isLowPowerEnabled()); }},
    {"device_model", [](const Fix&) { return Value(device().deviceModel()); }},
    {"device_manufacturer", [](const Fix&) { return Value(device().deviceBrand()); }},
    {"os_version", [](const Fix&) { return Value(device().osVersion()); }},
};

constexpr bool sameKeys(const LiveField* live, std::size_t count) {
  if (count != kMessageFieldCount) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::string_view(live[i].key) != kMessageFields[i].key) return false;
  }
  return true;
}
static_assert(sameKeys(kLiveFields, std::size(kLiveFields)));

}  // namespace

MessageOptions MessageOptions::read() {
  MessageOptions options;
  options.publishSave = SharedUtil::getDefaultBoolean(kLocationPublishSave);
  for (std::size_t i = 0; i < kMessageFieldCount; ++i) {
    options.flags[i] = SharedUtil::getDefaultBoolean(kMessageFields[i].flag);
  }
  options.metaData = addMetaData();
  return options;
}

std::optional<std::string> getMQTTString(const Location& location, const std::string& activity,
                                         bool isManual, std::int64_t speed,
                                         const std::optional<std::string>& locationId,
                                         const std::optional<std::string>& recordedAt) {
  Value::Dictionary message;
  message["latitude"] = location.coordinate().latitude;
  message["longitude"] = location.coordinate().longitude;
  message["sdk_version"] = kSDKVersion;
  message["location_id"] = isNilOrEmpty(locationId) ? AppUtilis::getLocationId() : *locationId;

  auto options = MessageOptions::read();
  message["publish_only"] = !options.publishSave;
  const Fix fix{location, activity, isManual, speed, recordedAt};
  for (std::size_t i = 0; i < kMessageFieldCount; ++i) {
    if (options.sends(i)) message[kLiveFields[i].key] = kLiveFields[i].read(fix);
  }
  if (!options.metaData.empty()) message["meta-data"] = std::move(options.metaData);
  return jsonString(message);
}

platform::Value::Dictionary addMetaData() {
  return SharedUtil::getDefaultDictionary(kLocationPublishMeta_data);
}

std::optional<std::string> jsonString(const platform::Value::Dictionary& dict) {
  return ::tarvolin::jsonString(dict, JsonLayout::compact);
}

bool isLocationTracking() {
  return SharedUtil::getDefaultBoolean(kIsLocationTracking);
}

}  // namespace tarvolin::LocationUtils
