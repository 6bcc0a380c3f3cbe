/*
 * Builds the JSON text of one live location message. MessageOptions::read and AccountValues::read
 * each take their part (publishing flags and meta-data, or account values) from the settings suite
 * in one pass. writeMQTTString walks a fixed table of keys in sorted order, writes each key the
 * options allow, and calls that key's writer with a Fix bundling the position, the caller's
 * overrides and those settings. A writer that cannot produce JSON discards the whole text.
 * Compile-time checks keep the table sorted, with each optional field mapped exactly once.
 */
#include "pipeline/LocationUtilsMessage.hpp"

#include <cmath>
#include <iterator>
#include <string_view>

#include "foundation/DeviceInfo.hpp"
#include "foundation/Enumerations.hpp"
#include "foundation/JsonWriting.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::LocationUtils {

namespace {

// What the caller handed in with the position, and the settings the message is built with.
struct Fix {
  // The Fix holds only references, so it must not outlive the writeMQTTString call that builds it.
  const Location& location;
  const std::string& activity;
  bool isManual;
  std::int64_t speed;
  const std::optional<std::string>& locationId;
  const std::optional<std::string>& recordedAt;
  const AccountValues& account;
  const MessageOptions& options;
};

DeviceInfo& device() {
  return DeviceInfo::sharedInstance();
}

namespace json = json_writing;

// How a live message writes each key, in the order the message's keys take: the byte order of
// their names, as a JSON object sorted by key gives them. Values are read only for keys that go
// out; a writer answers false for a value JSON cannot carry (a number that is not finite).
struct LiveKey {
  std::string_view key;
  // The optional key's place in kMessageFields; kAlways for the five keys every message has,
  // kMetaData for "meta-data".
  int field;
  // Called after the key's text has been appended; returning false abandons the whole message.
  bool (*write)(std::string& out, const Fix& fix);
};
// Both markers are negative, so wellOrdered skips them when it counts optional fields.
constexpr int kAlways = -1;
constexpr int kMetaData = -2;

bool text(std::string& out, std::string_view value) {
  return json::appendString(out, value);
}
bool flag(std::string& out, bool value) {
  json::appendFlag(out, value);
  return true;
}

// Field numbers index kMessageFields, not this table: battery_saver is field 23 but sits sixth
// here. Order is by the bytes of the names, so a new key must go in at its sorted place, or the
// static_assert stops the build.
constexpr LiveKey kLiveKeys[] = {
    {"activity", 0, [](std::string& o, const Fix& f) { return text(o, f.activity); }},
    {"altitude", 1,
     [](std::string& o, const Fix& f) { return json::appendNumber(o, f.location.altitude()); }},
    {"app_context", 2, [](std::string& o, const Fix&) { return text(o, device().appState()); }},
    {"app_id", 3, [](std::string& o, const Fix& f) { return text(o, f.account.appId); }},
    {"battery_remaining", 4,
     [](std::string& o, const Fix&) {
       json::appendNumber(o, device().batteryStatus());
       return true;
     }},
    {"battery_saver", 23,
     [](std::string& o, const Fix&) { return flag(o, device().isLowPowerEnabled()); }},
    {"battery_status", 5,
     [](std::string& o, const Fix&) { return text(o, device().batteryState()); }},
    {"course", 6,
     [](std::string& o, const Fix& f) { return json::appendNumber(o, f.location.course()); }},
    {"device_manufacturer", 25,
     [](std::string& o, const Fix&) { return text(o, device().deviceBrand()); }},
    {"device_model", 24,
     [](std::string& o, const Fix&) { return text(o, device().deviceModel()); }},
    {"event_listener", 21,
     [](std::string& o, const Fix& f) { return flag(o, f.account.eventListener); }},
    {"geofence_events", 17,
     [](std::string& o, const Fix& f) { return flag(o, f.account.geofenceEvents); }},
    // Authorisation, not the services switch: the server reads them under these names.
    {"gps_status", 7, [](std::string& o, const Fix&) { return flag(o, device().locationState()); }},
    {"horizontal_accuracy", 8,
     [](std::string& o, const Fix& f) {
       return json::appendNumber(o, f.location.horizontalAccuracy());
     }},
    {"latitude", kAlways,
     [](std::string& o, const Fix& f) {
       return json::appendNumber(o, f.location.coordinate().latitude);
     }},
    {"location_events", 16,
     [](std::string& o, const Fix& f) { return flag(o, f.account.locationEvents); }},
    {"location_id", kAlways,
     [](std::string& o, const Fix& f) {
       // An absent or empty override gets a fresh id from AppUtilis; an empty string is treated
       // the same as no id.
       return isNilOrEmpty(f.locationId) ? text(o, AppUtilis::getLocationId())
                                         : text(o, *f.locationId);
     }},
    {"location_listener", 20,
     [](std::string& o, const Fix& f) { return flag(o, f.account.locationListener); }},
    {"location_permission", 10,
     [](std::string& o, const Fix&) { return flag(o, device().isLocationServicesEnabled()); }},
    {"longitude", kAlways,
     [](std::string& o, const Fix& f) {
       return json::appendNumber(o, f.location.coordinate().longitude);
     }},
    {"meta-data", kMetaData,
     [](std::string& o, const Fix& f) { return json::appendPlain(o, f.options.metaData); }},
    {"nearby_events", 19,
     [](std::string& o, const Fix& f) { return flag(o, f.account.nearbyEvents); }},
    {"network_status", 11,
     [](std::string& o, const Fix&) { return flag(o, device().networkStatus()); }},
    {"os_version", 26, [](std::string& o, const Fix&) { return text(o, device().osVersion()); }},
    {"publish_only", kAlways,
     [](std::string& o, const Fix& f) { return flag(o, !f.options.publishSave); }},
    {"recorded_at", 9,
     [](std::string& o, const Fix& f) {
       // A caller's non-empty time is sent as given; otherwise the environment clock's current
       // time goes out in ISO 8601.
       if (!isNilOrEmpty(f.recordedAt)) return text(o, *f.recordedAt);
       return text(o, iso8601(platform::Environment::current().clock()->now()));
     }},
    {"sdk_version", kAlways, [](std::string& o, const Fix&) { return text(o, kSDKVersion); }},
    {"speed", 12,
     [](std::string& o, const Fix& f) {
       // A whole number has no non-finite form, so this writer reports success unconditionally.
       json::appendNumber(o, f.speed);
       return true;
     }},
    {"tracking_mode", 22,
     [](std::string& o, const Fix& f) {
       // Manual positions report kManual, whatever mode is saved in the account.
       return f.isManual ? text(o, kManual) : text(o, f.account.trackingMode);
     }},
    {"trips_events", 18,
     [](std::string& o, const Fix& f) { return flag(o, f.account.tripEvents); }},
    {"tz_offset", 13, [](std::string& o, const Fix&) { return text(o, device().timeOffSet()); }},
    {"user_id", 14, [](std::string& o, const Fix& f) { return text(o, f.account.userId); }},
    {"vertical_accuracy", 15,
     [](std::string& o, const Fix& f) {
       return json::appendNumber(o, f.location.verticalAccuracy());
     }},
};

// The table holds each optional key once, under its own name, and the keys in the order a JSON
// object writes them.
constexpr bool wellOrdered(const LiveKey* keys, std::size_t count) {
  // One counter per message field. Each counter must end at exactly 1, so a field missing from the
  // table or listed twice fails the check.
  std::array<int, kMessageFieldCount> seen{};
  for (std::size_t i = 0; i < count; ++i) {
    // Names must strictly increase, which also rejects a duplicated name.
    if (i > 0 && !(keys[i - 1].key < keys[i].key)) return false;
    if (keys[i].field < 0) continue;
    const auto field = static_cast<std::size_t>(keys[i].field);
    // The name must match kMessageFields at that index; for example, giving device_manufacturer
    // the number 24 fails.
    if (field >= kMessageFieldCount || keys[i].key != kMessageFields[field].key) return false;
    ++seen[field];
  }
  for (int n : seen) {
    if (n != 1) return false;
  }
  return true;
}
static_assert(wellOrdered(kLiveKeys, std::size(kLiveKeys)));

}  // namespace

MessageOptions MessageOptions::read() {
  // Read for every position: one view of the suite for the twenty-nine values, their keys made
  // once and never destroyed, since the library's threads may still read them while the
  // process exits. First the save flag, then the field flags, then the meta-data.
  static const auto& keys = *[] {
    // Layout: index 0 is the save flag, indexes 1 to kMessageFieldCount are the field flags in
    // kMessageFields order, and the last index is the meta-data key. The callback below decodes
    // the same layout.
    auto* made = new std::array<std::string, kMessageFieldCount + 2>;
    (*made)[0] = kLocationPublishSave;
    for (std::size_t i = 0; i < kMessageFieldCount; ++i) (*made)[i + 1] = kMessageFields[i].flag;
    made->back() = kLocationPublishMeta_data;
    return made;
  }();
  MessageOptions options;
  const auto suite = SharedUtil::userDefaultValue();
  if (!suite) return options;
  // The callback gets each key's index and a value pointer; a null value is treated as missing.
  suite->readEach(keys, [&](std::size_t i, const platform::Value* value) {
    if (i == 0) {
      options.publishSave = SharedUtil::asBoolean(value);
    } else if (i <= kMessageFieldCount) {
      options.flags[i - 1] = SharedUtil::asBoolean(value);
    } else if (const auto* metaData = value ? value->dictionary() : nullptr) {
      options.metaData = *metaData;
    }
  });
  return options;
}

AccountValues AccountValues::read() {
  // Read for every position; the keys are made once and never destroyed (see above).
  static const auto& keys = *new std::array<std::string, 9>{
      kUserId,       kUserAppId,        kLocationEvents, kGeofenceEvents, kTripEvents,
      kNearbyEvents, kLocationListener, kEventListener,  kTrackingOption};
  AccountValues values;
  // Stays 0 when there is no suite; trackingModeOrPassive then maps it, so a mode word is still
  // produced.
  std::int64_t mode = 0;
  if (const auto suite = SharedUtil::userDefaultValue()) {
    // Listed in the order of keys[2] to keys[7]: index i writes flags[i - 2]. For example, i == 4
    // (kTripEvents) sets tripEvents.
    bool* const flags[] = {&values.locationEvents, &values.geofenceEvents,   &values.tripEvents,
                           &values.nearbyEvents,   &values.locationListener, &values.eventListener};
    suite->readEach(keys, [&](std::size_t i, const platform::Value* value) {
      if (i == 0) {
        values.userId = SharedUtil::asText(value);
      } else if (i == 1) {
        values.appId = SharedUtil::asText(value);
      } else if (i < 8) {
        *flags[i - 2] = SharedUtil::asBoolean(value);
      } else {
        // Index 8 is kTrackingOption, the only numeric value read.
        mode = SharedUtil::asInteger(value);
      }
    });
  }
  values.trackingMode = trackingOptionText(trackingModeOrPassive(mode));
  return values;
}

bool writeMQTTString(std::string& out, const Location& location, const std::string& activity,
                     bool isManual, std::int64_t speed,
                     const std::optional<std::string>& locationId,
                     const std::optional<std::string>& recordedAt) {
  // Each key's text with its quotes and colon, made once and never destroyed (see above).
  static const auto& keyTexts = *[] {
    auto* texts = new std::array<std::string, std::size(kLiveKeys)>;
    for (std::size_t i = 0; i < texts->size(); ++i) {
      json::appendKey((*texts)[i], kLiveKeys[i].key, true);
    }
    return texts;
  }();
  // Cleared first, so a reused buffer keeps no text from the previous message, even on failure.
  out.clear();
  // Settings are read once per message, so every key of this message uses the single view taken
  // here.
  const auto options = MessageOptions::read();
  const auto account = AccountValues::read();
  const Fix fix{location, activity, isManual, speed, locationId, recordedAt, account, options};
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < std::size(kLiveKeys); ++i) {
    const LiveKey& key = kLiveKeys[i];
    // Keys marked kAlways go out every time, meta-data only when it is non-empty, and the rest
    // when options.sends allows that field.
    const bool sent = key.field == kAlways     ? true
                      : key.field == kMetaData ? !options.metaData.empty()
                                               : options.sends(static_cast<std::size_t>(key.field));
    if (!sent) continue;
    // A comma goes before every written key except the first, so skipped keys leave no stray
    // separators.
    if (!first) out.push_back(',');
    out.append(keyTexts[i]);
    // On a writer failure the partial text is wiped and false is returned, so callers never get
    // half a message; for example, a NaN altitude discards the whole message.
    if (!key.write(out, fix)) {
      out.clear();
      return false;
    }
    first = false;
  }
  out.push_back('}');
  return true;
}

std::optional<std::string> getMQTTString(const Location& location, const std::string& activity,
                                         bool isManual, std::int64_t speed,
                                         const std::optional<std::string>& locationId,
                                         const std::optional<std::string>& recordedAt) {
  std::string text;
  // nullopt carries the same failure as writeMQTTString's false; on success the built text is
  // returned.
  if (!writeMQTTString(text, location, activity, isManual, speed, locationId, recordedAt)) {
    return std::nullopt;
  }
  return text;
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
