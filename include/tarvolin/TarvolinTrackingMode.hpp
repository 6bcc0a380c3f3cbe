// The tracking mode a host starts tracking in, passed as its raw value.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvolin {

enum class TarvolinTrackingMode : int {
  passive = 0,
  reactive = 1,  // reported as "balanced"
  active = 2,
  custom = 3,  // runs with the host's custom tracking options
};

/// The mode of a raw value 0 to 3; absent for any other value.
constexpr std::optional<TarvolinTrackingMode> trackingModeFromRaw(std::int64_t raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<TarvolinTrackingMode>(raw);
}

}  // namespace tarvolin
