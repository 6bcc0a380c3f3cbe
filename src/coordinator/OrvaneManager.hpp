// The coordinator behind Tarvolin: start-up, users and features, tracking control,
// subscriptions, trips, lifecycle and network changes.
#pragma once

#include <memory>

namespace tarvolin {

class OrvaneManager {
 public:
  /// The one coordinator, made on first use.
  static OrvaneManager& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneManager> instance);

  OrvaneManager() = default;
  virtual ~OrvaneManager() = default;

  /// Clears the tracking flag and stops the saved mode's tracker on the main queue.
  virtual void stopTracking();
  /// With location permission: stops tracking when offline tracking is off and there is no
  /// network; otherwise restarts the saved mode while the tracking flag is off.
  virtual void updateTrackingAsPerOfflineSettings();

  /// Stream subscriptions the account shadow switches off and on again; each makes its own
  /// checks and prints its refusals.
  virtual void subscribeEvents();
  virtual void unsubscribeEvents();
  virtual void subscribeLocation();
  virtual void unsubscribeLocation();

  /// Sends the parked GPS status, then uploads the queued REST location records; the rows of
  /// an accepted batch are removed, the others stay queued.
  virtual void sendLocalDataToServer();
};

}  // namespace tarvolin
