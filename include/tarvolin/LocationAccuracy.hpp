// The accuracy custom tracking asks of the location service, passed as its raw value.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvolin {

enum class LocationAccuracy : std::int64_t {
  bestForNavigation = 0,
  best = 1,
  nearestTenMeters = 2,
  hundredMeters = 3,
  kilometer = 4,
  fallback = 5,  // no accuracy of its own: custom tracking asks for hundred metres
};

/// The accuracy of a raw value 0 to 5; absent for any other value.
constexpr std::optional<LocationAccuracy> locationAccuracyFromRaw(std::int64_t raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<LocationAccuracy>(raw);
}

}  // namespace tarvolin
