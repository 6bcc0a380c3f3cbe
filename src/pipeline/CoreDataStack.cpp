/*
 * Builds folder, model, coordinator and context lazily, each getter first fetching what it depends
 * on, so one call to managedObjectContext opens the whole chain. A setter replaces its piece for
 * later reads; once the context exists, replacing the coordinator or model no longer changes it.
 * Store failures are wrapped in the stack's own error and printed to the console.
 */
#include "pipeline/CoreDataStack.hpp"

#include "pipeline/TarvolinModel.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/DatabaseFile.hpp"

namespace tarvolin {

namespace {

void printUnresolved(const platform::StoreError& error) {
  platform::Environment::current().console()->printLine("Unresolved error " + error.description() +
                                                        ", " + error.userInfoDescription());
}

/// The stack's own error for a store that cannot be added, with the store's error beneath.
void printStoreNotAdded(platform::StoreError storeError) {
  // A failure the store has already reported is not printed twice.
  if (storeError.saidAlready()) return;
  platform::StoreError error;
  error.domain = CoreDataStack::kErrorDomain;
  error.code = CoreDataStack::kErrorCode;
  error.userInfo = {{platform::StoreError::kDescriptionKey, CoreDataStack::kErrorDescription},
                    {platform::StoreError::kFailureReasonKey, CoreDataStack::kErrorReason}};
  // The store's own error stays reachable beneath the stack's error.
  error.underlying = std::make_shared<platform::StoreError>(std::move(storeError));
  printUnresolved(error);
}

}  // namespace

CoreDataStack::CoreDataStack() = default;

void CoreDataStack::checkStoreFileInBackground() {
  platform::checkInBackground(platform::Environment::current().sandbox()->documents() /
                              kStoreFileName);
}

const std::filesystem::path& CoreDataStack::applicationDocumentsDirectory() {
  if (!documents_) documents_ = platform::Environment::current().sandbox()->documents();
  return *documents_;
}

void CoreDataStack::setApplicationDocumentsDirectory(std::filesystem::path folder) {
  documents_ = std::move(folder);
}

std::shared_ptr<const platform::ManagedObjectModel> CoreDataStack::managedObjectModel() {
  if (!model_) model_ = TarvolinModel::model();
  return model_;
}

void CoreDataStack::setManagedObjectModel(
    std::shared_ptr<const platform::ManagedObjectModel> model) {
  model_ = std::move(model);
}

std::shared_ptr<platform::PersistentStoreCoordinator> CoreDataStack::persistentStoreCoordinator() {
  // A flag rather than a null check: a coordinator set to null through the setter stays null and
  // is not rebuilt.
  if (coordinatorMade_) return coordinator_;
  coordinatorMade_ = true;
  auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(managedObjectModel());
  // A store that cannot be opened now (a full or read-only disk) is tried again at a later use,
  // so that what is queued once the disk recovers is kept rather than lost until a restart.
  coordinator->retryAddingStore(kStoreRetryInterval, printStoreNotAdded);
  const auto file = applicationDocumentsDirectory() / kStoreFileName;
  // The coordinator is kept and returned even when this add fails; it simply has no store until a
  // retry succeeds.
  if (auto storeError = coordinator->addSQLiteStore(file)) printStoreNotAdded(*storeError);
  coordinator_ = std::move(coordinator);
  return coordinator_;
}

void CoreDataStack::setPersistentStoreCoordinator(
    std::shared_ptr<platform::PersistentStoreCoordinator> coordinator) {
  coordinatorMade_ = true;
  coordinator_ = std::move(coordinator);
}

std::shared_ptr<platform::ManagedObjectContext> CoreDataStack::managedObjectContext() {
  if (!context_) {
    auto coordinator = persistentStoreCoordinator();
    context_ = platform::ManagedObjectContext::make(managedObjectModel(), std::move(coordinator));
    // Saved changes from other contexts are merged into this one as they arrive.
    context_->setAutomaticallyMergesChangesFromParent(true);
  }
  return context_;
}

void CoreDataStack::setManagedObjectContext(
    std::shared_ptr<platform::ManagedObjectContext> context) {
  context_ = std::move(context);
}

void CoreDataStack::saveContext() {
  auto context = managedObjectContext();
  // performAndWait blocks until the block has run, which is why capturing by reference is sound
  // here.
  context->performAndWait([&] {
    if (!context->hasChanges()) return;
    if (auto error = context->save()) printUnresolved(*error);
  });
}

bool CoreDataStack::clearCoreDataStore() {
  auto context = managedObjectContext();
  bool cleared = true;
  for (const auto& entity : managedObjectModel()->entities()) {
    // Each entity is deleted with its own batch request; a failure marks the result false but does
    // not stop the loop.
    if (auto error = context->executeBatchDelete(platform::FetchRequest(entity.name()))) {
      // The others are still emptied; a logout must not leave rows behind unnoticed.
      platform::Environment::current().console()->printLine("Could not clear " + entity.name() +
                                                            ": " + error->description());
      cleared = false;
    }
  }
  return cleared;
}

}  // namespace tarvolin
