// The location service of a Linux host: there is no positioning hardware to ask, so the host,
// a track replayer or a test plays the device. It sets the authorisation and the services
// switch, feeds fixes and visits and raises failures; the service turns them into the callbacks
// each manager would get, always posted to the main queue.
//
// Delivery rules:
// - nothing reaches a manager while the application is not authorised (always or when in use)
//   or location services are off; such fixes still become the latest fix;
// - starting updates delivers the latest fix at once when the service has one, and a request
//   is answered at once with it; without one, a request waits for the next fix and, when none
//   comes within kRequestTimeout, fails with kLocationErrorLocationUnknown;
// - a fed fix goes to each manager that has a request pending (answering it once), that is
//   updating and finds the fix at least its distance filter from the last fix it got, or that
//   monitors significant changes and finds it 500 m or more from the last change (the first fix
//   after the start counts); a manager gets one callback for all of that;
// - a visit moves the latest fix to the place visited (stamped when it is fed);
// - each fed fix moves the device relative to every region: leaving one raises an exit, coming
//   in an entry (as its notify flags allow). A region's side is first learnt from the latest
//   fix when monitoring starts, or from the next fix, without an event;
// - the application becoming refused (denied, restricted or services off) fails every active
//   manager with kLocationErrorDenied and withdraws its pending request.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/location/LocationService.hpp"

namespace tarvolin::platform {

class SimulatedLocationService final : public LocationService {
 public:
  /// Significant changes are raised after the device moved this far (metres).
  static constexpr double kSignificantChangeDistance = 500.0;
  /// How long a request waits for a fix before it fails (on the main queue's clock).
  static constexpr Duration kRequestTimeout = std::chrono::seconds(10);

  enum class AuthorizationRequest { Always, WhenInUse };

  /// What one manager is set to and doing, for inspection.
  struct ManagerState {
    const LocationManager* manager = nullptr;
    const LocationManagerDelegate* delegate = nullptr;
    double desiredAccuracy = kLocationAccuracyBest;
    double distanceFilter = kDistanceFilterNone;
    bool allowsBackgroundLocationUpdates = false;
    bool pausesLocationUpdatesAutomatically = true;
    bool showsBackgroundLocationIndicator = false;
    ActivityType activityType = ActivityType::Other;
    bool updatingLocation = false;
    bool locationRequested = false;
    bool monitoringVisits = false;
    bool monitoringSignificantChanges = false;
  };

  /// Starts with authorisation not determined and location services on.
  SimulatedLocationService();
  ~SimulatedLocationService() override;
  SimulatedLocationService(const SimulatedLocationService&) = delete;
  SimulatedLocationService& operator=(const SimulatedLocationService&) = delete;

  // LocationService
  AuthorizationStatus authorizationStatus() const override;
  bool locationServicesEnabled() const override;
  std::shared_ptr<LocationManager> makeManager() override;

  // The user and the device.
  /// Sets the application's authorisation; a change reaches every manager's delegate.
  void setAuthorization(AuthorizationStatus status);
  /// The device-wide switch. Turning it off fails every active manager.
  void setLocationServicesEnabled(bool enabled);
  /// With an answer set, a request made while the status is not determined is answered with it
  /// on the main queue (as if the user tapped it); without one, requests wait for
  /// setAuthorization.
  void answerAuthorizationRequestsWith(std::optional<AuthorizationStatus> answer);
  /// Every authorisation request made so far, in order.
  std::vector<AuthorizationRequest> authorizationRequests() const;

  /// Feeds one fix (or several, oldest first) by the rules above. False, and nothing fed, when a
  /// coordinate is invalid.
  bool feed(const Location& fix);
  bool feed(const std::vector<Location>& fixes);
  /// Delivers a fix without checking its coordinate, as a receiver that gets it wrong would, so
  /// that callers' own checks can be tried: it answers pending requests and reaches every
  /// updating manager whatever its distance filter, but it is not the latest fix, moves no
  /// region and counts for no distance. Nothing is delivered while not authorised.
  void feedUnchecked(const Location& fix);
  /// Sets the latest fix without delivering it (nullptr forgets it).
  void setCachedLocation(LocationPtr fix);
  LocationPtr cachedLocation() const;
  /// Delivers a visit to every manager that monitors visits and makes its place the latest
  /// fix. False, and nothing changed, when its coordinate is invalid.
  bool feedVisit(const Visit& visit);
  /// Fails every active manager (updating, requesting or monitoring visits or significant
  /// changes) and withdraws pending requests. An empty description takes the usual one.
  void fail(int code, std::string description = {});

  /// The managers still in use, oldest first.
  std::vector<ManagerState> managers() const;
  /// One manager's state; absent for a manager this service did not make.
  std::optional<ManagerState> state(const LocationManager& manager) const;
  std::vector<CircularRegion> monitoredRegions() const;

 private:
  struct Core;
  class Manager;
  std::shared_ptr<Core> core_;
};

}  // namespace tarvolin::platform
