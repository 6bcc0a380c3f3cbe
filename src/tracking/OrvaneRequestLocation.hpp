// Asks the user for when-in-use location permission on the host's behalf, and records every
// authorisation status the location service reports under "locationPermissionStatus".
//
// The object listens on a location manager of its own until it hears a grant ("always" or "when
// in use"): the grant also turns "isLocationTracking" on for a host that never tracked, and where
// tracking went off because access was refused, never after a stop (TrackingFlag); and the
// manager is released. A later requestLocation makes a new
// manager and asks again. A refusal or restriction is only logged and stored; the manager stays,
// so a later change in the system settings is still heard.
//
// requestLocation may be called from any thread; the status callbacks run on the main queue.
#pragma once

#include <memory>
#include <mutex>

#include "platform/location/LocationService.hpp"

namespace tarvolin {

class OrvaneRequestLocation final : public platform::LocationManagerDelegate {
 public:
  /// The one instance, made on first use and kept until the process ends.
  static OrvaneRequestLocation& shareInstance();
  /// Makes `instance` the shared one; empty brings back a new one of the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneRequestLocation> instance);

  /// Starts listening at once: the new manager reports the current authorisation.
  OrvaneRequestLocation();
  OrvaneRequestLocation(const OrvaneRequestLocation&) = delete;
  OrvaneRequestLocation& operator=(const OrvaneRequestLocation&) = delete;

  /// Makes a manager when there is none and becomes its delegate when it has none.
  void setDelegate();
  /// Asks for when-in-use authorisation; the answer arrives later through the callback.
  void requestLocation();

  /// Logs and stores the status; a grant sets "isLocationTracking" on unless a stop turned it off
  /// (it was never set, or a refusal turned it off), and releases the manager.
  void didChangeAuthorization(platform::LocationManager& manager,
                              platform::AuthorizationStatus status) override;

  /// The manager listened on; absent after a grant.
  std::shared_ptr<platform::LocationManager> locationManager() const;

 private:
  void setDelegateLocked();

  mutable std::mutex mutex_;
  std::shared_ptr<platform::LocationManager> locationManager_;
};

}  // namespace tarvolin
