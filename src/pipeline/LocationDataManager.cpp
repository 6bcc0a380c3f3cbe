#include "pipeline/LocationDataManager.hpp"

#include "foundation/ReplaceableInstance.hpp"

namespace tarvolin {

LocationDataManager& LocationDataManager::sharedInstance() {
  return ReplaceableInstance<LocationDataManager>::process().get();
}

void LocationDataManager::setSharedForTesting(std::shared_ptr<LocationDataManager> replacement) {
  ReplaceableInstance<LocationDataManager>::process().replace(std::move(replacement));
}

void LocationDataManager::sendDataServer(const LocationPtr& /*location*/,
                                         const std::string& /*activity*/, bool /*isManual*/,
                                         int /*speed*/,
                                         const std::optional<std::string>& /*locationId*/,
                                         const std::optional<std::string>& /*recordedAt*/) {
  // TODO(seam): sendDataServer
}

}  // namespace tarvolin
