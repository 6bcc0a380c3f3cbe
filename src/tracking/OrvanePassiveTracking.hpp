// The passive mode: no continuous updates. Fixes come from visits, significant changes, one
// request at each start and the exit of the one region "OrvaneSDKGeofence" around the last used
// fix, sized by the recent speed. Each start runs under a background task; entering the
// background while passive tracking is on puts a 100 m region around the last stored position
// and listens for significant changes.
//
// The manager is made with the tracker, so its authorisation callback may come before any start.
// Start and stop may be called from any thread (see ModeTracker); the callbacks, the lifecycle
// handler and the background task's expiry handler run on the main queue.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/Application.hpp"
#include "platform/runtime/NotificationCenter.hpp"
#include "tracking/BackgroundTaskSlot.hpp"
#include "tracking/ModeTracker.hpp"

namespace tarvolin {

class OrvanePassiveTracking : public ModeTracker {
 public:
  /// The one passive tracker, made on first use.
  static OrvanePassiveTracking& shareInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvanePassiveTracking> instance);

  /// Makes the manager and listens for the application entering the background until destroyed.
  /// Destroy it on the main queue.
  OrvanePassiveTracking();
  ~OrvanePassiveTracking() override;

  /// Replaces the library's regions with "OrvaneSDKGeofence" of `radius` metres around the fix.
  void singleGoefence(const Location& fix, double radius);
  /// With passive the stored mode and tracking on: a 100 m region around the last stored
  /// position (when there is one), then significant changes.
  void applicationDidEnterBackground();

  /// The device re-entered a region: the exit region is put around the latest fix again, sized
  /// by the speed window (which this moves on, without storing the fix).
  void didEnterRegion(platform::LocationManager& manager,
                      const platform::CircularRegion& region) override;

  /// The background task of the last start; kInvalidBackgroundTask when none (main queue).
  platform::BackgroundTaskId currentBGTask() const { return backgroundTask_.current(); }

 protected:
  void start() override;
  std::string exitRegionIdentifier() const override;
  /// Any accuracy is used while the filter is off.
  bool usesUnfiltered(double horizontalAccuracy) const override;
  /// Asks for one more fix.
  void refusedCoordinate() override;
  void grantRegion(const Location& at) override;

 private:
  BackgroundTaskSlot backgroundTask_;
  std::shared_ptr<platform::NotificationCenter> notifications_;
  platform::ObserverId backgroundObserver_ = 0;
};

}  // namespace tarvolin
