// Whether the library may use the location service and the motion sensors. The queries ask
// nothing of the user, never fail, and run on the caller's thread.
#pragma once

namespace tarvolin {

class PermissionCheck {
 public:
  PermissionCheck() = delete;
  /// True when location services are on and the application holds "always" (3) or "when in
  /// use" (4) authorisation; with the services switched off, false whatever the authorisation.
  static bool isLocationPermissionGranted();
  /// True when motion-activity (pedometer) access is authorised.
  static bool isCoreMotionAuthorized();
};

}  // namespace tarvolin
