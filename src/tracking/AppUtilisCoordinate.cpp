/*
 * Rejects a coordinate with a zero latitude or longitude, then applies the platform's validity
 * check.
 */
#include "tracking/AppUtilisCoordinate.hpp"

namespace tarvolin::AppUtilis {

bool checkCoordinate(const Location& fix) {
  const auto& coordinate = fix.coordinate();
  return coordinate.latitude != 0.0 && coordinate.longitude != 0.0 &&
         LocationCoordinate2DIsValid(coordinate);
}

}  // namespace tarvolin::AppUtilis
