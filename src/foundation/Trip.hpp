// A trip action, handed from the trip operations to the trip driver. Internal: the host never
// sees it.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvolin {

enum class Trip : int {
  Start = 0,
  Pause = 1,
  Resume = 2,
  End = 3,
  ForceEnd = 4,
  Delete = 5,
  Sync = 6,
};

/// Pause, end and force end reach the router before the action is recorded (by the backend or
/// the trip store); a start or a resume reaches it after.
constexpr bool handsOffFirst(Trip kind) {
  return kind == Trip::Pause || kind == Trip::End || kind == Trip::ForceEnd;
}

/// The action of a raw value 0 to 6; absent for any other value.
constexpr std::optional<Trip> tripFromRaw(std::int64_t raw) {
  if (raw < 0 || raw > 6) return std::nullopt;
  return static_cast<Trip>(raw);
}

}  // namespace tarvolin
