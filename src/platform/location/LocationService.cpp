/*
 * Gives LocationError its standard messages and tests whether a coordinate lies in a circular
 * region by geodesic distance.
 */
#include "platform/location/LocationService.hpp"

#include <cmath>

#include "platform/location/Geodesy.hpp"

namespace tarvolin::platform {

LocationError LocationError::withCode(int code) {
  switch (code) {
    case kLocationErrorLocationUnknown:
      return {code, "The location is not known at the moment (error 0)"};
    case kLocationErrorDenied:
      return {code, "Access to the location service is denied (error 1)"};
    default:
      // Any other code gets a generic message that carries the number.
      return {code, "The location service failed (error " + std::to_string(code) + ")"};
  }
}

bool CircularRegion::contains(const LocationCoordinate2D& coordinate) const {
  const double metres = geodesicDistance(center, coordinate);
  // A NaN distance, from an invalid centre or coordinate, counts as outside.
  return std::isfinite(metres) && metres <= radius;
}

}  // namespace tarvolin::platform
