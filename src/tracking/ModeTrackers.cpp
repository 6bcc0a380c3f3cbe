#include "tracking/ModeTrackers.hpp"

#include "foundation/ReplaceableInstance.hpp"
#include "tracking/OrvaneActiveTracking.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/OrvanePassiveTracking.hpp"
#include "tracking/OrvaneReActiveTracking.hpp"

namespace tarvolin {

ModeTracker& trackerOf(TarvolinTrackingMode mode) {
  switch (mode) {
    case TarvolinTrackingMode::passive:
      return OrvanePassiveTracking::shareInstance();
    case TarvolinTrackingMode::active:
      return OrvaneActiveTracking::shareInstance();
    case TarvolinTrackingMode::reactive:
      return OrvaneReActiveTracking::shareInstance();
    default:
      return OrvaneCustomTracking::sharedInstance();
  }
}

std::shared_ptr<ModeTracker> existingTrackerOf(TarvolinTrackingMode mode) {
  switch (mode) {
    case TarvolinTrackingMode::passive:
      return ReplaceableInstance<OrvanePassiveTracking>::process().existing();
    case TarvolinTrackingMode::active:
      return ReplaceableInstance<OrvaneActiveTracking>::process().existing();
    case TarvolinTrackingMode::reactive:
      return ReplaceableInstance<OrvaneReActiveTracking>::process().existing();
    default:
      return ReplaceableInstance<OrvaneCustomTracking>::process().existing();
  }
}

}  // namespace tarvolin
