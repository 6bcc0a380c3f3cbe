/*
 * Implements the public Location value: checking coordinates, two constructors where the shorter
 * leaves course and speed unknown, a one-line description, and the distance to another fix through
 * the shared geodesic code.
 */
#include "tarvolin/Location.hpp"

#include <cmath>
#include <cstdio>

#include "platform/runtime/Clock.hpp"
#include "platform/location/Geodesy.hpp"

namespace tarvolin {

// Bounds are inclusive, so the poles and the 180th meridian are valid. NaN and infinity are
// rejected first.
bool LocationCoordinate2DIsValid(const LocationCoordinate2D& c) {
  return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90.0 &&
         c.latitude <= 90.0 && c.longitude >= -180.0 && c.longitude <= 180.0;
}

Location::Location(LocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
                   double verticalAccuracy, Timestamp timestamp)
    : Location(coordinate, altitude, horizontalAccuracy, verticalAccuracy, -1.0, -1.0, timestamp) {}

Location::Location(LocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
                   double verticalAccuracy, double course, double speed, Timestamp timestamp)
    : coordinate_(coordinate),
      altitude_(altitude),
      horizontalAccuracy_(horizontalAccuracy),
      verticalAccuracy_(verticalAccuracy),
      course_(course),
      speed_(speed),
      timestamp_(timestamp) {}

std::string Location::description() const {
  char text[200];
  // Output longer than the 200-byte buffer is cut off by snprintf. The ISO time is appended
  // afterwards and is never cut.
  std::snprintf(text, sizeof text, "<%+.8f,%+.8f> +/- %.2fm (speed %.2f mps / course %.2f) @ ",
                coordinate_.latitude, coordinate_.longitude, horizontalAccuracy_, speed_, course_);
  return text + platform::iso8601(timestamp_);
}

double Location::distance(const Location& from) const {
  // NaN when either coordinate is invalid.
  return platform::geodesicDistance(from.coordinate_, coordinate_);
}

}  // namespace tarvolin
