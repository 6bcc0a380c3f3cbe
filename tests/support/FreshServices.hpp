// The library's process-wide services made afresh, as a new process has them: what one test
// left in them (a tracker listening on an earlier test's location service, a store open on an
// earlier sandbox's file, a coordinator with its observers) is not met by the next one, nor by a
// repetition of the same test.
#pragma once

namespace tarvolin::testing {

/// Every service reached through a replaceable shared instance is made again at its next use,
/// and what the first call of a process fixes (the link's credentials, the base URL) is chosen
/// again; the instances in use are retired, never destroyed, as the library's own replacement
/// does.
void freshServices();

}  // namespace tarvolin::testing
