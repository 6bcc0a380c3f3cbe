#include "tracking/LocationFilter.hpp"

#include <chrono>

#include "tracking/LocationUtilsFilter.hpp"

namespace tarvolin {

namespace {
constexpr std::int64_t kDefaultRadius = 100;
}  // namespace

std::int64_t LocationFilter::getPassiveRadius(const Location& fix) {
  const Location last = LocationUtils::getLastLocation();
  if (last.coordinate().latitude == 0.0 && last.coordinate().longitude == 0.0) {
    return kDefaultRadius;
  }
  const double gap = std::chrono::duration<double>(fix.timestamp() - last.timestamp()).count();
  // Between 59 and 60 s only a fix without a speed of its own continues the window.
  const bool restart = gap > 59.0 && (gap >= 60.0 || fix.speed() >= 0.0);
  if (restart) {
    LocationUtils::resetSpeed();
    LocationUtils::saveSpeed(fix);
    return kDefaultRadius;
  }
  LocationUtils::saveSpeed(fix);
  const auto speeds = LocationUtils::getAllSpeed();
  if (speeds.size() < 5) return kDefaultRadius;
  const std::int64_t radius = LocationUtils::getSpeed(speeds);
  LocationUtils::deleteSpeed();
  return radius;
}

}  // namespace tarvolin
