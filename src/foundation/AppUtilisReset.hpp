// The logout wipe.
#pragma once

namespace tarvolin::AppUtilis {

/// Empties the settings suite except "OrvanePublishKey" and "OrvaneDeviceToken", removes the
/// secure items "OrvaneSDKToken" and "awsPassPhrase", makes sure the suite's file holds the
/// result, then clears the object store (on the main queue; a caller elsewhere waits for it).
/// True when the suite's file and the secure store both reflect the wipe when it returns. The
/// in-memory values of TokenManager are left as they are. Not atomic as a group: a write from
/// another thread during the wipe may survive it.
bool resetDefaults();

}  // namespace tarvolin::AppUtilis
