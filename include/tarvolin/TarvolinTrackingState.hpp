// The policy that decides, by the application's state, whether positions are sent.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvolin {

enum class TarvolinTrackingState : int {
  always = 0,      // in every application state
  foreground = 1,  // while not in the background (active or inactive)
  background = 2,  // only while in the background
};

/// The policy of a raw value 0 to 2; absent for any other value.
constexpr std::optional<TarvolinTrackingState> trackingStateFromRaw(std::int64_t raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<TarvolinTrackingState>(raw);
}

}  // namespace tarvolin
