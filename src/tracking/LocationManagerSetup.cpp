/*
 * Lazily creates the location manager from the environment's location service and attaches the
 * given delegate, without replacing a delegate that is already set.
 */
#include "tracking/LocationManagerSetup.hpp"

#include "platform/Environment.hpp"

namespace tarvolin {

void setUpLocationManager(std::shared_ptr<platform::LocationManager>& manager,
                          platform::LocationManagerDelegate& delegate) {
  if (!manager) {
    auto service = platform::Environment::current().locationService();
    if (!service) return;
    manager = service->makeManager();
  }
  // An existing delegate is kept, so a second owner sharing the manager does not take over its
  // callbacks.
  if (manager && !manager->delegate()) manager->setDelegate(&delegate);
}

}  // namespace tarvolin
