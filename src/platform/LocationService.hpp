// The location service: authorisation, the device-wide switch and (later) location managers.
#pragma once

namespace tarvolin::platform {

/// The numbering the library stores and compares.
enum class AuthorizationStatus {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

class LocationService {
 public:
  virtual ~LocationService() = default;
  /// The application's current authorisation.
  virtual AuthorizationStatus authorizationStatus() const = 0;
  /// The device-wide location-services switch.
  virtual bool locationServicesEnabled() const = 0;
};

}  // namespace tarvolin::platform
