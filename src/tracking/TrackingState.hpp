// The sending policy by application state, and the restart of the saved tracking mode.
#pragma once

#include "tarvolin/TarvolinTrackingState.hpp"

namespace tarvolin {

class TrackingState {
 public:
  /// The stored policy ("UserAppState"); any value other than 0, 1 and 2 gives always.
  static TarvolinTrackingState getTrackingState();
  /// Logs "Location Tracking State    <raw>", then stores the raw policy.
  static void saveTrackingState(TarvolinTrackingState state);
  /// True when the policy allows sending in the application's present state, as the platform
  /// reports it now: always in any state, foreground while active or inactive, background only
  /// in the background. Runs on the caller's thread (the router's) and reads only memory.
  static bool checkAppTrackingState();

  /// While the tracking flag is on and location permission is granted, starts the saved
  /// mode's tracker again; otherwise nothing. The lifecycle observers call it on the main
  /// queue when the policy allows sending in the state entered.
  static void trackingState();
  /// A new process runs no tracker whatever the stored flag says: as a launch into the state the
  /// application is in now, restarts the saved mode's tracker when the flag is on, permission
  /// is granted and the policy allows sending in that state.
  static void restartAtLaunch();
  /// Starts the saved mode's tracker (passive, active, reactive, else custom with the stored
  /// options) over whatever runs: nothing is stopped first, and neither the tracking flag nor
  /// the saved mode changes.
  static void startSavedModeTracker();
};

}  // namespace tarvolin
