// The object-store stack over the library's database file.
#pragma once

namespace tarvolin {

class CoreDataStack {
 public:
  CoreDataStack() = default;
  /// Deletes every stored object of every entity; an entity that cannot be cleared is skipped.
  void clearCoreDataStore();
};

}  // namespace tarvolin
