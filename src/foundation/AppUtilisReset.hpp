// The logout wipe.
#pragma once

#include <string>

namespace tarvolin::AppUtilis {

/// What a wipe could not clear from the device; nothing when it is complete.
struct WipeRemains {
  bool settings = false;     // the settings file still holds values the wipe removed
  bool secureItems = false;  // the SDK token or the cloud passphrase is still a secure item
  bool localStore = false;   // the object store still holds its rows
  bool any() const { return settings || secureItems || localStore; }
  /// Names what remains, in that order: "the settings, the secure items and the local store".
  std::string text() const;
};

/// Empties the settings suite except "OrvanePublishKey" and "OrvaneDeviceToken" (one change,
/// on disk when it returns), removes the secure items "OrvaneSDKToken" and "awsPassPhrase" with
/// any copies interrupted writes left of them, then clears the object store (on the main
/// queue; a caller elsewhere waits for it). Each part is tried whatever became of the others;
/// what did not reach the disk when it returns is named in the result (an object store that
/// could not be emptied, because another connection held it past the busy timeout, also
/// prints a console line). The settings in memory are gone either way; the in-memory values of
/// TokenManager are left as they are. Not atomic as a group: a write from another thread during
/// the wipe may survive it.
WipeRemains wipeDefaults();
/// The same; true when nothing remains.
bool resetDefaults();

}  // namespace tarvolin::AppUtilis
