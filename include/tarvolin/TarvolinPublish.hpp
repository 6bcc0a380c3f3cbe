// The publishing options a host hands to Tarvolin::publishSave or Tarvolin::publishOnly: which
// fields each published own location carries, and meta-data sent along with every one of them.
// The library reads the record only during that call; later changes to it have no effect.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace tarvolin {

struct TarvolinPublish {
  /// Sent under "meta-data" with every location when it is a non-empty JSON object; anything
  /// other than an object counts as absent. What JSON text cannot carry is left out: a member
  /// that is null (at any depth), and a top-level member holding a number that is not finite
  /// anywhere inside it.
  std::optional<nlohmann::json> meta_data;

  // One flag per message field, each named after the field it switches on. In publish-and-save
  // mode only battery_saver, device_model, device_manufacturer and os_version count (the other
  // fields are always sent); in publish-only mode every flag counts. airplane_mode is kept but
  // no message carries it.
  bool user_id = false;
  bool app_id = false;
  bool recorded_at = false;
  bool tz_offset = false;
  bool geofence_events = false;
  bool trips_events = false;
  bool location_events = false;
  bool nearby_events = false;
  bool location_listener = false;
  bool event_listener = false;
  bool app_context = false;
  bool network_status = false;
  bool gps_status = false;
  bool location_permission = false;
  bool battery_status = false;
  bool airplane_mode = false;
  bool battery_saver = false;
  bool battery_remaining = false;
  bool device_model = false;
  bool device_manufacturer = false;
  bool os_version = false;
  bool tracking_mode = false;
  bool altitude = false;
  bool speed = false;
  bool vertical_accuracy = false;
  bool horizontal_accuracy = false;
  bool course = false;
  bool activity = false;
};

}  // namespace tarvolin
