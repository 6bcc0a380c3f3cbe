#include "pipeline/LocationPublishParameter.hpp"

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Value.hpp"

namespace tarvolin {

namespace {

struct Flag {
  bool TarvolinPublish::*member;
  const char* key;
};

// Every flag of the record with its settings key, in the record's order.
constexpr Flag kAllFlags[] = {
    {&TarvolinPublish::user_id, kLocationPublishuser_id},
    {&TarvolinPublish::app_id, kLocationPublishapp_id},
    {&TarvolinPublish::recorded_at, kLocationPublishrecorded_at},
    {&TarvolinPublish::tz_offset, kLocationPublishtz_offset},
    {&TarvolinPublish::geofence_events, kLocationPublishgeofence_events},
    {&TarvolinPublish::trips_events, kLocationPublishtrips_events},
    {&TarvolinPublish::location_events, kLocationPublishlocation_events},
    {&TarvolinPublish::nearby_events, kLocationPublishnearby_events},
    {&TarvolinPublish::location_listener, kLocationPublishlocation_listener},
    {&TarvolinPublish::event_listener, kLocationPublishevent_listener},
    {&TarvolinPublish::app_context, kLocationPublishapp_context},
    {&TarvolinPublish::network_status, kLocationPublishnetwork_status},
    {&TarvolinPublish::gps_status, kLocationPublishgps_status},
    {&TarvolinPublish::location_permission, kLocationPublishlocation_permission},
    {&TarvolinPublish::battery_status, kLocationPublishbattery_status},
    {&TarvolinPublish::airplane_mode, kLocationPublishairplane_mode},
    {&TarvolinPublish::battery_saver, kLocationPublishbattery_saver},
    {&TarvolinPublish::battery_remaining, kLocationPublishbattery_remaining},
    {&TarvolinPublish::device_model, kLocationPublishdevice_model},
    {&TarvolinPublish::device_manufacturer, kLocationPublishdevice_manufacturer},
    {&TarvolinPublish::os_version, kLocationPublishos_version},
    {&TarvolinPublish::tracking_mode, kLocationPublishtracking_mode},
    {&TarvolinPublish::altitude, kLocationPublishaltitude},
    {&TarvolinPublish::speed, kLocationPublishspeed},
    {&TarvolinPublish::vertical_accuracy, kLocationPublishvertical_accuracy},
    {&TarvolinPublish::horizontal_accuracy, kLocationPublishhorizontal_accuracy},
    {&TarvolinPublish::course, kLocationPublishcourse},
    {&TarvolinPublish::activity, kLocationPublishactivity},
};

constexpr bool sameKeysInOrder() {
  if (std::size(kAllFlags) != kLocationPublishFieldKeys.size()) return false;
  for (std::size_t i = 0; i < std::size(kAllFlags); ++i) {
    if (kAllFlags[i].key != kLocationPublishFieldKeys[i]) return false;
  }
  return true;
}
static_assert(sameKeysInOrder(), "one flag per field key, in the keys' order");

// The flags that publish-and-save copies; in that mode the messages send the others always.
constexpr Flag kSaveFlags[] = {
    {&TarvolinPublish::airplane_mode, kLocationPublishairplane_mode},
    {&TarvolinPublish::battery_saver, kLocationPublishbattery_saver},
    {&TarvolinPublish::device_model, kLocationPublishdevice_model},
    {&TarvolinPublish::device_manufacturer, kLocationPublishdevice_manufacturer},
    {&TarvolinPublish::os_version, kLocationPublishos_version},
};

// The host's meta-data as the settings store keeps it, without what the messages could not
// write as JSON (one such value would otherwise make every message unwritable).
platform::Value::Dictionary storableMetaData(const nlohmann::json& metaData) {
  platform::Value::Dictionary stored;
  if (!metaData.is_object()) return stored;
  const auto converted = platform::fromPlainJson(metaData);
  if (!converted || !converted->dictionary()) return stored;
  for (const auto& [key, value] : *converted->dictionary()) {
    if (platform::toPlainJson(value)) stored.emplace(key, value);
  }
  return stored;
}

template <std::size_t N>
void copy(const std::optional<TarvolinPublish>& publish, const Flag (&flags)[N]) {
  if (!publish) return;
  if (publish->meta_data) {
    auto metaData = storableMetaData(*publish->meta_data);
    if (!metaData.empty()) SharedUtil::setDefaultDictionary(metaData, kLocationPublishMeta_data);
  }
  for (const auto& flag : flags) {
    if ((*publish).*flag.member) SharedUtil::setDefaultBoolean(true, flag.key);
  }
}

}  // namespace

LocationPublishParameter& LocationPublishParameter::sharedInstance() {
  static LocationPublishParameter* instance = new LocationPublishParameter();  // until exit
  return *instance;
}

void LocationPublishParameter::resetPublish() {
  SharedUtil::setDefaultBoolean(false, kLocationPublishMeta_data);
  for (const char* key : kLocationPublishFieldKeys) SharedUtil::setDefaultBoolean(false, key);
}

void LocationPublishParameter::publishSave(const std::optional<TarvolinPublish>& publish) {
  copy(publish, kSaveFlags);
}

void LocationPublishParameter::publishOnly(const std::optional<TarvolinPublish>& publish) {
  copy(publish, kAllFlags);
}

}  // namespace tarvolin
