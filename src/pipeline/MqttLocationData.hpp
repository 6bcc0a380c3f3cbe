// One queued location message that waits to be published: the message's values as they stood
// when the position was stored.
#pragma once

#include "platform/objectstore/EntityView.hpp"

// The entity's attributes, in model order.
#define TARVOLIN_MQTT_LOCATION_DATA_ATTRIBUTES(X) \
  X(Text, activity)                               \
  X(Double, altitude)                             \
  X(Text, app_context)                            \
  X(Text, app_id)                                 \
  X(Int16, battery_remaining)                     \
  X(Bool, battery_saver)                          \
  X(Text, battery_status)                         \
  X(Double, course)                               \
  X(Text, device_manufacturer)                    \
  X(Text, device_model)                           \
  X(Bool, event_listener)                         \
  X(Bool, geofence_events)                        \
  X(Bool, gps_status)                             \
  X(Double, horizontal_accuracy)                  \
  X(Double, latitude)                             \
  X(Bool, location_events)                        \
  X(Text, location_id)                            \
  X(Bool, location_listener)                      \
  X(Bool, location_permission)                    \
  X(Double, longitude)                            \
  X(Bool, nearby_events)                          \
  X(Bool, network_status)                         \
  X(Text, os_version)                             \
  X(Text, recorded_at)                            \
  X(Int16, speed)                                 \
  X(Text, tracking_mode)                          \
  X(Bool, trips_events)                           \
  X(Text, tz_offset)                              \
  X(Text, user_id)                                \
  X(Double, vertical_accuracy)

namespace tarvolin {

/// The attributes' positions in a stored row, in model order.
struct MqttLocationColumn {
  // The attribute list expands here into the column positions, so location_id, latitude and the
  // rest index a row's values directly. The list's order must match the model's attribute order,
  // or every such index reads another attribute's value. `count` comes after all the attributes.
  enum : std::size_t { TARVOLIN_MQTT_LOCATION_DATA_ATTRIBUTES(TARVOLIN_ATTRIBUTE_INDEX) count };
};

// A view over one stored row. OfflineMessageText looks up MqttLocationData::entityName in the
// model to map message keys to columns. offlineLocationParameter tests the view before it reads
// the object's values, and an empty view gives a message with no row values.
class MqttLocationData : public platform::EntityView {
  TARVOLIN_ENTITY(MqttLocationData)
  TARVOLIN_MQTT_LOCATION_DATA_ATTRIBUTES(TARVOLIN_ATTRIBUTE_ACCESSORS)
};

}  // namespace tarvolin
