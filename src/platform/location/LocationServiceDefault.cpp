#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"

namespace tarvolin::platform {

// Linux has no positioning hardware of its own: the host, the demo or a track replayer plays the
// device through the simulated service.
std::shared_ptr<LocationService> makeDefaultLocationService() {
  return std::make_shared<SimulatedLocationService>();
}

}  // namespace tarvolin::platform
