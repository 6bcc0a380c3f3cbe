// Answers requests for one position, apart from the tracking modes: the host's current location,
// the position a trip action is stamped with, and a position uploaded at once through the router
// (the host's stationary upload, or a tracker's moving upload when its filter refused a fix).
//
// Threads: every field lives on the main queue. A request made there takes effect at once; one
// made on another thread is posted there. The location callbacks and every handler run on the
// main queue.
//
// Answers: a fix is usable only with a valid horizontal accuracy (finite and not negative). It
// meets a target when its accuracy cut to whole metres is at most the target; a trip-start request
// also takes any usable fix once more than 3 s have passed since it was made. One fix answers one
// kind of request, the first that it meets in the order current location, trip start, update.
// When no request is left the stop follows later on the main queue (updates off, target back to
// 100); a request made before it runs keeps the updates going.
//
// Current-location and update requests have one slot each: a new request replaces the pending
// one, whose handler is never called. Trip-start requests queue up, so each handler is called
// exactly once: all waiting ones get the same fix, or KX408 when the location service fails. A
// denial (error code 1) also answers a pending current-location request with KX408 and drops a
// pending update.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/LocationService.hpp"
#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinError.hpp"

namespace tarvolin {

class BaseCLManager : public platform::LocationManagerDelegate {
 public:
  /// Gets a position and no error, or no position and an error. A request with an empty handler
  /// is still answered, to nobody, so that its updates end.
  using FixHandler = std::function<void(LocationPtr, std::optional<TarvolinError>)>;

  /// The one requester, made on first use.
  static BaseCLManager& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<BaseCLManager> instance);

  /// Makes its location manager and becomes its delegate; the settings of the manager stay the
  /// platform's defaults. Destroy it on the main queue.
  BaseCLManager();
  ~BaseCLManager() override;
  BaseCLManager(const BaseCLManager&) = delete;
  BaseCLManager& operator=(const BaseCLManager&) = delete;

  /// A current-location request: the target becomes `accuracy` metres.
  virtual void getCurrentLocation(std::int64_t accuracy, FixHandler handler = {});
  /// An update request answered to `handler`, with the target in force.
  virtual void updateCurrentLocationHandler(FixHandler handler = {});
  /// A trip-start request with the target in force; stores now under "currentLocationTimer",
  /// which starts the 3-second rule.
  virtual void startTrip(FixHandler handler = {});
  /// An update request with target `accuracy` whose fix is uploaded as stationary ("S") and
  /// manual.
  virtual void updateCurrentLocation(std::int64_t accuracy);
  /// An update request with target `accuracy` whose fix is uploaded as moving ("M") and not
  /// manual; a pending update request is withdrawn first.
  virtual void updateCurrentLocationImproveAccuracy(std::int64_t accuracy);

  // Location callbacks.
  void didUpdateLocations(platform::LocationManager& manager,
                          const std::vector<LocationPtr>& locations) override;
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;

  /// The target in force, in metres (main queue).
  std::int64_t lcoationAccuracy() const { return lcoationAccuracy_; }
  /// The location manager; absent only when there is no location service.
  const std::shared_ptr<platform::LocationManager>& manager() const { return manager_; }

 private:
  struct Request {
    FixHandler handler;
    std::int64_t target = 0;
  };

  /// Runs the work on the main queue: at once when already there, else posted.
  void onMain(std::function<void()> work);
  /// Makes the manager if there is none and becomes its delegate if it has none.
  void setDelegate();
  void startUpdates();
  bool pending() const;
  /// Queues the stop; it does nothing when a request is pending by the time it runs.
  void stopTracking();
  static void sendDataToServer(const LocationPtr& location, const std::string& activity,
                               bool isManual);

  std::shared_ptr<platform::LocationManager> manager_;
  std::optional<Request> getCurrentLocationHandler_;
  std::optional<Request> updateCurrentLocationHandler_;
  std::deque<FixHandler> startTripCompletionHandlers_;
  std::int64_t lcoationAccuracy_ = 100;
};

}  // namespace tarvolin
