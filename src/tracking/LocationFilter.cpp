/*
 * Sizes the exit region from a rolling window of recent speeds kept newest first. passiveRadius
 * does the calculation without writing anything; getPassiveRadius reads the last position,
 * computes the speed from it, and stores the returned window when there is one.
 */
#include "tracking/LocationFilter.hpp"

#include <chrono>

#include "platform/runtime/TimeBetween.hpp"
#include "tracking/LocationUtilsFilter.hpp"

namespace tarvolin {

namespace {
constexpr std::int64_t kDefaultRadius = 100;
}  // namespace

std::int64_t LocationFilter::getPassiveRadius(const Location& fix) {
  const Location last = LocationUtils::getLastLocation();
  const auto outcome = passiveRadius(fix, last, LocationUtils::speedCalculate(fix, last));
  if (outcome.speeds) LocationUtils::saveSpeeds(*outcome.speeds);
  return outcome.radius;
}

LocationFilter::PassiveRadius LocationFilter::passiveRadius(const Location& fix,
                                                            const Location& last, double speed) {
  // With no last position there is no speed to trust: 100, and the stored window is left as it is.
  if (last.coordinate().latitude == 0.0 && last.coordinate().longitude == 0.0) {
    return {kDefaultRadius, std::nullopt};
  }
  const double gap =
      std::chrono::duration<double>(platform::timeBetween(last.timestamp(), fix.timestamp()))
          .count();
  // Between 59 and 60 s only a fix without a speed of its own continues the window.
  const bool restart = gap > 59.0 && (gap >= 60.0 || fix.speed() >= 0.0);
  if (restart) return {kDefaultRadius, std::vector<double>{speed}};
  auto speeds = LocationUtils::getAllSpeed();
  speeds.insert(speeds.begin(), speed);
  // Three stored speeds plus the new one make four: still 100, and the four are stored.
  if (speeds.size() < 5) return {kDefaultRadius, std::move(speeds)};
  const std::int64_t radius = LocationUtils::getSpeed(speeds);
  // The radius uses all the speeds, then the oldest (at the back) is dropped, so a window of five
  // is stored as four.
  speeds.pop_back();
  return {radius, std::move(speeds)};
}

}  // namespace tarvolin
