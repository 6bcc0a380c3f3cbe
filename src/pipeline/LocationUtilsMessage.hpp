// The live location message: the JSON object published for each own position, with the keys
// that the stored publish options select; the key rules are shared with the messages rebuilt
// from the offline queue. Stateless; every value is read at the call, so any thread may build
// a message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/SettingsKeys.hpp"
#include "platform/storage/Value.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin::LocationUtils {

/// One optional key of a location message: the flag "LocationPublish<key>" that selects it, and
/// whether publish-and-save sends it regardless of that flag.
struct MessageField {
  const char* key;
  const char* flag;
  bool alwaysWhenSaving;
};

/// The 27 optional keys, the same for a live message and one rebuilt from the offline queue.
inline constexpr std::size_t kMessageFieldCount = 27;
// Publish-and-save sends the first 23 always, the four device keys only under their flags.
inline constexpr std::array<MessageField, kMessageFieldCount> kMessageFields = {{
    {"activity", kLocationPublishactivity, true},
    {"altitude", kLocationPublishaltitude, true},
    {"app_context", kLocationPublishapp_context, true},
    {"app_id", kLocationPublishapp_id, true},
    {"battery_remaining", kLocationPublishbattery_remaining, true},
    {"battery_status", kLocationPublishbattery_status, true},
    {"course", kLocationPublishcourse, true},
    {"gps_status", kLocationPublishgps_status, true},
    {"horizontal_accuracy", kLocationPublishhorizontal_accuracy, true},
    {"recorded_at", kLocationPublishrecorded_at, true},
    {"location_permission", kLocationPublishlocation_permission, true},
    {"network_status", kLocationPublishnetwork_status, true},
    {"speed", kLocationPublishspeed, true},
    {"tz_offset", kLocationPublishtz_offset, true},
    {"user_id", kLocationPublishuser_id, true},
    {"vertical_accuracy", kLocationPublishvertical_accuracy, true},
    {"location_events", kLocationPublishlocation_events, true},
    {"geofence_events", kLocationPublishgeofence_events, true},
    {"trips_events", kLocationPublishtrips_events, true},
    {"nearby_events", kLocationPublishnearby_events, true},
    {"location_listener", kLocationPublishlocation_listener, true},
    {"event_listener", kLocationPublishevent_listener, true},
    {"tracking_mode", kLocationPublishtracking_mode, true},
    {"battery_saver", kLocationPublishbattery_saver, false},
    {"device_model", kLocationPublishdevice_model, false},
    {"device_manufacturer", kLocationPublishdevice_manufacturer, false},
    {"os_version", kLocationPublishos_version, false},
}};

/// The stored publish options as a message is built with them.
struct MessageOptions {
  /// "LocationPublishSave": publish-and-save, else publish-only ("LocationPublishOnly" is
  /// never consulted).
  bool publishSave = false;
  /// The field flags, in the order of kMessageFields.
  std::array<bool, kMessageFieldCount> flags{};
  /// addMetaData() at the time of reading.
  platform::Value::Dictionary metaData;

  /// The options as the settings hold them now.
  static MessageOptions read();
  /// Whether the field of kMessageFields at `index` goes into a message.
  bool sends(std::size_t index) const {
    return (publishSave && kMessageFields[index].alwaysWhenSaving) || flags[index];
  }
};

/// The account's values a position carries, as the settings hold them now: each is what the
/// TokenManager getter of the same name gives, all read through one handle of the suite.
struct AccountValues {
  std::string userId;
  std::string appId;
  bool locationEvents = false;
  bool geofenceEvents = false;
  bool tripEvents = false;
  bool nearbyEvents = false;
  bool locationListener = false;
  bool eventListener = false;
  /// The stored tracking mode's text (AppUtilis::getTrackingOptionValue).
  std::string trackingMode;

  static AccountValues read();
};

/// The message text for one position, compact JSON. Always carries "latitude", "longitude",
/// "sdk_version", "location_id" (the given id, or a fresh one when it is absent or empty) and
/// "publish_only". With "LocationPublishSave" true, publish-and-save: "publish_only" false,
/// 23 position, device and account keys always, and "battery_saver", "device_model",
/// "device_manufacturer" and "os_version" each under its "LocationPublish<key>" flag. Otherwise
/// publish-only: "publish_only" true and each of those 27 keys only under its flag.
/// "recorded_at" is the given text, or the time of building when it is absent or empty;
/// "tracking_mode" is "manual" for a manual fix; "meta-data" is added when the stored meta-data
/// is a non-empty dictionary. Absent when the message cannot be written as JSON (a coordinate
/// or other number that is not finite, a meta-data value JSON cannot carry); text that is not
/// valid UTF-8 is written with the bad bytes replaced.
std::optional<std::string> getMQTTString(const Location& location, const std::string& activity,
                                         bool isManual, std::int64_t speed,
                                         const std::optional<std::string>& locationId = {},
                                         const std::optional<std::string>& recordedAt = {});
/// The same text written into `out`, which it replaces (a caller that reuses one text allocates
/// nothing once it has grown); false, with `out` empty, where getMQTTString gives none.
bool writeMQTTString(std::string& out, const Location& location, const std::string& activity,
                     bool isManual, std::int64_t speed,
                     const std::optional<std::string>& locationId = {},
                     const std::optional<std::string>& recordedAt = {});

/// A copy of the dictionary stored under "LocationPublishMeta_data"; empty when nothing, or
/// something that is not a dictionary (the false a reset stores), is there.
platform::Value::Dictionary addMetaData();

/// The dictionary as compact JSON text; absent when it cannot be written.
std::optional<std::string> jsonString(const platform::Value::Dictionary& dict);

/// The flag "isLocationTracking"; false when nothing is stored.
bool isLocationTracking();

}  // namespace tarvolin::LocationUtils
