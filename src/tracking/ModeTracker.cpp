/*
 * Shared tracker base: it owns the location manager, receives its callbacks as delegate, and turns
 * each accepted fix into an exit region, a server send and a saved last position. Starts and stops
 * pass through the main queue, and begin() opens a generation that a posted teardown compares
 * against. Subclasses supply start(), the exit-region identifier and the after-step
 * updateLocationManager(), and may override the accuracy rules and the teardown. Fixes flow from
 * didUpdateLocations or didExitRegion, through the optional accuracy filter, into updateLocation.
 */
#include "tracking/ModeTracker.hpp"

#include <utility>

#include "foundation/LoggerManager.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "platform/Environment.hpp"
#include "rest/ReachabilityCheck.hpp"
#include "tracking/AppUtilisCoordinate.hpp"
#include "tracking/BaseCLManager.hpp"
#include "tracking/LocationFilter.hpp"
#include "tracking/LocationManagerSetup.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/MainQueueWork.hpp"
#include "tracking/TrackingFlag.hpp"

namespace tarvolin {

namespace {

// With the accuracy filter off, a fix whose horizontal accuracy is above this many metres is
// dropped: 80 passes, 120 does not.
constexpr double kUnfilteredAccuracyLimit = 100.0;
constexpr std::int64_t kImprovedAccuracy = 50;

}  // namespace

ModeTracker::ModeTracker(TarvolinTrackingMode mode, std::string label)
    : mode_(mode), label_(std::move(label)) {}

ModeTracker::~ModeTracker() = default;

void ModeTracker::log(const std::string& message) {
  LoggerManager::sharedInstance().writeLocationToFile(message);
}

// Either coordinate at exactly 0 counts as no position, so a fix on the equator or on the prime
// meridian is treated as absent too.
bool ModeTracker::hasPosition(const Location& location) {
  return location.coordinate().latitude != 0.0 && location.coordinate().longitude != 0.0;
}

// Only these exact radii count; the active mode derives its distance filter from them and falls
// back for any other value.
bool ModeTracker::isBandRadius(std::int64_t radius) {
  switch (radius) {
    case 100:
    case 200:
    case 300:
    case 400:
    case 500:
    case 700:
    case 1000:
      return true;
    default:
      return false;
  }
}

void ModeTracker::setDelegate() {
  setUpLocationManager(manager_, *this);
}

void ModeTracker::startTracking() {
  // Counted when asked for: a stop asked after it, even one that reaches the main queue first,
  // keeps this start from turning the flag on.
  onMainQueue(lifetime(), [this, stops = TrackingFlag::stops()] { begin(stops); });
}

// The generation rises before the start steps, so a teardown queued by an earlier stop finds a
// newer generation and stands back; running is set only after start() returns.
void ModeTracker::begin(std::uint64_t stopsAtStart) {
  ++generation_;
  stopsAtStart_ = stopsAtStart;
  stopAsked_ = false;
  start();
  setRunning(true);
}

// The stored mode is read on every call, so a tracker whose mode was switched away stops counting
// as running at once, before its teardown.
bool ModeTracker::runs() const {
  return isRunning() && !stopAsked_ && SaveUtilis::getTrackingOptions() == mode_;
}

void ModeTracker::stopTracking() {
  // stopAsked_ is set at once so that runs() turns false before the teardown, which is posted once
  // more so that a start arriving in between can cancel it.
  onMainQueue(lifetime(), [this] {
    stopAsked_ = true;
    if (!manager_) return;
    // Example: a stop in generation 3 posts its teardown; a begin() that runs first makes
    // generation 4, so the check below returns.
    laterOnMainQueue(lifetime(), [this, generation = generation_] {
      // A start made since the stop was asked for wins: the tracker stays up.
      if (generation != generation_ || !manager_) return;
      teardown();
    });
  });
}

void ModeTracker::teardown() {
  // Regions are cleared while the manager still exists, and the delegate is detached before the
  // release so no further callbacks reach this tracker.
  clearGeofence();
  manager_->stopUpdatingLocation();
  manager_->stopMonitoringVisits();
  manager_->stopMonitoringSignificantLocationChanges();
  manager_->setDelegate(nullptr);
  manager_.reset();
  setRunning(false);
}

void ModeTracker::startUpdating(double distanceFilter, bool showsIndicator,
                                const std::string& logLine) {
  setDelegate();
  if (manager_) {
    manager_->requestAlwaysAuthorization();
    manager_->setDelegate(this);
    manager_->setDesiredAccuracy(platform::kLocationAccuracyHundredMeters);
    manager_->setDistanceFilter(distanceFilter);
    if (showsIndicator) manager_->setShowsBackgroundLocationIndicator(true);
    manager_->setAllowsBackgroundLocationUpdates(true);
    manager_->setPausesLocationUpdatesAutomatically(true);
    manager_->startMonitoringVisits();
    manager_->startUpdatingLocation();
  }
  log(logLine);
}

void ModeTracker::updateLocation(const LocationPtr& fix, const std::string& activity) {
  if (!fix) return;
  // A fix that arrives after the stored mode changed stops this tracker instead of being sent.
  if (SaveUtilis::getTrackingOptions() != mode_) {
    stopTracking();
    return;
  }
  if (!AppUtilis::checkCoordinate(*fix)) {
    refusedCoordinate();
    return;
  }
  // The last position read once, for the repeat check, the window and the message's speed.
  const Location last = LocationUtils::getLastLocation();
  // Sent already: a second send would add a speed of 0 to the window.
  if (LocationUtils::isLastPosition(*fix, last)) return;
  const double speed = LocationUtils::speedCalculate(*fix, last);
  // The window's radius sizes the new exit region and goes to the mode's after-step; its speeds
  // are saved together with the position.
  const auto window = LocationFilter::passiveRadius(*fix, last, speed);
  createGeofence(*fix, static_cast<double>(window.radius));
  LocationDataManager::sharedInstance().sendDataServer(
      fix, activity, false, LocationUtils::wholeKilometresPerHour(speed));
  updateLocationManager(window.radius);
  // The window and the new last position in one write: this runs for every position.
  LocationUtils::saveLocation(*fix, window.speeds);
}

void ModeTracker::updateLocationManager(std::int64_t /*radius*/) {}

bool ModeTracker::accuracyFilterOn() const {
  return SharedUtil::getDefaultBoolean(kAccuracyFilter);
}

bool ModeTracker::usesUnfiltered(double horizontalAccuracy) const {
  return horizontalAccuracy <= kUnfilteredAccuracyLimit;
}

void ModeTracker::createGeofence(const Location& fix, double radius) {
  // Earlier regions with the library prefix are stopped before the new one is monitored.
  if (!manager_) return;
  clearGeofence();
  platform::CircularRegion region;
  region.center = fix.coordinate();
  region.radius = radius;
  region.identifier = exitRegionIdentifier();
  manager_->startMonitoring(region);
}

void ModeTracker::clearGeofence() {
  if (!manager_) return;
  const std::string prefix = KGeofenceRegionIdentifier;
  for (const auto& region : manager_->monitoredRegions()) {
    if (region.identifier.starts_with(prefix)) manager_->stopMonitoring(region);
  }
}

void ModeTracker::grantRegion(const Location& at) {
  // Unlike createGeofence, this clears no earlier regions and asks for exit notification
  // explicitly.
  if (!manager_) return;
  platform::CircularRegion region;
  region.center = at.coordinate();
  region.radius = static_cast<double>(KGeofenceRegionRadius);
  region.identifier = KGeofenceRegionIdentifier;
  region.notifyOnExit = true;
  manager_->startMonitoring(region);
}

void ModeTracker::didUpdateLocations(platform::LocationManager& manager,
                                     const std::vector<LocationPtr>& locations) {
  if (firstTimeCalled_) {
    // The first fix of the process is the manager's own latest one, sent as standing still.
    firstTimeCalled_ = false;
    if (auto latest = manager.location()) updateLocation(latest, kStationary);
    return;
  }
  const LocationPtr newest = LocationUtils::newestLocation(locations);
  if (!newest) return;
  const double accuracy = newest->horizontalAccuracy();
  if (LoggerManager::isLoggingEnabled()) log(label_ + " location update:" + decimalText(accuracy));
  // Filter off: the fix is used only when usesUnfiltered accepts its accuracy; otherwise it is
  // dropped without a log line.
  if (!accuracyFilterOn()) {
    if (usesUnfiltered(accuracy)) updateLocation(newest, kMoving);
    return;
  }
  useIfAccurate(newest, kMoving);
}

void ModeTracker::useIfAccurate(const LocationPtr& fix, const std::string& activity) {
  // When the filter accepts the fix, it takes the normal path.
  if (LocationUtils::filterAndAddLocation(*fix)) {
    updateLocation(fix, activity);
    return;
  }
  // A better single fix goes to the router in its place.
  BaseCLManager::sharedInstance().updateCurrentLocationImproveAccuracy(kImprovedAccuracy);
  log("location accuracy did not pass:" + decimalText(fix->horizontalAccuracy()));
}

void ModeTracker::didVisit(platform::LocationManager& manager, const platform::Visit& /*visit*/) {
  // Visits skip updateLocation: there is no mode or repeat check, no exit region, and the last
  // position is not saved; the manager's latest fix goes as stationary with speed 0.
  auto latest = manager.location();
  if (!latest || !AppUtilis::checkCoordinate(*latest)) return;
  LocationDataManager::sharedInstance().sendDataServer(latest, kStationary, false, 0);
}

void ModeTracker::didExitRegion(platform::LocationManager& manager,
                                const platform::CircularRegion& /*region*/) {
  // The flag is read before it is cleared, so an exit heard first sends stationary; it is cleared
  // even when no latest fix exists.
  const bool first = firstTimeCalled_;
  firstTimeCalled_ = false;
  auto latest = manager.location();
  if (!latest) return;
  const std::string activity = first ? kStationary : kMoving;
  // The fix that left the region is judged as any other: the filter, when on, applies here too.
  if (accuracyFilterOn()) {
    useIfAccurate(latest, activity);
  } else {
    updateLocation(latest, activity);
  }
}

void ModeTracker::didFailWithError(platform::LocationManager& /*manager*/,
                                   const platform::LocationError& error) {
  platform::Environment::current().console()->printLine(error.description);
  log(label_ + " location failed:" + error.description);
}

void ModeTracker::didChangeAuthorization(platform::LocationManager& manager,
                                         platform::AuthorizationStatus status) {
  log(label_ + " location permission:" + std::to_string(static_cast<int>(status)));
  if (platform::isAuthorized(status)) {
    // runs() gates the grant; the count saved at start lets TrackingFlag tell whether a stop came
    // after this start was asked for.
    if (runs()) TrackingFlag::grant(stopsAtStart_);
    auto latest = manager.location();
    if (latest && hasPosition(*latest)) grantRegion(*latest);
    return;
  }
  // The tracker keeps running; the server hears that access is gone.
  TrackingFlag::refuse();
  LocationGpsData::sharedInstance().gpsChange(ReachabilityCheck::isConnectedToNetwork());
}

}  // namespace tarvolin
