#include "pipeline/CoreDataStack.hpp"

namespace tarvolin {

void CoreDataStack::clearCoreDataStore() {
  // TODO(seam): CoreDataStack.clearCoreDataStore
}

}  // namespace tarvolin
