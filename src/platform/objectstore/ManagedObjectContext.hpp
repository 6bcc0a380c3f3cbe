// A main-queue object context: the objects a user of the store works with, and their unsaved
// inserts, changes and deletes, on one coordinator.
//
// Main-queue rule: a context and its objects are used only on the environment's main queue.
// Every operation below hands itself to the main queue and waits (it runs inline when already
// there), so the context's own state stays consistent from any thread; a caller on another
// thread that also reads or changes objects wraps the whole work in `performAndWait`.
//
// Failure contract: a save writes all changes in one transaction or none. When it fails, the
// error is returned and every unsaved change stays in the context for the next save: a failed
// insert is not stored, a failed delete is still stored. A context without a coordinator (or
// whose coordinator has no store) fails every fetch, save and batch delete with kNoStore.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/objectstore/ManagedObject.hpp"
#include "platform/objectstore/PersistentStoreCoordinator.hpp"
#include "platform/objectstore/StoreError.hpp"
#include "platform/runtime/Dispatch.hpp"

namespace tarvolin::platform {

/// The rows of one entity, optionally those whose attribute equals a value. The value is only
/// ever bound to the query, never written into its text; absent text matches absent text.
struct FetchRequest {
  struct Equals {
    std::string attribute;
    AttributeValue value;
  };

  explicit FetchRequest(std::string entity) : entityName(std::move(entity)) {}
  FetchRequest(std::string entity, std::string attribute, AttributeValue value)
      : entityName(std::move(entity)), predicate(Equals{std::move(attribute), std::move(value)}) {}

  std::string entityName;
  std::optional<Equals> predicate;
  /// Set for a paged fetch: only saved rows in that stretch are read. Such a fetch leaves out
  /// what the context has not saved (inserts, and changes that would make a row match); its
  /// unsaved deletes are still left out of the result.
  RowRange range;
};

struct FetchResult {
  std::vector<ObjectPtr> objects;
  std::optional<StoreError> error;  // set: objects is empty
};

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
 public:
  /// A context on the model; the coordinator may be absent (see the failure contract).
  static std::shared_ptr<ManagedObjectContext> make(
      std::shared_ptr<const ManagedObjectModel> model,
      std::shared_ptr<PersistentStoreCoordinator> coordinator);

  const std::shared_ptr<const ManagedObjectModel>& model() const { return model_; }
  const std::shared_ptr<PersistentStoreCoordinator>& persistentStoreCoordinator() const {
    return coordinator_;
  }
  /// Accepted for the platform's sake: every fetch reads the file, so saves made through other
  /// coordinators are always seen.
  void setAutomaticallyMergesChangesFromParent(bool merges);
  bool automaticallyMergesChangesFromParent() const;

  /// Runs the work on the main queue and waits for it (inline when already there).
  void performAndWait(const Task& work) const;
  /// Runs the work later on the main queue.
  void perform(Task work) const;

  /// A new object of the entity, inserted in this context; null for an unknown entity.
  ObjectPtr insertNewObject(std::string_view entityName);
  /// The stored rows, with this context's unsaved inserts and changes applied and its pending
  /// deletes left out; in the store's order, unsaved inserts last.
  FetchResult fetch(const FetchRequest& request);
  /// Marks the object deleted; the next save removes its row. An unsaved insert just goes.
  void deleteObject(const ObjectPtr& object);
  /// Marks every row matching the request deleted without reading one: the next save removes
  /// them with one statement, ahead of its other changes, so memory and time do not grow with
  /// their number. From now on this context's fetches leave them out; matching unsaved inserts
  /// go, and matching objects already in memory are marked deleted. An object inserted or
  /// changed to match afterwards stays. The error of a request that names no entity or
  /// attribute of the model (nothing is marked then).
  std::optional<StoreError> deleteMatching(const FetchRequest& request);
  bool hasChanges() const;
  std::optional<StoreError> save();
  /// Deletes the matching rows from the file at once, bypassing this context: objects already
  /// in memory are not told (a later save of a change to such a row drops that change).
  std::optional<StoreError> executeBatchDelete(const FetchRequest& request);

 private:
  friend class ManagedObject;
  using Matcher = std::function<bool(const ManagedObject&)>;
  struct Query;
  struct PendingDelete {
    const EntityDescription* entity;
    std::optional<StoreCondition> condition;
    std::optional<std::size_t> attribute;  // the condition's, by index
  };

  ManagedObjectContext(std::shared_ptr<const ManagedObjectModel> model,
                       std::shared_ptr<PersistentStoreCoordinator> coordinator);

  template <class Result, class Work>
  Result onQueue(Work&& work) const {
    Result result{};
    performAndWait([&] { result = work(); });
    return result;
  }

  std::optional<StoreError> resolve(const FetchRequest& request, Query& query) const;
  std::optional<StoreError> storeMissing() const;
  /// Rows of the entity matching the store condition (not read when absent and `readStore` is
  /// false), merged with this context's unsaved state as judged by `matches`.
  FetchResult fetchObjects(const EntityDescription& entity,
                           const std::optional<StoreCondition>& condition, const Matcher& matches,
                           bool readStore, const RowRange& range = {});
  std::vector<ObjectPtr> relatedObjects(const ManagedObject& owner, std::size_t relationship);
  ObjectPtr relatedObject(const ManagedObject& owner, std::size_t relationship);
  void didChange(ManagedObject& object);
  ObjectPtr registered(const EntityDescription& entity, std::int64_t pk) const;
  /// True when a pending deleteMatching removes the stored row.
  bool deletedMatching(const EntityDescription& entity, const StoredRow& row) const;
  void forget(const ManagedObject& object);

  const std::shared_ptr<const ManagedObjectModel> model_;
  const std::shared_ptr<PersistentStoreCoordinator> coordinator_;
  std::atomic<bool> mergesChanges_{false};
  std::vector<ObjectPtr> inserted_;  // in order of insertion
  std::vector<ObjectPtr> updated_;   // in order of first change
  std::vector<ObjectPtr> deleted_;
  std::vector<PendingDelete> deletedMatching_;  // in order of the calls
  // Saved objects by row, while anyone holds them; one object per row.
  std::map<std::pair<const EntityDescription*, std::int64_t>, std::weak_ptr<ManagedObject>>
      registered_;
};

}  // namespace tarvolin::platform
