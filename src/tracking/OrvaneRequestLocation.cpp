#include "tracking/OrvaneRequestLocation.hpp"

#include <cstdint>
#include <string>

#include "foundation/LoggerManager.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "tracking/LocationManagerSetup.hpp"
#include "tracking/TrackingFlag.hpp"

namespace tarvolin {

OrvaneRequestLocation& OrvaneRequestLocation::shareInstance() {
  return ReplaceableInstance<OrvaneRequestLocation>::process().get();
}

void OrvaneRequestLocation::setSharedForTesting(std::shared_ptr<OrvaneRequestLocation> instance) {
  ReplaceableInstance<OrvaneRequestLocation>::process().replace(std::move(instance));
}

OrvaneRequestLocation::OrvaneRequestLocation() {
  setDelegate();
}

void OrvaneRequestLocation::setDelegate() {
  std::lock_guard lock(mutex_);
  setDelegateLocked();
}

void OrvaneRequestLocation::setDelegateLocked() {
  setUpLocationManager(locationManager_, *this);
}

void OrvaneRequestLocation::requestLocation() {
  // One lock over the three steps, so a grant heard meanwhile cannot leave the request on a
  // manager that was just released.
  std::lock_guard lock(mutex_);
  setDelegateLocked();
  if (!locationManager_) return;
  locationManager_->requestWhenInUseAuthorization();
  locationManager_->setDelegate(this);
}

void OrvaneRequestLocation::didChangeAuthorization(platform::LocationManager& manager,
                                                   platform::AuthorizationStatus status) {
  const auto raw = static_cast<std::int64_t>(status);
  LoggerManager::sharedInstance().writeLocationToFile("Request location permission:" +
                                                      std::to_string(raw));
  SharedUtil::setDefaultInteger(raw, klocationPermissionStatus);
  if (!platform::isAuthorized(status)) return;

  TrackingFlag::grantUnlessStopped();
  manager.setDelegate(nullptr);
  std::shared_ptr<platform::LocationManager> released;  // let go after the lock
  {
    std::lock_guard lock(mutex_);
    // Only the manager that reported; one made since by a new request keeps listening.
    if (locationManager_.get() == &manager) released = std::move(locationManager_);
  }
}

std::shared_ptr<platform::LocationManager> OrvaneRequestLocation::locationManager() const {
  std::lock_guard lock(mutex_);
  return locationManager_;
}

}  // namespace tarvolin
