// Custom tracking's interval path: a location manager of its own at best accuracy with
// background updates, at most one position per interval handed to the router, and the updates
// stopped and started again by a repeating timer of the same interval.
//
// Which position goes: the last of each delivery, unless it is the last position itself (handed
// on already: each timer tick delivers the latest one again). The first one ever goes at
// once; after that one goes when the whole seconds since the last hand-over exceed the interval
// (with 60, a position 61 s later goes, one 60.9 s later does not). A hand-over goes to the router
// only while custom is the stored mode and tracking is on, and then becomes the last position;
// otherwise the sender stops itself, as it does at the last position itself when that is due
// (the tracker of the mode that replaced it stores each fix before this sender hears it): either
// way only a due position stops it, stamping its time as a hand-over does, and until one is due
// the sender runs on. The time of the last hand-over survives a stop, so a new start does not
// send at once.
//
// The timer's period is the interval, at least 1 s. While running, entering the background
// starts the sender again with a fresh timer; a stopped sender stays stopped. A failure of the
// location service opens a new background task (ending the one before), stops the updates and
// starts the timer afresh: the updates resume a full period later.
//
// Threads: every field lives on the main queue, where the callbacks, the timer and the
// background handler run. start and stop called on another thread are posted there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/location/LocationService.hpp"
#include "platform/runtime/Dispatch.hpp"
#include "platform/runtime/NotificationCenter.hpp"
#include "tarvolin/Location.hpp"
#include "tracking/BackgroundTaskSlot.hpp"

namespace tarvolin {

class TimeBasedLocationManager : public platform::LocationManagerDelegate {
 public:
  /// The one sender, made on first use.
  static TimeBasedLocationManager& instance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<TimeBasedLocationManager> instance);

  /// Makes its location manager, without a delegate. Destroy it on the main queue.
  TimeBasedLocationManager();
  ~TimeBasedLocationManager() override;
  TimeBasedLocationManager(const TimeBasedLocationManager&) = delete;
  TimeBasedLocationManager& operator=(const TimeBasedLocationManager&) = delete;

  /// Starts, or starts again with a new interval in seconds: becomes the manager's delegate,
  /// best accuracy, background updates, listens for the background once, updates on, and one
  /// repeating timer.
  virtual void start(std::int64_t frequencyToUpdate);
  /// The same, for a start asked for when `stopsAtStart` stops of tracking had been made
  /// (TrackingFlag): custom tracking passes the count its own start was asked at.
  void startAsked(std::int64_t frequencyToUpdate, std::uint64_t stopsAtStart);
  /// Stops the timer and the updates and stops listening to the manager; the interval, the time
  /// of the last hand-over and the background task stay.
  virtual void stop();
  /// Starts again with the kept interval, as the start it repeats; stops the timer only when
  /// there is none.
  void restart();
  /// Logs "applicationEnterBackground" to the console, then restarts when running.
  void applicationEnterBackground();
  /// The timer's action: the updates stop and start again.
  void stopAndRequestAgain();
  /// Whether a position is due at `now`: the whole seconds since the last hand-over exceed the
  /// interval. False before the first hand-over or start.
  bool isItTime(platform::Date now) const;
  /// Hands the position to the router (custom stored and tracking on), and keeps it as the last
  /// position, or stops; either way it first stamps the hand-over time and prints "<seconds
  /// since 1970> location sent to server".
  void sendLocationToServer(const LocationPtr& location, platform::Date now);
  /// Opens a new background task (the previous one ends) and starts the timer afresh.
  void beginNewBackgroundTask();

  /// Logs "Custom location permission:<status>"; anything but a grant sets "isLocationTracking"
  /// off as a refusal's, a grant sets it on for a running tracker, whose start was asked at
  /// `runningSince` stops of tracking, and for none else (TrackingFlag). Custom tracking reacts
  /// to the authorisation the same way.
  static void permissionChanged(platform::AuthorizationStatus status,
                                std::optional<std::uint64_t> runningSince);

  // Location callbacks (main queue).
  void didUpdateLocations(platform::LocationManager& manager,
                          const std::vector<LocationPtr>& locations) override;
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;
  void didChangeAuthorization(platform::LocationManager& manager,
                              platform::AuthorizationStatus status) override;

  // State, main queue.
  const std::shared_ptr<platform::LocationManager>& locManager() const { return locManager_; }
  bool running() const { return timer_ != 0; }
  std::optional<platform::Date> lastLocationDate() const { return lastLocationDate_; }
  std::optional<std::int64_t> update_interval() const { return update_interval_; }
  platform::BackgroundTaskId currentBgTaskId() const { return backgroundTask_.current(); }

 private:
  /// Replaces the timer with a new one of the kept interval's period.
  void startTimer();
  void stopTimer();

  const std::shared_ptr<platform::LocationManager> locManager_;
  platform::TimerId timer_ = 0;
  BackgroundTaskSlot backgroundTask_;
  std::optional<platform::Date> lastLocationDate_;
  std::optional<std::int64_t> update_interval_;
  std::uint64_t stopsAtStart_ = 0;
  std::shared_ptr<platform::NotificationCenter> notifications_;
  platform::ObserverId backgroundObserver_ = 0;
};

}  // namespace tarvolin
