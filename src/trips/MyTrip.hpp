// The progress record of one started trip, with its route points.
#pragma once

#include <vector>

#include "platform/objectstore/EntityView.hpp"
#include "trips/MyTripRoute.hpp"

// The entity's attributes, in model order.
#define TARVOLIN_MY_TRIP_ATTRIBUTES(X) \
  X(Double, distance)                  \
  X(Double, duration)                  \
  X(Double, latitude)                  \
  X(Text, locationId)                  \
  X(Double, longitude)                 \
  X(Int16, speed)                      \
  X(Text, start_time)                  \
  X(Text, status)                      \
  X(Text, tripId)                      \
  X(Text, update_time)

namespace tarvolin {

class MyTrip : public platform::EntityView {
  TARVOLIN_ENTITY(MyTrip)
  TARVOLIN_MY_TRIP_ATTRIBUTES(TARVOLIN_ATTRIBUTE_ACCESSORS)

  /// The trip's route points, in no particular order.
  std::vector<MyTripRoute> route() const { return related<MyTripRoute>("route"); }
  bool addRouteObject(const MyTripRoute& point) { return addRelated("route", point); }
};

}  // namespace tarvolin
