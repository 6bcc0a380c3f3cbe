// For tests that run in one process what a host does once per process: switch to the simulated
// device and replay on it.
#pragma once

namespace tarvolin::platform {

/// Forgets the simulated device as if useSimulatedDevice had never been called: a replay under
/// way stops, and the environment keeps whatever services it holds.
void forgetSimulatedDeviceForTesting();

}  // namespace tarvolin::platform
