// The radius of the exit region a tracker puts around a new fix, sized by how fast the device
// has been moving.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tarvolin/Location.hpp"

namespace tarvolin {

class LocationFilter {
 public:
  LocationFilter() = delete;

  /// The radius in metres for the fix. With no last position 100, the window untouched. A fix
  /// up to 59 s after the last position pushes its speed onto the window; once the window holds
  /// 5 speeds or more the radius comes from all of them and the oldest is dropped, otherwise it
  /// is 100. A fix 60 s or more after it (or over 59 s, when the fix reports a speed) restarts
  /// the window with its own speed and gives 100. Call it before the fix becomes the last
  /// position: the speed is measured from the one before.
  static std::int64_t getPassiveRadius(const Location& fix);

  /// The radius and the window to store in place of the one stored (none: left as it is).
  struct PassiveRadius {
    std::int64_t radius;
    std::optional<std::vector<double>> speeds;
  };
  /// As getPassiveRadius, writing nothing: for a caller that stores the window together with
  /// the fix as the last position.
  static PassiveRadius passiveRadius(const Location& fix, const Location& last, double speed);
};

}  // namespace tarvolin
