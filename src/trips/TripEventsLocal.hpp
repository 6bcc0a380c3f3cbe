// One event of a trip created offline.
#pragma once

#include <optional>

#include "platform/objectstore/EntityView.hpp"

// The entity's attributes, in model order.
#define TARVOLIN_TRIP_EVENTS_LOCAL_ATTRIBUTES(X) \
  X(Text, created_at)                            \
  X(Text, entityId)                              \
  X(Text, event_source)                          \
  X(Text, event_type)                            \
  X(Text, event_version)                         \
  X(Text, location_id)                           \
  X(Text, trip_id)                               \
  X(Text, user_id)

namespace tarvolin {

class TripsLocal;

class TripEventsLocal : public platform::EntityView {
  TARVOLIN_ENTITY(TripEventsLocal)
  TARVOLIN_TRIP_EVENTS_LOCAL_ATTRIBUTES(TARVOLIN_ATTRIBUTE_ACCESSORS)

  /// The trip the event belongs to (set through TripsLocal::addEventsObject).
  std::optional<TripsLocal> trip() const;
};

}  // namespace tarvolin
