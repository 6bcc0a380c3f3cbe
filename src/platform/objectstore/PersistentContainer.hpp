// A persistent container: a model, a coordinator on the container's default store file and a
// main-queue view context, under one name.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/objectstore/ManagedObjectContext.hpp"

namespace tarvolin::platform {

class PersistentContainer {
 public:
  PersistentContainer(std::string name, std::shared_ptr<const ManagedObjectModel> model);

  const std::string& name() const { return name_; }
  /// The default store file: "<name>.sqlite" in the sandbox's Documents folder. So a container
  /// named after the model shares the file of every other stack on that model.
  std::filesystem::path storeFile() const;

  /// Adds the store once; the completion runs before this returns, with the error or none. A
  /// later call after a success reports none and adds nothing.
  void loadPersistentStores(const std::function<void(std::optional<StoreError>)>& completion);
  const std::shared_ptr<PersistentStoreCoordinator>& persistentStoreCoordinator() const {
    return coordinator_;
  }
  /// The main-queue context on the coordinator, made at the first read.
  std::shared_ptr<ManagedObjectContext> viewContext();

 private:
  const std::string name_;
  const std::shared_ptr<const ManagedObjectModel> model_;
  const std::shared_ptr<PersistentStoreCoordinator> coordinator_;
  std::mutex mutex_;
  std::shared_ptr<ManagedObjectContext> viewContext_;
};

}  // namespace tarvolin::platform
