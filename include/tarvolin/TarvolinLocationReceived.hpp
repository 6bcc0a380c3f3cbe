// Another user's position, as didReceiveUserLocation hands it to the host. Every field is absent
// until read and may be set by the host.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvolin/NumberObject.hpp"

namespace tarvolin {

class TarvolinLocationReceived {
 public:
  /// Reads one message. A key that is absent, null or of another kind leaves its field absent.
  /// Reports, logs and prints nothing; never fails.
  static TarvolinLocationReceived fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::string> activity;   // "activity"
  std::optional<NumberObject> altitude;  // "altitude", a double
  /// The last number of "coordinates" -> "coordinates" (the list is longitude first), a double.
  std::optional<NumberObject> latitude;
  /// The first number of "coordinates" -> "coordinates", a double. Set together with latitude.
  std::optional<NumberObject> longitude;
  std::optional<NumberObject> course;              // "course", a double
  std::optional<std::string> eventSource;          // "event_source"
  std::optional<std::string> eventType;            // "event_type"
  std::optional<std::string> eventVersion;         // "event_version"
  std::optional<NumberObject> horizontalAccuracy;  // "horizontal_accuracy", a double
  std::optional<std::string> locationId;           // "location_id"
  std::optional<std::string> recordedAt;           // "recorded_at"
  /// "speed": an integer; only a whole number within the 64-bit range is taken.
  std::optional<NumberObject> speed;
  std::optional<std::string> userId;             // "user_id"
  std::optional<NumberObject> verticalAccuracy;  // "vertical_accuracy", a double

  friend bool operator==(const TarvolinLocationReceived&,
                         const TarvolinLocationReceived&) = default;

 private:
  TarvolinLocationReceived() = default;
};

}  // namespace tarvolin
