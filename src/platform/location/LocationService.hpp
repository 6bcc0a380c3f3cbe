// The location service: authorisation, the device-wide switch, location managers with their
// settings, fixes, visits, significant changes and the application's circular regions.
//
// Callbacks: a manager never calls its delegate inline. Every callback is posted to the main
// queue and, when it runs, goes to the delegate the manager has at that moment; a manager
// without a delegate (or whose delegate object is gone, or that was itself released) drops it.
// Callbacks of one manager arrive in the order they were raised.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.hpp"
#include "tarvolin/ActivityType.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin::platform {

/// The numbering the library stores and compares.
enum class AuthorizationStatus {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  AuthorizedAlways = 3,
  AuthorizedWhenInUse = 4,
};

/// True for the two grants, always and when in use.
inline bool isAuthorized(AuthorizationStatus status) {
  return status == AuthorizationStatus::AuthorizedAlways ||
         status == AuthorizationStatus::AuthorizedWhenInUse;
}

// Desired accuracies in metres; the two best ones are negative, as on the platform.
inline constexpr double kLocationAccuracyBestForNavigation = -2.0;
inline constexpr double kLocationAccuracyBest = -1.0;
inline constexpr double kLocationAccuracyNearestTenMeters = 10.0;
inline constexpr double kLocationAccuracyHundredMeters = 100.0;
inline constexpr double kLocationAccuracyKilometer = 1000.0;

/// The distance filter that lets every fix through (a new manager's setting).
inline constexpr double kDistanceFilterNone = -1.0;

// Codes of LocationError.
inline constexpr int kLocationErrorLocationUnknown = 0;
inline constexpr int kLocationErrorDenied = 1;

/// A failure of the location service as a manager reports it.
struct LocationError {
  int code = kLocationErrorLocationUnknown;
  std::string description;  // one line for people and logs

  /// The error with the service's usual description for the code.
  static LocationError withCode(int code);

  friend bool operator==(const LocationError&, const LocationError&) = default;
};

/// A circle monitored for the device entering or leaving it. Regions belong to the application,
/// not to the manager that started them: every manager sees and may stop all of them.
struct CircularRegion {
  LocationCoordinate2D center;
  double radius = 0.0;  // metres
  std::string identifier;
  bool notifyOnEntry = true;
  bool notifyOnExit = true;

  /// True when the coordinate lies within the radius of the centre (the boundary included).
  bool contains(const LocationCoordinate2D& coordinate) const;

  friend bool operator==(const CircularRegion&, const CircularRegion&) = default;
};

/// A place where the device stayed a while. A missing date is not known (yet).
struct Visit {
  LocationCoordinate2D coordinate;
  double horizontalAccuracy = -1.0;
  std::optional<Date> arrivalDate;
  std::optional<Date> departureDate;

  friend bool operator==(const Visit&, const Visit&) = default;
};

class LocationManager;

/// What a location manager tells its owner. Every callback is optional and runs on the main
/// queue; the manager passed is the one that reports.
///
/// A manager holds its delegate weakly: once the delegate object is destroyed, the manager has
/// no delegate. Destroy a delegate on the main queue, where its callbacks run.
class LocationManagerDelegate {
 public:
  LocationManagerDelegate() = default;
  LocationManagerDelegate(const LocationManagerDelegate&) {}  // a copy has a lifetime of its own
  LocationManagerDelegate& operator=(const LocationManagerDelegate&) { return *this; }
  virtual ~LocationManagerDelegate() = default;

  /// New fixes, oldest first; never empty.
  virtual void didUpdateLocations(LocationManager&, const std::vector<LocationPtr>&) {}
  virtual void didVisit(LocationManager&, const Visit&) {}
  virtual void didEnterRegion(LocationManager&, const CircularRegion&) {}
  virtual void didExitRegion(LocationManager&, const CircularRegion&) {}
  virtual void didFailWithError(LocationManager&, const LocationError&) {}
  /// The application's authorisation; also sent once after a manager gets its first delegate.
  virtual void didChangeAuthorization(LocationManager&, AuthorizationStatus) {}

  /// Expires when this delegate is destroyed; managers watch it.
  std::weak_ptr<const void> lifetime() const { return lifetime_; }

 private:
  std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
};

/// One client of the location service with its own settings and delegate. Safe to use from any
/// thread. Dropping the last reference stops everything it started, except regions, which stay
/// with the application.
class LocationManager {
 public:
  virtual ~LocationManager() = default;

  // Authorisation. The answer arrives later through didChangeAuthorization; a request when the
  // user has already decided changes nothing.
  virtual void requestAlwaysAuthorization() = 0;
  virtual void requestWhenInUseAuthorization() = 0;

  // Settings, each read back as set. A new manager: no delegate, best accuracy, no distance
  // filter, no background updates, pauses automatically, no indicator, activity Other.
  virtual LocationManagerDelegate* delegate() const = 0;
  virtual void setDelegate(LocationManagerDelegate* delegate) = 0;  // nullptr removes it
  virtual double desiredAccuracy() const = 0;
  virtual void setDesiredAccuracy(double metres) = 0;
  virtual double distanceFilter() const = 0;
  virtual void setDistanceFilter(double metres) = 0;
  virtual bool allowsBackgroundLocationUpdates() const = 0;
  virtual void setAllowsBackgroundLocationUpdates(bool allows) = 0;
  virtual bool pausesLocationUpdatesAutomatically() const = 0;
  virtual void setPausesLocationUpdatesAutomatically(bool pauses) = 0;
  virtual bool showsBackgroundLocationIndicator() const = 0;
  virtual void setShowsBackgroundLocationIndicator(bool shows) = 0;
  virtual ActivityType activityType() const = 0;
  virtual void setActivityType(ActivityType type) = 0;

  // Fixes. Standard updates open with the latest fix when there is one, then deliver every fix
  // that lies at least the distance filter from the last one delivered; requestLocation is
  // answered once: with the latest fix at once, else the next fix, else after a while the
  // failure kLocationErrorLocationUnknown (or kLocationErrorDenied, see below);
  // significant changes deliver a first fix and then one whenever the device has moved 500 m
  // or more. While the application is refused (denied, restricted, or location services off) a
  // start or a request fails with kLocationErrorDenied. stopUpdatingLocation also withdraws a
  // pending request.
  virtual void startUpdatingLocation() = 0;
  virtual void stopUpdatingLocation() = 0;
  virtual void requestLocation() = 0;
  virtual void startMonitoringVisits() = 0;
  virtual void stopMonitoringVisits() = 0;
  virtual void startMonitoringSignificantLocationChanges() = 0;
  virtual void stopMonitoringSignificantLocationChanges() = 0;
  /// The latest fix known to the service (a visit's place counts); nullptr when none.
  virtual LocationPtr location() const = 0;

  // Regions, shared by the whole application. A region replaces one of the same identifier.
  // Entry and exit go to every manager's delegate. A region with an invalid centre or a radius
  // that is not a positive number is refused (false) and not monitored.
  virtual bool startMonitoring(const CircularRegion& region) = 0;
  /// Stops the region with that identifier; unknown identifiers are ignored.
  virtual void stopMonitoring(const CircularRegion& region) = 0;
  /// Every monitored region of the application, by identifier.
  virtual std::vector<CircularRegion> monitoredRegions() const = 0;
};

class LocationService {
 public:
  virtual ~LocationService() = default;
  /// The application's current authorisation.
  virtual AuthorizationStatus authorizationStatus() const = 0;
  /// The device-wide location-services switch.
  virtual bool locationServicesEnabled() const = 0;
  /// A new manager with the default settings and no delegate.
  virtual std::shared_ptr<LocationManager> makeManager() = 0;
};

}  // namespace tarvolin::platform
