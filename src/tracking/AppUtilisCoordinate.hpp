// Whether a fix's coordinate can be used. Stateless and safe from any thread.
#pragma once

#include "tarvolin/Location.hpp"

namespace tarvolin::AppUtilis {

/// False for a latitude or longitude of exactly 0 (the service's "no position") and for a
/// coordinate outside -90..90 and -180..180 degrees or not finite; true otherwise.
bool checkCoordinate(const Location& fix);

}  // namespace tarvolin::AppUtilis
