// One route point of a started trip.
#pragma once

#include <optional>

#include "platform/objectstore/EntityView.hpp"

// The entity's attributes, in model order.
#define TARVOLIN_MY_TRIP_ROUTE_ATTRIBUTES(X) \
  X(Text, activity)                          \
  X(Double, altitude)                        \
  X(Text, entityId)                          \
  X(Double, latitude)                        \
  X(Double, longitude)                       \
  X(Text, recorded_at)                       \
  X(Text, tripId)

namespace tarvolin {

class MyTrip;

class MyTripRoute : public platform::EntityView {
  TARVOLIN_ENTITY(MyTripRoute)
  TARVOLIN_MY_TRIP_ROUTE_ATTRIBUTES(TARVOLIN_ATTRIBUTE_ACCESSORS)

  /// The trip the point belongs to (set through MyTrip::addRouteObject).
  std::optional<MyTrip> trip() const;
};

}  // namespace tarvolin
