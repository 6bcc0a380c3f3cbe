/*
 * Custom-mode tracker driven by a record of optional settings. startTracking stores the record on
 * the main queue and begins. start() then takes one of two paths. It either hands a timed interval
 * to the time-based manager and drops this tracker's own manager, or stops the time-based manager
 * and applies each present option to the location manager. Used fixes skip the base path's
 * coordinate check and speed window, and may get a region under the reactive tracker's identifier.
 */
#include "tracking/OrvaneCustomTracking.hpp"

#include <utility>

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "platform/Environment.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/MainQueueWork.hpp"
#include "tracking/OrvaneReActiveTracking.hpp"
#include "tracking/TimeBasedLocationManager.hpp"
#include "tracking/TrackingFlag.hpp"

namespace tarvolin {

namespace {

// These are the inclusive bounds of the stored accuracy-filter value that turn the filter on.
constexpr std::int64_t kFilterLowest = 20;
constexpr std::int64_t kFilterHighest = 150;

/// Every start needs a record; none given reads as one with every field absent.
const TarvolinTrackingCustomMethods& emptyRecord() {
  // Function-local static, built once and shared by every start that has no record.
  static const TarvolinTrackingCustomMethods record;
  return record;
}

const TarvolinTrackingCustomMethods& recordOf(const OrvaneCustomTracking::Options& options) {
  return options ? *options : emptyRecord();
}

// True only when the option is set and true while useStandardLocationServices is not set true; for
// example, useVisits true with standard true gives false, so visits are stopped.
bool onUnlessStandard(const std::optional<bool>& option,
                      const TarvolinTrackingCustomMethods& options) {
  return option.value_or(false) && !options.useStandardLocationServices.get().value_or(false);
}

}  // namespace

OrvaneCustomTracking& OrvaneCustomTracking::sharedInstance() {
  return ReplaceableInstance<OrvaneCustomTracking>::process().get();
}

void OrvaneCustomTracking::setSharedForTesting(std::shared_ptr<OrvaneCustomTracking> instance) {
  ReplaceableInstance<OrvaneCustomTracking>::process().replace(std::move(instance));
}

OrvaneCustomTracking::OrvaneCustomTracking()
    : ModeTracker(TarvolinTrackingMode::custom, "Custom") {}

void OrvaneCustomTracking::startTracking(Options options) {
  // The options are assigned inside the posted work, so start(), run by begin(), reads the record
  // of this very call.
  onMainQueue(lifetime(), [this, options = std::move(options), stops = TrackingFlag::stops()] {
    option_ = options;
    begin(stops);
  });
}

void OrvaneCustomTracking::start() {
  const auto& options = recordOf(option_);
  // An interval selects the time-based path: the continuous manager is torn down if present, and
  // the stop count travels with the request.
  if (const auto interval = options.updateInterval.get()) {
    if (manager_) teardown();
    TimeBasedLocationManager::instance().startAsked(*interval, stopsAtStart());
    return;
  }
  // Without an interval, any earlier time-based run is ended before the option path sets up the
  // manager.
  TimeBasedLocationManager::instance().stop();
  startOptionPath(options);
}

void OrvaneCustomTracking::startOptionPath(const TarvolinTrackingCustomMethods& options) {
  // Each setting below is applied only when its option is present; absent ones leave the manager
  // as it is.
  setDelegate();
  if (manager_) {
    manager_->requestAlwaysAuthorization();
    if (const auto pauses = options.pausesLocationUpdatesAutomatically.get()) {
      manager_->setPausesLocationUpdatesAutomatically(*pauses);
    }
    if (const auto background = options.allowBackgroundLocationUpdates.get()) {
      manager_->setAllowsBackgroundLocationUpdates(*background);
    }
    if (const auto activity = options.activityType.get()) manager_->setActivityType(*activity);
    if (const auto accuracy = options.desiredAccuracy.get()) {
      manager_->setDesiredAccuracy(getLocationDesiredAccuracy(*accuracy));
    }
    if (const auto indicator = options.showsBackgroundLocationIndicator.get()) {
      manager_->setShowsBackgroundLocationIndicator(*indicator);
    }
    if (options.useVisits.get().has_value()) updateVisitSettings(options);
    if (options.useSignificant.get().has_value()) updateSignificantSettings(options);
    if (options.distanceFilter.get().has_value()) updateDistanceFilterSetting(options);
    manager_->startUpdatingLocation();
  }
  log("Custom Tracking ");
}

void OrvaneCustomTracking::updateDistanceFilterSetting(
    const TarvolinTrackingCustomMethods& options) {
  const auto filter = options.distanceFilter.get();
  if (manager_ && filter) manager_->setDistanceFilter(*filter);
}

void OrvaneCustomTracking::updateVisitSettings(const TarvolinTrackingCustomMethods& options) {
  switchMonitoring(onUnlessStandard(options.useVisits.get(), options),
                   &platform::LocationManager::startMonitoringVisits,
                   &platform::LocationManager::stopMonitoringVisits);
}

void OrvaneCustomTracking::updateSignificantSettings(const TarvolinTrackingCustomMethods& options) {
  switchMonitoring(onUnlessStandard(options.useSignificant.get(), options),
                   &platform::LocationManager::startMonitoringSignificantLocationChanges,
                   &platform::LocationManager::stopMonitoringSignificantLocationChanges);
}

void OrvaneCustomTracking::switchMonitoring(bool on, void (platform::LocationManager::*start)(),
                                            void (platform::LocationManager::*stop)()) {
  // Picks one of two member-function pointers and calls it on the manager; with no manager,
  // nothing is called.
  if (manager_) ((*manager_).*(on ? start : stop))();
}

void OrvaneCustomTracking::stopTracking() {
  // Unlike the base stop, the teardown runs in this same main-queue pass with no generation check,
  // and running turns false even without a manager.
  onMainQueue(lifetime(), [this] {
    TimeBasedLocationManager::instance().stop();
    if (manager_) teardown();
    setRunning(false);
  });
}

void OrvaneCustomTracking::teardown() {
  // The region under the reactive tracker's identifier stays in place while the stored mode is
  // reactive.
  if (SaveUtilis::getTrackingOptions() != TarvolinTrackingMode::reactive) removeOwnRegion();
  ModeTracker::teardown();
}

void OrvaneCustomTracking::updateLocation(const LocationPtr& fix, const std::string& activity) {
  if (!fix) return;
  // A fix seen after the stored mode left custom stops this tracker and is dropped.
  if (SaveUtilis::getTrackingOptions() != TarvolinTrackingMode::custom) {
    stopTracking();
    return;
  }
  const Location last = LocationUtils::getLastLocation();
  if (LocationUtils::isLastPosition(*fix, last)) return;  // sent already
  const double speed = LocationUtils::speedCalculate(*fix, last);
  // Regions are touched only when the record sets useRegionMonitoring, whether true or false.
  if (option_ && option_->useRegionMonitoring.get().has_value()) updateRegionMoitoring(*fix);
  LocationDataManager::sharedInstance().sendDataServer(
      fix, activity, false, LocationUtils::wholeKilometresPerHour(speed));
  // Kept as the other modes keep theirs, so the next speed is measured from this fix.
  LocationUtils::saveLocation(*fix);
}

void OrvaneCustomTracking::updateRegionMoitoring(const Location& fix) {
  const auto& options = recordOf(option_);
  if (onUnlessStandard(options.useRegionMonitoring.get(), options)) {
    // Example: dynamic true with geofenceRadius 250 gives 250; dynamic true without a radius, or
    // dynamic false, gives KGeofenceRegionRadius.
    const std::int64_t radius = options.useDynamicGeofencRadius.get().value_or(false)
                                    ? options.geofenceRadius.get().value_or(KGeofenceRegionRadius)
                                    : KGeofenceRegionRadius;
    createGeofence(fix, radius);
    return;
  }
  // With monitoring off, or standard services on, both this mode's region and the prefixed library
  // regions are stopped.
  clearRegions();
}

void OrvaneCustomTracking::createGeofence(const Location& fix, std::int64_t radius) {
  // The old region goes first, also when the service refuses the new one (a radius under 1 m).
  removeOwnRegion();
  ModeTracker::createGeofence(fix, static_cast<double>(radius));
}

std::string OrvaneCustomTracking::exitRegionIdentifier() const {
  return OrvaneReActiveTracking::kRegionIdentifier;
}

void OrvaneCustomTracking::clearRegions() {
  removeOwnRegion();
  clearGeofence();
}

void OrvaneCustomTracking::removeOwnRegion() {
  if (!manager_) return;
  platform::CircularRegion region;
  region.identifier = OrvaneReActiveTracking::kRegionIdentifier;
  manager_->stopMonitoring(region);
}

bool OrvaneCustomTracking::accuracyFilterOn() const {
  // The filter is on only for an integer stored in range: 50 turns it on, 10 or 200 leave it off,
  // and a missing suite or value leaves it off.
  auto suite = SharedUtil::userDefaultValue();
  // Only a value stored as an integer counts; the suite's integer read would truncate others.
  const auto stored = suite ? suite->value(kCustomAccuracyFilter) : std::nullopt;
  const auto limit = stored ? stored->integer() : std::nullopt;
  return limit && *limit >= kFilterLowest && *limit <= kFilterHighest;
}

// With the filter off, every newest fix is used whatever its accuracy.
bool OrvaneCustomTracking::usesUnfiltered(double /*horizontalAccuracy*/) const {
  return true;
}

void OrvaneCustomTracking::didFailWithError(platform::LocationManager& /*manager*/,
                                            const platform::LocationError& error) {
  platform::Environment::current().console()->printLine("error");
  log("Custom location failed:" + error.description);
}

void OrvaneCustomTracking::didChangeAuthorization(platform::LocationManager& /*manager*/,
                                                  platform::AuthorizationStatus status) {
  // Replaces the base handling entirely, so there is no flag grant or grant region here; the
  // start's stop count is passed only while runs() holds, otherwise none.
  TimeBasedLocationManager::permissionChanged(
      status, runs() ? std::optional(stopsAtStart()) : std::nullopt);
}

}  // namespace tarvolin
