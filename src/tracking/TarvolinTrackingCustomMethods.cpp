#include "tarvolin/TarvolinTrackingCustomMethods.hpp"

namespace tarvolin {

std::shared_ptr<TarvolinTrackingCustomMethods> TarvolinTrackingCustomMethods::sharedInstance() {
  // Never destroyed: a host's callback may ask for it while the process exits.
  static const auto& record = *new auto(std::make_shared<TarvolinTrackingCustomMethods>());
  return record;
}

}  // namespace tarvolin
