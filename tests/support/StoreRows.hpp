// Rows of the store as the library fills them, for tests that need the real data's shape.
#pragma once

#include <cstdint>

#include "pipeline/MqttLocationData.hpp"

namespace tarvolin::testing {

/// Every column of a queued row, with values of the sizes a position's have.
inline void fillAsAPosition(MqttLocationData& row, int n) {
  row.set_activity("M");
  row.set_altitude(34.5 + n % 7);
  row.set_app_context("background");
  row.set_app_id("5f3c2a9e-8b1d-4c7e-9a6f-2d4b8e1c7a03");
  row.set_battery_remaining(static_cast<std::int16_t>(n % 100));
  row.set_battery_saver(false);
  row.set_battery_status("unplugged");
  row.set_course(181.25);
  row.set_device_manufacturer("Tarvolin Devices");
  row.set_device_model("x86_64 Standard PC (Q35 + ICH9, 2009)");
  row.set_event_listener(true);
  row.set_geofence_events(true);
  row.set_gps_status(true);
  row.set_horizontal_accuracy(4.8);
  row.set_latitude(52.520008 + n / 1e6);
  row.set_location_events(true);
  row.set_location_listener(true);
  row.set_location_permission(true);
  row.set_longitude(13.404954 - n / 1e6);
  row.set_nearby_events(false);
  row.set_network_status(true);
  row.set_os_version("Debian GNU/Linux 12 (bookworm)");
  row.set_recorded_at("2026-12-16T14:03:49.123+0100");
  row.set_speed(static_cast<std::int16_t>(n % 120));
  row.set_tracking_mode("active");
  row.set_trips_events(true);
  row.set_tz_offset("+01:00");
  row.set_user_id("0f7d3b5a-1c2e-4f6a-8b9d-3e5f7a9c1b2d");
  row.set_vertical_accuracy(3.2);
}

}  // namespace tarvolin::testing
