/*
 * Looks up a route point's owning trip through the "trip" relation.
 */
#include "trips/MyTripRoute.hpp"

#include "trips/MyTrip.hpp"

namespace tarvolin {

std::optional<MyTrip> MyTripRoute::trip() const {
  return relatedOne<MyTrip>("trip");
}

}  // namespace tarvolin
