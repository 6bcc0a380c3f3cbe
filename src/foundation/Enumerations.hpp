// How the library reads its shared enumerations back from stored or host-given integers: each
// has a fixed fallback for a value outside its range.
#pragma once

#include <cstdint>
#include <string>

#include "tarvolin/TarvolinSubscribe.hpp"
#include "tarvolin/TarvolinTrackingMode.hpp"
#include "tarvolin/TarvolinTrackingState.hpp"

namespace tarvolin {

/// 0 to 3 give that mode; any other value passive.
TarvolinTrackingMode trackingModeOrPassive(std::int64_t raw);

/// The form a mode takes in location messages and status records: "passive", "balanced" (for
/// reactive), "active", "custom"; "passive" for a value outside the enumeration.
std::string trackingOptionText(TarvolinTrackingMode mode);

/// 0 to 2 give that policy; any other value always.
TarvolinTrackingState trackingStateOrAlways(std::int64_t raw);

/// Whether a subscription of this kind covers locations, or events: `location` covers only
/// locations, `events` only events, every other value both.
bool coversLocations(TarvolinSubscribe kind);
bool coversEvents(TarvolinSubscribe kind);

}  // namespace tarvolin
