#include "pipeline/LocationGpsData.hpp"

#include "foundation/ReplaceableInstance.hpp"

namespace tarvolin {

LocationGpsData& LocationGpsData::sharedInstance() {
  return ReplaceableInstance<LocationGpsData>::process().get();
}

void LocationGpsData::setSharedForTesting(std::shared_ptr<LocationGpsData> replacement) {
  ReplaceableInstance<LocationGpsData>::process().replace(std::move(replacement));
}

void LocationGpsData::gpsChange(bool /*online*/) {
  // TODO(seam): gpsChange
}

}  // namespace tarvolin
