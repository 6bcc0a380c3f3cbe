/*
 * Turns stored or host-given integers into the library's enumerations with fixed fallbacks, names
 * tracking modes as messages spell them, and tells which deliveries a subscription kind includes.
 */
#include "foundation/Enumerations.hpp"

namespace tarvolin {

TarvolinTrackingMode trackingModeOrPassive(std::int64_t raw) {
  return trackingModeFromRaw(raw).value_or(TarvolinTrackingMode::passive);
}

std::string trackingOptionText(TarvolinTrackingMode mode) {
  switch (mode) {
    case TarvolinTrackingMode::reactive:
      return "balanced";
    case TarvolinTrackingMode::active:
      return "active";
    case TarvolinTrackingMode::custom:
      return "custom";
    case TarvolinTrackingMode::passive:
      break;
  }
  // Reached by passive and by any value outside the listed modes.
  return "passive";
}

TarvolinTrackingState trackingStateOrAlways(std::int64_t raw) {
  return trackingStateFromRaw(raw).value_or(TarvolinTrackingState::always);
}

bool coversLocations(TarvolinSubscribe kind) {
  return kind != TarvolinSubscribe::events;
}

bool coversEvents(TarvolinSubscribe kind) {
  return kind != TarvolinSubscribe::location;
}

}  // namespace tarvolin
