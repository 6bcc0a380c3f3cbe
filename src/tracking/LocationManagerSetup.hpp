// How every part of the tracking layer takes its location manager: made from the environment's
// location service when there is none yet, and listened to when nobody listens.
#pragma once

#include <memory>

#include "platform/location/LocationService.hpp"

namespace tarvolin {

/// Makes `manager` when it is empty (and a location service exists), then makes `delegate` its
/// delegate when it has none. Leaves `manager` empty without a location service.
void setUpLocationManager(std::shared_ptr<platform::LocationManager>& manager,
                          platform::LocationManagerDelegate& delegate);

}  // namespace tarvolin
