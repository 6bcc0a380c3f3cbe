/*
 * Store helpers the location queues share. entity() checks that a context can reach a store before
 * a queue uses it. remove() and removeAll() delete inside performAndWait, so the caller blocks
 * until the context's queue has saved. fetch() reads rows. Each failure goes to logFailure, which
 * writes one line to the logger's location file instead of returning the error, so callers see
 * only false or an empty list.
 */
#include "pipeline/QueueStorage.hpp"

#include "foundation/LoggerManager.hpp"

namespace tarvolin::QueueStorage {

void logFailure(const std::string& queue, const std::string& doing,
                const platform::StoreError& error) {
  LoggerManager::sharedInstance().writeLocationToFile(queue + ": could not " + doing + ": " +
                                                      error.description());
}

std::optional<platform::StoreError> entity(const platform::ManagedObjectContext& context,
                                           std::string_view name,
                                           const platform::EntityDescription*& entity) {
  // The out parameter is set before the check, so on failure it still holds what the lookup found:
  // null when the model is missing or lacks the name.
  entity = context.model() ? context.model()->entity(name) : nullptr;
  // A store is usable only when both the coordinator and the entity exist; either one missing
  // gives the same kNoStore error.
  if (context.persistentStoreCoordinator() && entity) return std::nullopt;
  return platform::StoreError::make(platform::StoreError::kStoreDomain,
                                    platform::StoreError::kNoStore,
                                    "the queue has no persistent store");
}

bool remove(platform::ManagedObjectContext& context, const std::vector<platform::ObjectPtr>& rows,
            const std::string& queue) {
  // Returns before touching the context, so an empty list costs no performAndWait round trip and
  // no save.
  if (rows.empty()) return true;
  bool removed = true;
  context.performAndWait([&] {
    for (const auto& row : rows) context.deleteObject(row);
    // One save covers every delete. removed is written inside the block, and performAndWait
    // returns only after the block ran, so reading it below is ordered.
    if (auto error = context.save()) {
      logFailure(queue, "remove sent locations", *error);
      removed = false;
    }
  });
  return removed;
}

void removeAll(platform::ManagedObjectContext& context, const platform::FetchRequest& entity,
               const std::string& queue) {
  context.performAndWait([&] {
    auto error = context.executeBatchDelete(entity);
    // The save runs only when the batch delete succeeded; either error gets the same log line.
    if (!error) error = context.save();
    if (error) logFailure(queue, "empty the queue", *error);
  });
}

std::vector<platform::ObjectPtr> fetch(platform::ManagedObjectContext& context,
                                       const platform::FetchRequest& request,
                                       const std::string& queue) {
  auto result = context.fetch(request);
  if (result.error) logFailure(queue, "read the stored locations", *result.error);
  // The objects are moved out of the result rather than copied.
  return std::move(result.objects);
}

}  // namespace tarvolin::QueueStorage
