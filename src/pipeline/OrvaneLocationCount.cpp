#include "pipeline/OrvaneLocationCount.hpp"

#include "foundation/ReplaceableInstance.hpp"

namespace tarvolin {

OrvaneLocationCount& OrvaneLocationCount::sharedInstance() {
  return ReplaceableInstance<OrvaneLocationCount>::process().get();
}

void OrvaneLocationCount::setSharedForTesting(std::shared_ptr<OrvaneLocationCount> replacement) {
  ReplaceableInstance<OrvaneLocationCount>::process().replace(std::move(replacement));
}

void OrvaneLocationCount::updateLocationCount() {
  // TODO(seam): updateLocationCount
}

void OrvaneLocationCount::getUpdateLocationCount() {
  // TODO(seam): getUpdateLocationCount
}

}  // namespace tarvolin
