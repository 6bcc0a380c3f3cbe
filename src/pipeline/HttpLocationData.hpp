// One queued REST location record that waits to be uploaded.
#pragma once

#include "platform/objectstore/EntityView.hpp"

// The entity's attributes, in model order.
#define TARVOLIN_HTTP_LOCATION_DATA_ATTRIBUTES(X) \
  X(Double, accuracy)                             \
  X(Text, activity)                               \
  X(Double, altitude)                             \
  X(Text, app_stat)                               \
  X(Bool, bat_saver_mode)                         \
  X(Text, bat_stat)                               \
  X(Int16, battery_remaining)                     \
  X(Text, ended_at)                               \
  X(Bool, gps_stat)                               \
  X(Double, latitude)                             \
  X(Bool, location_permission)                    \
  X(Double, longitude)                            \
  X(Bool, motion_stat)                            \
  X(Bool, net_stat)                               \
  X(Text, recorded_at)                            \
  X(Double, speed)                                \
  X(Text, started_at)                             \
  X(Text, timezone_offset)                        \
  X(Text, user_id)

namespace tarvolin {

// A typed view over one stored object: TARVOLIN_ENTITY supplies the entity plumbing and the
// attribute list above expands to a getter and a set_ setter for each attribute. The REST queue's
// save sets neither bat_stat, started_at nor ended_at, and the upload leaves those three out.
class HttpLocationData : public platform::EntityView {
  TARVOLIN_ENTITY(HttpLocationData)
  TARVOLIN_HTTP_LOCATION_DATA_ATTRIBUTES(TARVOLIN_ATTRIBUTE_ACCESSORS)
};

}  // namespace tarvolin
