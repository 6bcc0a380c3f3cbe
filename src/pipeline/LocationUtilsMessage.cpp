#include "pipeline/LocationUtilsMessage.hpp"

#include <cmath>
#include <iterator>
#include <string_view>

#include "foundation/DeviceInfo.hpp"
#include "foundation/Enumerations.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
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
  const AccountValues& account;
};

DeviceInfo& device() {
  return DeviceInfo::sharedInstance();
}

// How a live message reads each optional key, in the order of kMessageFields. Values are read
// only for keys that go out.
struct LiveField {
  const char* key;
  json (*read)(const Fix&);
};

constexpr LiveField kLiveFields[] = {
    {"activity", [](const Fix& f) { return json(f.activity); }},
    {"altitude", [](const Fix& f) { return json(f.location.altitude()); }},
    {"app_context", [](const Fix&) { return json(device().appState()); }},
    {"app_id", [](const Fix& f) { return json(f.account.appId); }},
    {"battery_remaining", [](const Fix&) { return json(device().batteryStatus()); }},
    {"battery_status", [](const Fix&) { return json(device().batteryState()); }},
    {"course", [](const Fix& f) { return json(f.location.course()); }},
    // Authorisation, not the services switch: the server reads them under these names.
    {"gps_status", [](const Fix&) { return json(device().locationState()); }},
    {"horizontal_accuracy", [](const Fix& f) { return json(f.location.horizontalAccuracy()); }},
    {"recorded_at",
     [](const Fix& f) {
       if (!isNilOrEmpty(f.recordedAt)) return json(*f.recordedAt);
       return json(iso8601(platform::Environment::current().clock()->now()));
     }},
    {"location_permission", [](const Fix&) { return json(device().isLocationServicesEnabled()); }},
    {"network_status", [](const Fix&) { return json(device().networkStatus()); }},
    {"speed", [](const Fix& f) { return json(f.speed); }},
    {"tz_offset", [](const Fix&) { return json(device().timeOffSet()); }},
    {"user_id", [](const Fix& f) { return json(f.account.userId); }},
    {"vertical_accuracy", [](const Fix& f) { return json(f.location.verticalAccuracy()); }},
    {"location_events", [](const Fix& f) { return json(f.account.locationEvents); }},
    {"geofence_events", [](const Fix& f) { return json(f.account.geofenceEvents); }},
    {"trips_events", [](const Fix& f) { return json(f.account.tripEvents); }},
    {"nearby_events", [](const Fix& f) { return json(f.account.nearbyEvents); }},
    {"location_listener", [](const Fix& f) { return json(f.account.locationListener); }},
    {"event_listener", [](const Fix& f) { return json(f.account.eventListener); }},
    {"tracking_mode",
     [](const Fix& f) { return json(f.isManual ? std::string(kManual) : f.account.trackingMode); }},
    {"battery_saver", [](const Fix&) { return json(device().isLowPowerEnabled()); }},
    {"device_model", [](const Fix&) { return json(device().deviceModel()); }},
    {"device_manufacturer", [](const Fix&) { return json(device().deviceBrand()); }},
    {"os_version", [](const Fix&) { return json(device().osVersion()); }},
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
  // Read for every position: one handle of the suite for the thirty values, their keys made
  // once and never destroyed, since the library's threads may still read them while the
  // process exits.
  static const std::string& publishSave = *new std::string(kLocationPublishSave);
  static const std::string& metaData = *new std::string(kLocationPublishMeta_data);
  static const auto& flags = *[] {
    auto* keys = new std::array<std::string, kMessageFieldCount>;
    for (std::size_t i = 0; i < kMessageFieldCount; ++i) (*keys)[i] = kMessageFields[i].flag;
    return keys;
  }();
  MessageOptions options;
  const auto suite = SharedUtil::userDefaultValue();
  if (!suite) return options;
  options.publishSave = SharedUtil::asBoolean(suite->value(publishSave));
  for (std::size_t i = 0; i < kMessageFieldCount; ++i) {
    options.flags[i] = SharedUtil::asBoolean(suite->value(flags[i]));
  }
  if (auto stored = suite->dictionary(metaData)) options.metaData = std::move(*stored);
  return options;
}

AccountValues AccountValues::read() {
  // Read for every position; the keys are made once and never destroyed (see above).
  static const auto& keys = *new std::array<std::string, 9>{
      kUserId,       kUserAppId,        kLocationEvents, kGeofenceEvents, kTripEvents,
      kNearbyEvents, kLocationListener, kEventListener,  kTrackingOption};
  AccountValues values;
  const auto suite = SharedUtil::userDefaultValue();
  if (!suite) {
    values.trackingMode = trackingOptionText(trackingModeOrPassive(0));
    return values;
  }
  const auto text = [&](const std::string& key) { return SharedUtil::asText(suite->value(key)); };
  const auto flag = [&](const std::string& key) {
    return SharedUtil::asBoolean(suite->value(key));
  };
  values.userId = text(keys[0]);
  values.appId = text(keys[1]);
  values.locationEvents = flag(keys[2]);
  values.geofenceEvents = flag(keys[3]);
  values.tripEvents = flag(keys[4]);
  values.nearbyEvents = flag(keys[5]);
  values.locationListener = flag(keys[6]);
  values.eventListener = flag(keys[7]);
  values.trackingMode =
      trackingOptionText(trackingModeOrPassive(SharedUtil::asInteger(suite->value(keys[8]))));
  return values;
}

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

  auto options = MessageOptions::read();
  object["publish_only"] = !options.publishSave;
  const auto account = AccountValues::read();
  const Fix fix{location, activity, isManual, speed, recordedAt, account};
  for (std::size_t i = 0; i < kMessageFieldCount; ++i) {
    if (options.sends(i)) object[kLiveFields[i].key] = kLiveFields[i].read(fix);
  }
  // JSON cannot carry a number that is not finite: no message then.
  for (const auto& [key, value] : object) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return std::nullopt;
  }

  if (!options.metaData.empty()) {
    auto plain = platform::toPlainJson(options.metaData);
    if (!plain) return std::nullopt;
    object["meta-data"] = std::move(*plain);
  }
  return jsonText(message, JsonLayout::compact);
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
