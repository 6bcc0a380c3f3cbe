/*
 * Copies a host TarvolinPublish record into per-field boolean settings and a meta-data dictionary,
 * driven by one table that pairs each record member with its settings key. resetPublish first
 * writes every field flag false, so the copies only ever write trues. publishSave and publishOnly
 * differ only in whether the table's copiedWhenSaving mark limits which flags are copied. A
 * compile-time check ties the table to the shared list of field keys, so the reset and the copies
 * cover the same keys in the same order.
 */
#include "pipeline/LocationPublishParameter.hpp"

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/storage/Value.hpp"

namespace tarvolin {

namespace {

// A pointer to a bool member of TarvolinPublish, read as (*publish).*member, so one loop serves
// every field.
struct Flag {
  bool TarvolinPublish::*member;
  const char* key;
  // Publish-and-save copies only these; in that mode the messages send the other fields always.
  bool copiedWhenSaving;
};

// Every flag of the record with its settings key, in the record's order.
constexpr Flag kFlags[] = {
    {&TarvolinPublish::user_id, kLocationPublishuser_id, false},
    {&TarvolinPublish::app_id, kLocationPublishapp_id, false},
    {&TarvolinPublish::recorded_at, kLocationPublishrecorded_at, false},
    {&TarvolinPublish::tz_offset, kLocationPublishtz_offset, false},
    {&TarvolinPublish::geofence_events, kLocationPublishgeofence_events, false},
    {&TarvolinPublish::trips_events, kLocationPublishtrips_events, false},
    {&TarvolinPublish::location_events, kLocationPublishlocation_events, false},
    {&TarvolinPublish::nearby_events, kLocationPublishnearby_events, false},
    {&TarvolinPublish::location_listener, kLocationPublishlocation_listener, false},
    {&TarvolinPublish::event_listener, kLocationPublishevent_listener, false},
    {&TarvolinPublish::app_context, kLocationPublishapp_context, false},
    {&TarvolinPublish::network_status, kLocationPublishnetwork_status, false},
    {&TarvolinPublish::gps_status, kLocationPublishgps_status, false},
    {&TarvolinPublish::location_permission, kLocationPublishlocation_permission, false},
    {&TarvolinPublish::battery_status, kLocationPublishbattery_status, false},
    {&TarvolinPublish::airplane_mode, kLocationPublishairplane_mode, true},
    {&TarvolinPublish::battery_saver, kLocationPublishbattery_saver, true},
    {&TarvolinPublish::battery_remaining, kLocationPublishbattery_remaining, false},
    {&TarvolinPublish::device_model, kLocationPublishdevice_model, true},
    {&TarvolinPublish::device_manufacturer, kLocationPublishdevice_manufacturer, true},
    {&TarvolinPublish::os_version, kLocationPublishos_version, true},
    {&TarvolinPublish::tracking_mode, kLocationPublishtracking_mode, false},
    {&TarvolinPublish::altitude, kLocationPublishaltitude, false},
    {&TarvolinPublish::speed, kLocationPublishspeed, false},
    {&TarvolinPublish::vertical_accuracy, kLocationPublishvertical_accuracy, false},
    {&TarvolinPublish::horizontal_accuracy, kLocationPublishhorizontal_accuracy, false},
    {&TarvolinPublish::course, kLocationPublishcourse, false},
    {&TarvolinPublish::activity, kLocationPublishactivity, false},
};

// Each entry must name the same key found at the same place in kLocationPublishFieldKeys. Adding a
// field to one list but not the other, or in another order, fails the static_assert below and
// stops the build.
constexpr bool sameKeysInOrder() {
  if (std::size(kFlags) != kLocationPublishFieldKeys.size()) return false;
  for (std::size_t i = 0; i < std::size(kFlags); ++i) {
    if (kFlags[i].key != kLocationPublishFieldKeys[i]) return false;
  }
  return true;
}
static_assert(sameKeysInOrder(), "one flag per field key, in the keys' order");

// The host's meta-data as the settings store keeps it, without what the messages could not
// write as JSON (one such value would otherwise make every message unwritable).
platform::Value::Dictionary storableMetaData(const nlohmann::json& metaData) {
  platform::Value::Dictionary stored;
  // Anything other than a JSON object, such as an array or a number, yields an empty dictionary,
  // and copy then leaves the key unwritten.
  if (!metaData.is_object()) return stored;
  const auto converted = platform::fromPlainJson(metaData);
  if (!converted || !converted->dictionary()) return stored;
  for (const auto& [key, value] : *converted->dictionary()) {
    // Each member is kept only if it converts back to plain JSON. For example, an object with "a":
    // 1 and one member that has no JSON form stores only "a".
    if (platform::toPlainJson(value)) stored.emplace(key, value);
  }
  return stored;
}

void copy(const std::optional<TarvolinPublish>& publish, bool saving) {
  if (!publish) return;
  if (publish->meta_data) {
    auto metaData = storableMetaData(*publish->meta_data);
    // An empty result leaves the key as it was; after resetPublish that is a boolean, which the
    // message reader does not take as meta-data, so no "meta-data" key goes out.
    if (!metaData.empty()) SharedUtil::setDefaultDictionary(metaData, kLocationPublishMeta_data);
  }
  for (const auto& flag : kFlags) {
    // Worked case: with saving set and a record that sets device_model and speed, only
    // device_model is written, because speed's copiedWhenSaving is false; publish-only writes
    // both. False members are skipped and keep the reset's false.
    if ((!saving || flag.copiedWhenSaving) && (*publish).*flag.member) {
      SharedUtil::setDefaultBoolean(true, flag.key);
    }
  }
}

}  // namespace

LocationPublishParameter& LocationPublishParameter::sharedInstance() {
  // Created on first call and never deleted, so it stays usable from threads that run during exit.
  // The language makes the function-local static's initialisation happen once, even when first
  // called from several threads.
  static LocationPublishParameter* instance = new LocationPublishParameter();  // until exit
  return *instance;
}

void LocationPublishParameter::resetPublish() {
  // Stored as a boolean, not as a dictionary: readers that look for a dictionary under this key
  // find none and treat the meta-data as empty.
  SharedUtil::setDefaultBoolean(false, kLocationPublishMeta_data);
  for (const char* key : kLocationPublishFieldKeys) SharedUtil::setDefaultBoolean(false, key);
}

void LocationPublishParameter::publishSave(const std::optional<TarvolinPublish>& publish) {
  copy(publish, true);
}

void LocationPublishParameter::publishOnly(const std::optional<TarvolinPublish>& publish) {
  copy(publish, false);
}

}  // namespace tarvolin
