// The live location message: the JSON object published for each own position, with the keys
// that the stored publish options select. Stateless; every value is read at the call, so any
// thread may build a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/storage/Value.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin::LocationUtils {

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

/// A copy of the dictionary stored under "LocationPublishMeta_data"; empty when nothing, or
/// something that is not a dictionary (the false a reset stores), is there.
platform::Value::Dictionary addMetaData();

/// The dictionary as compact JSON text; absent when it cannot be written.
std::optional<std::string> jsonString(const platform::Value::Dictionary& dict);

/// The flag "isLocationTracking"; false when nothing is stored.
bool isLocationTracking();

}  // namespace tarvolin::LocationUtils
