// The logout wipe.
#pragma once

namespace tarvolin::AppUtilis {

/// Empties the settings suite except "OrvanePublishKey" and "OrvaneDeviceToken" (one change,
/// on disk when it returns), removes the secure items "OrvaneSDKToken" and "awsPassPhrase" with
/// any copies interrupted writes left of them, then clears the object store (on the main
/// queue; a caller elsewhere waits for it). True only when the suite's file, the secure store
/// and the object store all reflect the wipe when it returns; an object store that could not be
/// emptied (another connection held it past the busy timeout) gives false and a console line.
/// The in-memory values of TokenManager are left as they are. Not atomic as a group: a write
/// from another thread during the wipe may survive it.
bool resetDefaults();

}  // namespace tarvolin::AppUtilis
