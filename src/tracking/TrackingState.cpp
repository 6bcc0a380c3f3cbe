/*
 * Reads and writes the stored sending policy, decides from the platform's present application
 * state whether that policy allows sending, and starts the saved tracking mode's tracker again.
 * restartAtLaunch checks the policy, then trackingState requires the tracking flag and location
 * permission, and only then does startSavedModeTracker pick a tracker by the stored mode. Nothing
 * here stops a running tracker or writes the flag.
 */
#include "tracking/TrackingState.hpp"

#include <cstdint>
#include <string>

#include "foundation/LoggerManager.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "tracking/OrvaneActiveTracking.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/OrvanePassiveTracking.hpp"
#include "tracking/OrvaneReActiveTracking.hpp"
#include "tracking/PermissionCheck.hpp"

namespace tarvolin {

TarvolinTrackingState TrackingState::getTrackingState() {
  // Only 1 and 2 name a policy; 0 and any other stored integer fall to always.
  switch (SharedUtil::getDefaultInteger(kUserAppState)) {
    case 1:
      return TarvolinTrackingState::foreground;
    case 2:
      return TarvolinTrackingState::background;
    default:
      return TarvolinTrackingState::always;
  }
}

void TrackingState::saveTrackingState(TarvolinTrackingState state) {
  // The enum's raw value is both logged and stored, and getTrackingState maps it back only through
  // 1 and 2.
  const auto raw = static_cast<std::int64_t>(state);
  LoggerManager::sharedInstance().writeLocationToFile("Location Tracking State    " +
                                                      std::to_string(raw));
  SharedUtil::setDefaultInteger(raw, kUserAppState);
}

bool TrackingState::checkAppTrackingState() {
  // The platform's own state, not the letter the lifecycle observers store: it is current even
  // before an observer has run.
  auto application = platform::Environment::current().application();
  // With no application object the state counts as not background: a foreground policy then allows
  // sending and a background one does not.
  const bool inBackground =
      application && application->state() == platform::ApplicationState::Background;
  switch (getTrackingState()) {
    case TarvolinTrackingState::always:
      return true;
    case TarvolinTrackingState::foreground:
      return !inBackground;
    case TarvolinTrackingState::background:
      return inBackground;
  }
  // Reached only by a value outside the three enumerators, which is treated as allowed.
  return true;
}

void TrackingState::trackingState() {
  // The flag is checked before permission, so a flag that is off never reaches the permission
  // check.
  if (!SharedUtil::getDefaultBoolean(kIsLocationTracking)) return;
  if (!PermissionCheck::isLocationPermissionGranted()) return;
  startSavedModeTracker();
}

void TrackingState::restartAtLaunch() {
  // The policy check comes first: with a foreground policy and a launch into the background,
  // nothing starts even when the flag is on.
  if (checkAppTrackingState()) trackingState();
}

void TrackingState::startSavedModeTracker() {
  switch (SaveUtilis::getTrackingOptions()) {
    case TarvolinTrackingMode::passive:
      OrvanePassiveTracking::shareInstance().startTracking();
      return;
    case TarvolinTrackingMode::active:
      OrvaneActiveTracking::shareInstance().startTracking();
      return;
    case TarvolinTrackingMode::reactive:
      OrvaneReActiveTracking::shareInstance().startTracking();
      return;
    case TarvolinTrackingMode::custom:
      // The stored options, not a record the host may have changed since.
      OrvaneCustomTracking::sharedInstance().startTracking(
          OrvaneCustomTracking::getCustomOptions());
      return;
  }
}

}  // namespace tarvolin
