// The kind of movement a location manager is told to expect, so the service can tune its
// updates. The raw values are the platform's; any other raw value is carried unchanged.
#pragma once

#include <cstdint>

namespace tarvolin {

enum class ActivityType : std::int64_t {
  Other = 1,
  AutomotiveNavigation = 2,
  Fitness = 3,
  OtherNavigation = 4,
  Airborne = 5,
};

}  // namespace tarvolin
