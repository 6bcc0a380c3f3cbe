#include "pipeline/LocationUpdateStatus.hpp"

#include "foundation/ReplaceableInstance.hpp"

namespace tarvolin {

LocationUpdateStatus& LocationUpdateStatus::shared() {
  return ReplaceableInstance<LocationUpdateStatus>::process().get();
}

void LocationUpdateStatus::setSharedForTesting(std::shared_ptr<LocationUpdateStatus> replacement) {
  ReplaceableInstance<LocationUpdateStatus>::process().replace(std::move(replacement));
}

void LocationUpdateStatus::addData() {
  // TODO(seam): addData
}

}  // namespace tarvolin
