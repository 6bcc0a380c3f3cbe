/*
 * Resolves an event's owning offline trip through its "trip" relationship.
 */
#include "trips/TripEventsLocal.hpp"

#include "trips/TripsLocal.hpp"

namespace tarvolin {

std::optional<TripsLocal> TripEventsLocal::trip() const {
  return relatedOne<TripsLocal>("trip");
}

}  // namespace tarvolin
