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
};

}  // namespace tarvolin
