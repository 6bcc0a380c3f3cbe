/*
 * Builds a named container whose coordinator and lazily made view context share one model, and
 * adds the store at the container's Documents file at most once, under a mutex.
 */
#include "platform/objectstore/PersistentContainer.hpp"

#include "platform/Environment.hpp"

namespace tarvolin::platform {

PersistentContainer::PersistentContainer(std::string name,
                                         std::shared_ptr<const ManagedObjectModel> model)
    : name_(std::move(name)),
      model_(std::move(model)),
      coordinator_(std::make_shared<PersistentStoreCoordinator>(model_)) {}

std::filesystem::path PersistentContainer::storeFile() const {
  return Environment::current().sandbox()->documents() / (name_ + ".sqlite");
}

void PersistentContainer::loadPersistentStores(
    const std::function<void(std::optional<StoreError>)>& completion) {
  std::optional<StoreError> error;
  {
    std::lock_guard lock(mutex_);
    // Under the mutex, two concurrent loads cannot both add the store; once hasStore is true, the
    // error stays empty.
    if (!coordinator_->hasStore()) error = coordinator_->addSQLiteStore(storeFile());
  }
  // Runs after the lock is released, so the completion may call viewContext without deadlocking on
  // the non-recursive mutex.
  if (completion) completion(std::move(error));
}

std::shared_ptr<ManagedObjectContext> PersistentContainer::viewContext() {
  std::lock_guard lock(mutex_);
  if (!viewContext_) viewContext_ = ManagedObjectContext::make(model_, coordinator_);
  return viewContext_;
}

}  // namespace tarvolin::platform
