/*
 * Answers the permission queries from the current environment's services. An absent service counts
 * as no permission.
 */
#include "tracking/PermissionCheck.hpp"

#include "platform/Environment.hpp"

namespace tarvolin {

bool PermissionCheck::isLocationPermissionGranted() {
  auto service = platform::Environment::current().locationService();
  // An absent service gives false, and services switched off give false whatever the
  // authorisation.
  return service && service->locationServicesEnabled() &&
         platform::isAuthorized(service->authorizationStatus());
}

bool PermissionCheck::isCoreMotionAuthorized() {
  auto motion = platform::Environment::current().motion();
  // An absent motion service gives false.
  return motion && motion->status() == platform::MotionAuthorizationStatus::Authorized;
}

}  // namespace tarvolin
