/*
 * Implements the passive tracker. The constructor sets up the manager and subscribes to the
 * background notification, whose handler is posted to the main queue with the tracker's lifetime
 * token. start opens a background task, then sets the manager for always-authorisation, background
 * updates without automatic pauses, visits, significant changes and one fix request. Every exit
 * region goes through singleGoefence: grantRegion and the background handler use the fixed radius,
 * and a region re-entry uses the speed-based radius from LocationFilter. A refused coordinate only
 * asks for another fix.
 */
#include "tracking/OrvanePassiveTracking.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "tracking/LocationFilter.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/MainQueueWork.hpp"

namespace tarvolin {

namespace {

// Converted once to double so that every fixed-size region call passes the same radius.
constexpr double kRegionRadius = static_cast<double>(KGeofenceRegionRadius);

}  // namespace

OrvanePassiveTracking& OrvanePassiveTracking::shareInstance() {
  return ReplaceableInstance<OrvanePassiveTracking>::process().get();
}

void OrvanePassiveTracking::setSharedForTesting(std::shared_ptr<OrvanePassiveTracking> instance) {
  ReplaceableInstance<OrvanePassiveTracking>::process().replace(std::move(instance));
}

OrvanePassiveTracking::OrvanePassiveTracking()
    : ModeTracker(TarvolinTrackingMode::passive, "Passive"),
      notifications_(platform::Environment::current().notificationCenter()) {
  setDelegate();
  // The observer id is kept so that the destructor can unsubscribe.
  backgroundObserver_ =
      notifications_->addObserver(platform::kApplicationDidEnterBackgroundNotification, nullptr,
                                  [this, alive = lifetime()](const platform::Notification&) {
                                    onMainQueue(alive, [this] { applicationDidEnterBackground(); });
                                  });
}

OrvanePassiveTracking::~OrvanePassiveTracking() {
  // Without this the notification centre could still call a handler that captured this destroyed
  // tracker.
  notifications_->removeObserver(backgroundObserver_);
}

void OrvanePassiveTracking::start() {
  // A restart must not leave the previous start's task open behind it.
  backgroundTask_.begin("OrvanePassiveTracking", lifetime());
  setDelegate();
  // With no manager the start only opens the task and logs. Authorisation is asked for before
  // background updates and monitoring begin.
  if (manager_) {
    manager_->requestAlwaysAuthorization();
    manager_->setAllowsBackgroundLocationUpdates(true);
    manager_->setPausesLocationUpdatesAutomatically(false);
    manager_->setDelegate(this);
    manager_->startMonitoringVisits();
    manager_->startMonitoringSignificantLocationChanges();
    // One immediate fix, so a start does not wait for a visit or a significant change.
    manager_->requestLocation();
  }
  log("Passive Tracking ");
}

std::string OrvanePassiveTracking::exitRegionIdentifier() const {
  return KGeofenceRegionIdentifier;
}

// Passive fixes are rare, so none is dropped for its accuracy.
bool OrvanePassiveTracking::usesUnfiltered(double /*horizontalAccuracy*/) const {
  return true;
}

void OrvanePassiveTracking::refusedCoordinate() {
  if (manager_) manager_->requestLocation();
}

void OrvanePassiveTracking::singleGoefence(const Location& fix, double radius) {
  createGeofence(fix, radius);
}

void OrvanePassiveTracking::grantRegion(const Location& at) {
  singleGoefence(at, kRegionRadius);
}

void OrvanePassiveTracking::applicationDidEnterBackground() {
  // Does nothing unless passive is the stored mode and "isLocationTracking" is on.
  if (SaveUtilis::getTrackingOptions() != TarvolinTrackingMode::passive ||
      !SharedUtil::getDefaultBoolean(kIsLocationTracking)) {
    return;
  }
  const Location last = LocationUtils::getLastLocation();
  // With no stored position the region step is skipped, and significant changes still start.
  if (hasPosition(last)) singleGoefence(last, kRegionRadius);
  // Run again so that manager_ is set up before it is used.
  setDelegate();
  if (manager_) manager_->startMonitoringSignificantLocationChanges();
}

void OrvanePassiveTracking::didEnterRegion(platform::LocationManager& manager,
                                           const platform::CircularRegion& /*region*/) {
  auto latest = manager.location();
  if (!latest || !hasPosition(*latest)) return;
  // The re-entry point sets the radius, so the new exit region fits the current speed.
  singleGoefence(*latest, static_cast<double>(LocationFilter::getPassiveRadius(*latest)));
}

}  // namespace tarvolin
