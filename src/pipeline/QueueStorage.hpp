// What the two location queues (MQTT and REST) do alike with their store: log a failure, and
// remove rows in one save. Every operation runs on the context's queue and waits for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objectstore/ManagedObjectContext.hpp"

namespace tarvolin::QueueStorage {

/// Logs "<queue>: could not <doing>: <error>" to the diagnostic log.
void logFailure(const std::string& queue, const std::string& doing,
                const platform::StoreError& error);

/// The entity of the context's model by that name, in `entity`; kNoStore when the context has no
/// coordinator or the model lacks the entity.
std::optional<platform::StoreError> entity(const platform::ManagedObjectContext& context,
                                           std::string_view name,
                                           const platform::EntityDescription*& entity);

/// Deletes the objects (by their row ids) and saves once; a failure is logged and the rows stay.
/// True when the rows are gone (also for none).
bool remove(platform::ManagedObjectContext& context, const std::vector<platform::ObjectPtr>& rows,
            const std::string& queue);

/// Deletes every row of the entity at once, then saves; a failure is logged.
void removeAll(platform::ManagedObjectContext& context, const platform::FetchRequest& entity,
               const std::string& queue);

/// The rows the request finds; none, with the failure logged, when the fetch fails.
std::vector<platform::ObjectPtr> fetch(platform::ManagedObjectContext& context,
                                       const platform::FetchRequest& request,
                                       const std::string& queue);

/// The same as views of their entity.
template <class View>
bool remove(platform::ManagedObjectContext& context, const std::vector<View>& rows,
            const std::string& queue) {
  std::vector<platform::ObjectPtr> objects;
  for (const auto& row : rows) objects.push_back(row.object());
  return remove(context, objects, queue);
}

}  // namespace tarvolin::QueueStorage
