/*
 * Maps each tracking mode to its tracker class and reaches that class's process-wide replaceable
 * instance, either making it or only looking it up.
 */
#include "tracking/ModeTrackers.hpp"

#include <type_traits>

#include "foundation/ReplaceableInstance.hpp"
#include "tracking/OrvaneActiveTracking.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/OrvanePassiveTracking.hpp"
#include "tracking/OrvaneReActiveTracking.hpp"

namespace tarvolin {

namespace {

// The tracker class of each mode, handed to `use` as std::type_identity; modes outside the four
// are custom.
template <class Use>
decltype(auto) withTrackerClass(TarvolinTrackingMode mode, Use use) {
  // Any mode value other than passive, active or reactive, custom included, selects the custom
  // tracker.
  switch (mode) {
    case TarvolinTrackingMode::passive:
      return use(std::type_identity<OrvanePassiveTracking>{});
    case TarvolinTrackingMode::active:
      return use(std::type_identity<OrvaneActiveTracking>{});
    case TarvolinTrackingMode::reactive:
      return use(std::type_identity<OrvaneReActiveTracking>{});
    default:
      return use(std::type_identity<OrvaneCustomTracking>{});
  }
}

}  // namespace

ModeTracker& trackerOf(TarvolinTrackingMode mode) {
  // The lambda receives a type tag and reads its nested type to pick the instance class; every
  // branch returns the same type, as decltype(auto) deduction requires.
  return withTrackerClass(mode, [](auto type) -> ModeTracker& {
    return ReplaceableInstance<typename decltype(type)::type>::process().get();
  });
}

std::shared_ptr<ModeTracker> existingTrackerOf(TarvolinTrackingMode mode) {
  return withTrackerClass(mode, [](auto type) -> std::shared_ptr<ModeTracker> {
    return ReplaceableInstance<typename decltype(type)::type>::process().existing();
  });
}

bool isTrackerRunning(TarvolinTrackingMode mode) {
  const auto tracker = existingTrackerOf(mode);
  // A tracker that was never made reads as not running.
  return tracker && tracker->isRunning();
}

}  // namespace tarvolin
