// The custom mode: the host's options record decides how the location service is driven.
//
// Two paths. With updateInterval present the time-based sender does all the work. Otherwise the
// mode runs a location manager of its own: always-authorisation asked on every start, then the
// options that are present, in this order: automatic pauses, background updates, activity type,
// accuracy, indicator, visits, significant changes, distance filter; the standard updates always
// run. Starting one path stops the other, and a stop stops both.
//
// A used fix (stored mode still custom, otherwise the mode stops itself; the last position itself:
// sent already, dropped) goes to the router with its speed in whole km/h since the last
// position, and becomes the last position.
// With useRegionMonitoring true (and useStandardLocationServices not true) each fix moves the
// exit region "geofenceRadius", 100 m or the dynamic radius; with it false each fix removes the
// library's regions; absent leaves them. The host's regions are never touched. The accuracy
// filter is on only while "customAccuracyFilter" holds an integer from 20 to 150.
//
// The record is the host's own object, read again at each use. The stored options (one key per
// field, the marker "customoptionset" last) let an automatic restart rebuild a record.
//
// Threads: the fields live on the main queue, where every callback runs; a start or a stop asked
// for on another thread is posted there, one asked for on the main queue runs at once. A stop
// has done its work when it returns on the main queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tarvolin/ActivityType.hpp"
#include "tarvolin/LocationAccuracy.hpp"
#include "tarvolin/TarvolinTrackingCustomMethods.hpp"
#include "tracking/ModeTracker.hpp"

namespace tarvolin {

class OrvaneCustomTracking : public ModeTracker {
 public:
  using Options = std::shared_ptr<TarvolinTrackingCustomMethods>;

  /// The one custom tracker, made on first use.
  static OrvaneCustomTracking& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneCustomTracking> instance);

  /// No manager until the first start on the option path.
  OrvaneCustomTracking();

  /// Keeps the record (empty counts as a record with every field absent) and starts its path.
  virtual void startTracking(Options options);
  /// Starts again with the record kept.
  using ModeTracker::startTracking;
  /// Stops both paths: the sender, and the manager with the library's regions.
  void stopTracking() override;

  /// Uses one fix: the mode check, the repeat check, the speed, the exit region when the record
  /// asks for region handling, the router, then the fix becomes the last position. Main queue.
  void updateLocation(const LocationPtr& fix, const std::string& activity) override;
  /// Moves the exit region to the fix, or removes the library's regions, as the record says.
  void updateRegionMoitoring(const Location& fix);
  /// Replaces the library's regions with "geofenceRadius" of `radius` metres around the fix.
  void createGeofence(const Location& fix, std::int64_t radius);
  /// Applies the distance filter when the record has one.
  void updateDistanceFilterSetting(const TarvolinTrackingCustomMethods& options);
  /// Visits on when useVisits is true and useStandardLocationServices is not, else off.
  void updateVisitSettings(const TarvolinTrackingCustomMethods& options);
  /// The same rule for significant changes with useSignificant.
  void updateSignificantSettings(const TarvolinTrackingCustomMethods& options);

  // Location callbacks that differ from the other modes (main queue).
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;
  void didChangeAuthorization(platform::LocationManager& manager,
                              platform::AuthorizationStatus status) override;

  /// The record of the last start; empty before any (main queue).
  const Options& option() const { return option_; }

  // The stored options. Each runs on the caller's thread and reads or writes only the settings.
  /// Stores the fields that are present, one key each; absent fields leave what an earlier save
  /// stored. Then "customoptionset" true. Empty stores only the marker.
  static void saveCustomOptions(const Options& options);
  /// A new record from the store: every field absent unless "customoptionset" is true; then the
  /// accuracy and activity type always, and each other field when stored with its kind.
  static Options getCustomOptions();
  /// Stores the accuracy under "customaccuracy" as its raw value plus one.
  static void setDescireAccuracy(LocationAccuracy accuracy);
  /// The stored accuracy; hundredMeters for anything but 1 to 6.
  static LocationAccuracy getDescireAccuracy();
  /// The location service's accuracy in metres for the option; fallback asks hundred metres.
  static double getLocationDesiredAccuracy(LocationAccuracy option);
  /// Stores the raw activity type under "customactivityType".
  static void setActivityType(ActivityType type);
  /// The stored activity type; automotive navigation for anything but 1 to 5.
  static ActivityType getActivityType();

 protected:
  /// The path the kept record asks for.
  void start() override;
  std::string exitRegionIdentifier() const override;
  /// On while "customAccuracyFilter" holds an integer from 20 to 150.
  bool accuracyFilterOn() const override;
  /// Any accuracy is used while the filter is off.
  bool usesUnfiltered(double horizontalAccuracy) const override;
  /// Also removes "geofenceRadius", unless the reactive mode, which names its region the same,
  /// is the stored mode by then.
  void teardown() override;

 private:
  /// The option path: the manager set up from the record, updates on.
  void startOptionPath(const TarvolinTrackingCustomMethods& options);
  /// Starts or stops one kind of monitoring on the manager.
  void switchMonitoring(bool on, void (platform::LocationManager::*start)(),
                        void (platform::LocationManager::*stop)());
  /// Removes "geofenceRadius" and every "OrvaneSDKGeofence…" region; the host's stay.
  void clearRegions();
  void removeOwnRegion();

  Options option_;
};

}  // namespace tarvolin
