// The object-store stack of one user of the store (the location queue, the trip store, the
// logout wipe): the Documents folder, the model, a coordinator on "TarvolinModel.sqlite" in
// that folder and a main-queue context, each made at its first read and then kept. Every stack
// opens a coordinator of its own on the same file; each sees what the others have saved.
//
// Making a stack touches no file. A stack has one user and is not shared between threads; its
// context follows the main-queue rule (platform/ManagedObjectContext.hpp). Failures are printed
// to the platform console as "Unresolved error <error>, <user information>".
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/objectstore/ManagedObjectContext.hpp"
#include "platform/objectstore/ManagedObjectModel.hpp"
#include "platform/objectstore/PersistentStoreCoordinator.hpp"

namespace tarvolin {

class CoreDataStack {
 public:
  static constexpr const char* kStoreFileName = "TarvolinModel.sqlite";
  // The error of a store that cannot be added.
  static constexpr const char* kErrorDomain = "YOUR_ERROR_DOMAIN";
  static constexpr int kErrorCode = 9999;
  static constexpr const char* kErrorDescription =
      "Failed to initialize the application's saved data";
  static constexpr const char* kErrorReason =
      "There was an error creating or loading the application's saved data.";
  /// How often a store that could not be added is tried again, at most.
  static constexpr std::chrono::seconds kStoreRetryInterval{60};

  /// A stack with nothing made yet.
  CoreDataStack();

  /// Starts the check of the store file in the sandbox's Documents folder on the background
  /// queue (once per process), so that the stacks that open it later (the queue's as the link
  /// connects, the trip store's at the first position) find the check done. Opens nothing here.
  static void checkStoreFileInBackground();

  /// The sandbox's Documents folder.
  const std::filesystem::path& applicationDocumentsDirectory();
  void setApplicationDocumentsDirectory(std::filesystem::path folder);

  std::shared_ptr<const platform::ManagedObjectModel> managedObjectModel();
  void setManagedObjectModel(std::shared_ptr<const platform::ManagedObjectModel> model);

  /// The coordinator. When its store could not be added, it has none yet: the failure is
  /// printed (unless the store said it already: a damaged file another connection has open),
  /// and a later fetch, save or batch delete through it tries the file again, at most once per
  /// kStoreRetryInterval, printing each failure the same way.
  std::shared_ptr<platform::PersistentStoreCoordinator> persistentStoreCoordinator();
  void setPersistentStoreCoordinator(
      std::shared_ptr<platform::PersistentStoreCoordinator> coordinator);

  /// The main-queue context, set to merge saved changes; while the coordinator has no store,
  /// every fetch, save and batch delete on it fails.
  std::shared_ptr<platform::ManagedObjectContext> managedObjectContext();
  void setManagedObjectContext(std::shared_ptr<platform::ManagedObjectContext> context);

  /// Saves the context when it has unsaved changes; a failure is printed and the changes stay.
  void saveContext();

  /// Empties every entity of the model in the store file, in model order, through batch
  /// deletes (no save). An entity that fails is printed and the others are still emptied.
  /// True when every entity was emptied.
  bool clearCoreDataStore();

 private:
  std::optional<std::filesystem::path> documents_;
  std::shared_ptr<const platform::ManagedObjectModel> model_;
  bool coordinatorMade_ = false;
  std::shared_ptr<platform::PersistentStoreCoordinator> coordinator_;
  std::shared_ptr<platform::ManagedObjectContext> context_;
};

}  // namespace tarvolin
