/*
 * Active-mode tracker: it starts continuous updates with a 25 m distance filter, names each exit
 * region with the geofence identifier and retunes the filter from the radius of each used fix.
 */
#include "tracking/OrvaneActiveTracking.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "tracking/LocationUtilsFilter.hpp"

namespace tarvolin {

namespace {
// Also serves as the fallback filter for radii outside the bands.
constexpr double kStartDistanceFilter = 25.0;
}  // namespace

OrvaneActiveTracking& OrvaneActiveTracking::shareInstance() {
  return ReplaceableInstance<OrvaneActiveTracking>::process().get();
}

void OrvaneActiveTracking::setSharedForTesting(std::shared_ptr<OrvaneActiveTracking> instance) {
  ReplaceableInstance<OrvaneActiveTracking>::process().replace(std::move(instance));
}

OrvaneActiveTracking::OrvaneActiveTracking()
    : ModeTracker(TarvolinTrackingMode::active, "Active") {}

void OrvaneActiveTracking::start() {
  startUpdating(kStartDistanceFilter, true, "Active Tracking ");
}

std::string OrvaneActiveTracking::exitRegionIdentifier() const {
  return LocationUtils::geofenceIdentifier();
}

void OrvaneActiveTracking::updateLocationManager(std::int64_t radius) {
  if (!manager_) return;
  // Example: a radius of 400 gives 100 m and 1000 gives 250 m; 250 is not a band radius, so it
  // gives 25 m.
  manager_->setDistanceFilter(isBandRadius(radius) ? static_cast<double>(radius) / 4.0
                                                   : kStartDistanceFilter);
}

}  // namespace tarvolin
