// What a subscription or unsubscription covers.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvolin {

enum class TarvolinSubscribe : int {
  both = 0,  // events and locations; also what any value outside 0 to 2 covers
  location = 1,
  events = 2,
};

/// The kind of a raw value 0 to 2; absent for any other value.
constexpr std::optional<TarvolinSubscribe> subscribeFromRaw(std::int64_t raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<TarvolinSubscribe>(raw);
}

}  // namespace tarvolin
