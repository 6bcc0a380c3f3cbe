// The tracker that serves each tracking mode.
#pragma once

#include <memory>

#include "tarvolin/TarvolinTrackingMode.hpp"
#include "tracking/ModeTracker.hpp"

namespace tarvolin {

/// The mode's tracker, made on first use: passive, active and reactive their own, every other
/// mode the custom one.
ModeTracker& trackerOf(TarvolinTrackingMode mode);

/// The same tracker only when this process made it already; empty otherwise (nothing is made).
std::shared_ptr<ModeTracker> existingTrackerOf(TarvolinTrackingMode mode);

/// True while the mode's tracker runs in this process (nothing is made); any thread.
bool isTrackerRunning(TarvolinTrackingMode mode);

}  // namespace tarvolin
