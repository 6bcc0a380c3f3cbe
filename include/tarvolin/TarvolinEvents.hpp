// One event the backend pushes to the user over the messaging link, as didReceiveEvents hands it
// to the host. Every field may be set by the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvolin/NumberObject.hpp"

namespace tarvolin {

class TarvolinEvents {
 public:
  /// Reads one event. Prints "TarvolinEvents " and the dictionary as one line of JSON to the
  /// console first, cut short past 16 levels of nesting ("{...}", "[...]") or 4096 bytes
  /// ("..."), so a dictionary of any depth or size is safe. A text field takes its key's value only
  /// when it is a text; a number field only when it is a number (kept as a double; otherwise it
  /// stays the integer 0). Never fails.
  static TarvolinEvents fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::string> activity;      // "activity"
  NumberObject altitude;                    // "altitude"
  NumberObject course;                      // "course"
  std::optional<std::string> createdAt;     // "created_at"
  NumberObject distance;                    // "distance"
  std::optional<std::string> eventSource;   // "event_source"
  std::optional<std::string> eventType;     // "event_type"
  std::optional<std::string> eventVersion;  // "event_version"
  std::optional<std::string> geofenceId;    // "geofence_id"
  NumberObject horizontalAccuracy;          // "horizontal_accuracy"
  /// "location" -> "coordinates": the numbers in the order received, uninterpreted; absent
  /// unless every element is a number.
  std::optional<std::vector<double>> coordinates;
  std::optional<std::string> locationId;    // "location_id"
  std::optional<std::string> nearbyUserId;  // "nearby_user_id"
  std::optional<std::string> recordedAt;    // "recorded_at"
  NumberObject speed;                       // "speed"
  std::optional<std::string> tripId;        // "trip_id"
  std::optional<std::string> userId;        // "user_id"
  /// "veritcal_accuracy", as the backend spells it; "vertical_accuracy" is not read.
  NumberObject veritcalAccuracy;

  friend bool operator==(const TarvolinEvents&, const TarvolinEvents&) = default;

 private:
  TarvolinEvents() = default;
};

}  // namespace tarvolin
