// What the active, reactive and passive tracking modes share: a location manager of the location
// service with the tracker as its delegate, the first-call rule, the handling of a used fix and
// the callbacks that read the same in every mode.
//
// A used fix goes, in this order: through the mode check (another stored mode stops the tracker
// and the fix is dropped), the coordinate check, the repeat check (the last position itself
// was sent already and is dropped), the exit-region radius (which also feeds the
// speed window), the speed since the last position, a new exit region, the router (with the
// speed in whole km/h, not manual), the mode's own after-step, and becomes the last position.
//
// Threads: the fields live on the main queue, where every location callback runs. A start or a
// stop asked for on another thread is posted there; one asked for on the main queue takes effect
// at once. The stop's teardown always runs later on the main queue, and only when the tracker
// was not started again meanwhile: each start opens a new generation, and the teardown keeps the
// one it was queued in.
//
// A grant of location access turns the tracking flag on only while the tracker runs: started,
// no stop asked of it since, serving the stored mode, and no stop of tracking made after its
// start was asked for (TrackingFlag). A stopped or replaced tracker never turns it on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/location/LocationService.hpp"
#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinTrackingMode.hpp"

namespace tarvolin {

class ModeTracker : public platform::LocationManagerDelegate {
 public:
  ModeTracker(const ModeTracker&) = delete;
  ModeTracker& operator=(const ModeTracker&) = delete;
  ~ModeTracker() override;

  /// Starts (or starts again) the mode; a start on a running tracker sets the same manager up
  /// again.
  virtual void startTracking();
  /// Queues the teardown: the library's regions go, every kind of fix stops and the manager is
  /// released. Nothing happens without a manager, or when the tracker is started again before
  /// the teardown runs.
  virtual void stopTracking();

  /// Uses one fix with the given activity code ("S" or "M"); the last position itself is dropped
  /// (it was sent already). Main queue.
  virtual void updateLocation(const LocationPtr& fix, const std::string& activity);
  /// Sets the manager up for the exit-region radius of the fix just used; the continuous modes
  /// follow it with their distance filter, passive mode does nothing. Main queue.
  virtual void updateLocationManager(std::int64_t radius);
  /// Stops every region of the application whose identifier begins with "OrvaneSDKGeofence";
  /// the host's regions stay. Nothing without a manager. Main queue.
  void clearGeofence();

  // Location callbacks (main queue). The first fix or region exit the tracker hears sends the
  // manager's latest fix as stationary; after that updates and exits send moving fixes. With
  // the accuracy filter on, a region exit's fix is judged like an update's.
  void didUpdateLocations(platform::LocationManager& manager,
                          const std::vector<LocationPtr>& locations) override;
  void didVisit(platform::LocationManager& manager, const platform::Visit& visit) override;
  void didExitRegion(platform::LocationManager& manager,
                     const platform::CircularRegion& region) override;
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;
  void didChangeAuthorization(platform::LocationManager& manager,
                              platform::AuthorizationStatus status) override;

  /// The manager; absent while stopped (main queue).
  const std::shared_ptr<platform::LocationManager>& locationManager() const { return manager_; }
  /// True until the tracker heard its first fix or region exit (main queue).
  bool firstTimeCalled() const { return firstTimeCalled_; }
  /// Counts the starts; a stop deferred by its caller keeps it and stands back when it moved
  /// (main queue).
  std::uint64_t startGeneration() const { return generation_; }
  /// True from a start until the stop's teardown has run; any thread.
  bool isRunning() const { return running_; }
  /// True while a grant turns the tracking flag on for this tracker: running, no stop asked of it
  /// since its start, and serving the stored mode (main queue).
  bool runs() const;

 protected:
  /// `mode` is the stored mode the tracker serves; `label` starts its log lines ("Active").
  ModeTracker(TarvolinTrackingMode mode, std::string label);

  /// The start asked for when `stopsAtStart` stops of tracking had been made (TrackingFlag), on
  /// the main queue: a new generation, then the mode's start steps.
  void begin(std::uint64_t stopsAtStart);
  /// The stops of tracking made when the running start was asked for.
  std::uint64_t stopsAtStart() const { return stopsAtStart_; }
  /// The mode's start steps, on the main queue.
  virtual void start() = 0;
  /// The identifier of the exit region put around a used fix.
  virtual std::string exitRegionIdentifier() const = 0;
  /// Whether the accuracy filter judges the fixes: the setting "AccuracyFilterOn".
  virtual bool accuracyFilterOn() const;
  /// Whether a fix of this accuracy is used while the accuracy filter is off.
  virtual bool usesUnfiltered(double horizontalAccuracy) const;
  /// A fix with an unusable coordinate; nothing by default.
  virtual void refusedCoordinate() {}
  /// The region put around the latest fix when access is granted: "OrvaneSDKGeofence", 100 m,
  /// next to any other.
  virtual void grantRegion(const Location& at);
  /// The stop's work: the library's regions, updates, visits and significant changes, the
  /// delegate and the manager.
  virtual void teardown();

  /// Uses the fix when the accuracy filter passes it; otherwise asks for a single fix of 50 m in
  /// its place and logs "location accuracy did not pass:<accuracy>".
  void useIfAccurate(const LocationPtr& fix, const std::string& activity);
  /// Makes the manager when there is none and becomes its delegate when it has none.
  void setDelegate();
  /// Marks the tracker started or stopped (main queue).
  void setRunning(bool running) { running_ = running; }
  /// The continuous modes' start: always-authorisation, hundred-metre accuracy, the distance
  /// filter, the indicator when asked, background updates, automatic pauses, visits, updates,
  /// then the log line.
  void startUpdating(double distanceFilter, bool showsIndicator, const std::string& logLine);
  /// Replaces the library's exit regions with one of `radius` metres around the fix.
  void createGeofence(const Location& fix, double radius);
  /// True when neither the latitude nor the longitude is 0.
  static bool hasPosition(const Location& location);
  /// True for the radii the speed bands give.
  static bool isBandRadius(std::int64_t radius);
  static void log(const std::string& message);

  std::shared_ptr<platform::LocationManager> manager_;

 private:
  const TarvolinTrackingMode mode_;
  const std::string label_;
  bool firstTimeCalled_ = true;
  std::uint64_t generation_ = 0;
  std::uint64_t stopsAtStart_ = 0;
  bool stopAsked_ = false;
  std::atomic<bool> running_{false};
};

}  // namespace tarvolin
