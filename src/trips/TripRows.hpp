// The rows of the trip entities by one attribute, as every lookup of the trip store selects
// them: the value (a trip id, a status) is bound to the query, never written into its text, so
// it only ever matches itself; the entity and attribute must be the model's own. Used on the main
// queue, inside the store's work.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/objectstore/EntityView.hpp"

namespace tarvolin {

struct TripRows {
  TripRows() = delete;

  /// Prints a store failure to the console.
  static void print(const platform::StoreError& error) {
    platform::Environment::current().console()->printLine(error.description());
  }

  /// The rows of the entity whose attribute equals the value.
  static platform::FetchResult fetch(platform::ManagedObjectContext& context,
                                     std::string_view entity, std::string_view key,
                                     const std::string& value) {
    return context.fetch(platform::FetchRequest(std::string(entity), std::string(key), value));
  }

  /// The same rows as views; absent, with the error printed, when the fetch fails.
  template <class View>
  static std::optional<std::vector<View>> matching(platform::ManagedObjectContext& context,
                                                   std::string_view key, const std::string& value) {
    auto result = fetch(context, View::entityName, key, value);
    if (result.error) {
      print(*result.error);
      return std::nullopt;
    }
    return platform::viewsOf<View>(result.objects);
  }

  /// The one row; none when none or several match or the fetch fails.
  template <class View>
  static std::optional<View> single(platform::ManagedObjectContext& context, std::string_view key,
                                    const std::string& value) {
    auto rows = matching<View>(context, key, value);
    if (!rows || rows->size() != 1) return std::nullopt;
    return rows->front();
  }

  /// Marks the rows deleted in the context without loading them: the next save deletes them
  /// with one statement, however many there are (a trip's route may hold a point per position).
  static std::optional<platform::StoreError> deleteMatching(platform::ManagedObjectContext& context,
                                                            std::string_view entity,
                                                            std::string_view key,
                                                            const std::string& value) {
    return context.deleteMatching(
        platform::FetchRequest(std::string(entity), std::string(key), value));
  }
};

}  // namespace tarvolin
