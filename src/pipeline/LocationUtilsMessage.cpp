#include "pipeline/LocationUtilsMessage.hpp"

#include <cmath>

#include "foundation/DeviceInfo.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::LocationUtils {

namespace {

using nlohmann::json;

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

// One optional key of the message: its flag, whether publish-and-save sends it regardless of
// the flag, and where its value comes from. Values are read only for keys that go out.
struct Field {
  const char* key;
  const char* flag;
  bool alwaysWhenSaving;
  json (*read)(const Fix&);
};

const Field kFields[] = {
    {"activity", kLocationPublishactivity, true, [](const Fix& f) { return json(f.activity); }},
    {"altitude", kLocationPublishaltitude, true,
     [](const Fix& f) { return json(f.location.altitude()); }},
    {"app_context", kLocationPublishapp_context, true,
     [](const Fix&) { return json(device().appState()); }},
    {"app_id", kLocationPublishapp_id, true,
     [](const Fix&) { return json(TokenManager::getAppId()); }},
    {"battery_remaining", kLocationPublishbattery_remaining, true,
     [](const Fix&) { return json(device().batteryStatus()); }},
    {"battery_status", kLocationPublishbattery_status, true,
     [](const Fix&) { return json(device().batteryState()); }},
    {"course", kLocationPublishcourse, true,
     [](const Fix& f) { return json(f.location.course()); }},
    // Authorisation, not the services switch: the server reads them under these names.
    {"gps_status", kLocationPublishgps_status, true,
     [](const Fix&) { return json(device().locationState()); }},
    {"horizontal_accuracy", kLocationPublishhorizontal_accuracy, true,
     [](const Fix& f) { return json(f.location.horizontalAccuracy()); }},
    {"recorded_at", kLocationPublishrecorded_at, true,
     [](const Fix& f) {
       if (!isNilOrEmpty(f.recordedAt)) return json(*f.recordedAt);
       return json(iso8601(platform::Environment::current().clock()->now()));
     }},
    {"location_permission", kLocationPublishlocation_permission, true,
     [](const Fix&) { return json(device().isLocationServicesEnabled()); }},
    {"network_status", kLocationPublishnetwork_status, true,
     [](const Fix&) { return json(device().networkStatus()); }},
    {"speed", kLocationPublishspeed, true, [](const Fix& f) { return json(f.speed); }},
    {"tz_offset", kLocationPublishtz_offset, true,
     [](const Fix&) { return json(device().timeOffSet()); }},
    {"user_id", kLocationPublishuser_id, true,
     [](const Fix&) { return json(TokenManager::getUserId()); }},
    {"vertical_accuracy", kLocationPublishvertical_accuracy, true,
     [](const Fix& f) { return json(f.location.verticalAccuracy()); }},
    {"location_events", kLocationPublishlocation_events, true,
     [](const Fix&) { return json(TokenManager::getLocationEvent()); }},
    {"geofence_events", kLocationPublishgeofence_events, true,
     [](const Fix&) { return json(TokenManager::getGeofenceEvents()); }},
    {"trips_events", kLocationPublishtrips_events, true,
     [](const Fix&) { return json(TokenManager::getTripEvents()); }},
    {"nearby_events", kLocationPublishnearby_events, true,
     [](const Fix&) { return json(TokenManager::getNearEvents()); }},
    {"location_listener", kLocationPublishlocation_listener, true,
     [](const Fix&) { return json(TokenManager::getLocationListener()); }},
    {"event_listener", kLocationPublishevent_listener, true,
     [](const Fix&) { return json(TokenManager::getEventListener()); }},
    {"tracking_mode", kLocationPublishtracking_mode, true,
     [](const Fix& f) {
       return json(f.isManual ? std::string(kManual) : AppUtilis::getTrackingOptionValue());
     }},
    {"battery_saver", kLocationPublishbattery_saver, false,
     [](const Fix&) { return json(device().isLowPowerEnabled()); }},
    {"device_model", kLocationPublishdevice_model, false,
     [](const Fix&) { return json(device().deviceModel()); }},
    {"device_manufacturer", kLocationPublishdevice_manufacturer, false,
     [](const Fix&) { return json(device().deviceBrand()); }},
    {"os_version", kLocationPublishos_version, false,
     [](const Fix&) { return json(device().osVersion()); }},
};

}  // namespace

std::optional<std::string> getMQTTString(const Location& location, const std::string& activity,
                                         bool isManual, std::int64_t speed,
                                         const std::optional<std::string>& locationId,
                                         const std::optional<std::string>& recordedAt) {
  // Written straight into the JSON object (the hot path of every position): the same keys,
  // values and key order that a dictionary would give through jsonString.
  json message = json::object();
  auto& object = message.get_ref<json::object_t&>();
  object["latitude"] = location.coordinate().latitude;
  object["longitude"] = location.coordinate().longitude;
  object["sdk_version"] = kSDKVersion;
  object["location_id"] = isNilOrEmpty(locationId) ? AppUtilis::getLocationId() : *locationId;

  // The mode is this one flag; "LocationPublishOnly" is never consulted.
  const bool saving = SharedUtil::getDefaultBoolean(kLocationPublishSave);
  object["publish_only"] = !saving;
  const Fix fix{location, activity, isManual, speed, recordedAt};
  for (const auto& field : kFields) {
    if ((saving && field.alwaysWhenSaving) || SharedUtil::getDefaultBoolean(field.flag)) {
      object[field.key] = field.read(fix);
    }
  }
  // JSON cannot carry a number that is not finite: no message then.
  for (const auto& [key, value] : object) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return std::nullopt;
  }

  if (auto metaData = addMetaData(); !metaData.empty()) {
    auto plain = platform::toPlainJson(metaData);
    if (!plain) return std::nullopt;
    object["meta-data"] = std::move(*plain);
  }
  try {
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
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
