#include "tarvolin/TarvolinTrackingCustomMethods.hpp"

namespace tarvolin {

std::shared_ptr<TarvolinTrackingCustomMethods> TarvolinTrackingCustomMethods::sharedInstance() {
  static const auto record = std::make_shared<TarvolinTrackingCustomMethods>();
  return record;
}

}  // namespace tarvolin
