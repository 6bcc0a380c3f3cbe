/*
 * Implements the reactive tracker. start runs the shared update path with a 50 m distance filter.
 * updateLocationManager then retunes the filter and accuracy for each speed-band radius and logs
 * what the manager reports back. teardown removes the mode's "geofenceRadius" region before the
 * base teardown, unless custom mode is stored.
 */
#include "tracking/OrvaneReActiveTracking.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/ValueHelpers.hpp"

namespace tarvolin {

namespace {
// Used as the starting filter and for any radius that is not a band radius.
constexpr double kReactiveStartDistanceFilter = 50.0;
}  // namespace

OrvaneReActiveTracking& OrvaneReActiveTracking::shareInstance() {
  return ReplaceableInstance<OrvaneReActiveTracking>::process().get();
}

void OrvaneReActiveTracking::setSharedForTesting(std::shared_ptr<OrvaneReActiveTracking> instance) {
  ReplaceableInstance<OrvaneReActiveTracking>::process().replace(std::move(instance));
}

OrvaneReActiveTracking::OrvaneReActiveTracking()
    : ModeTracker(TarvolinTrackingMode::reactive, "Reactive") {}

void OrvaneReActiveTracking::start() {
  startUpdating(kReactiveStartDistanceFilter, false, "Reactive Tracking ");
}

std::string OrvaneReActiveTracking::exitRegionIdentifier() const {
  return kRegionIdentifier;
}

void OrvaneReActiveTracking::updateLocationManager(std::int64_t radius) {
  if (manager_) {
    // A band radius r gives a filter of r/2. For example, 1000 gives a 500 m filter with kilometre
    // accuracy, and any non-band radius falls back to 50 m.
    manager_->setDistanceFilter(isBandRadius(radius) ? static_cast<double>(radius) / 2.0
                                                     : kReactiveStartDistanceFilter);
    manager_->setDesiredAccuracy(radius == 700 || radius == 1000
                                     ? platform::kLocationAccuracyKilometer
                                     : platform::kLocationAccuracyHundredMeters);
  }
  // Prints "nil" when there is no manager, so the log line is always built.
  const auto readBack = [this](double (platform::LocationManager::*read)() const) {
    return manager_ ? decimalText(((*manager_).*read)()) : std::string("nil");
  };
  log("Distance filter " + readBack(&platform::LocationManager::distanceFilter) + " " +
      "   Accuracy  " + " " + readBack(&platform::LocationManager::desiredAccuracy));
}

void OrvaneReActiveTracking::teardown() {
  // The mode's region would otherwise outlive it; custom mode, once stored, owns that name.
  if (SaveUtilis::getTrackingOptions() != TarvolinTrackingMode::custom) {
    platform::CircularRegion region;
    region.identifier = kRegionIdentifier;
    manager_->stopMonitoring(region);
  }
  // The base teardown runs after the region removal.
  ModeTracker::teardown();
}

}  // namespace tarvolin
