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
  const double speed = LocationUtils::speedCalculate(fix);
  // The window is written once per fix: this runs for every position.
  if (restart) {
    LocationUtils::saveSpeeds({speed});
    return kDefaultRadius;
  }
  auto speeds = LocationUtils::getAllSpeed();
  speeds.insert(speeds.begin(), speed);
  if (speeds.size() < 5) {
    LocationUtils::saveSpeeds(speeds);
    return kDefaultRadius;
  }
  const std::int64_t radius = LocationUtils::getSpeed(speeds);
  speeds.pop_back();
  LocationUtils::saveSpeeds(speeds);
  return radius;
}

}  // namespace tarvolin
