// The rows of the trip entities by trip id, as every lookup of the trip store selects them: the
// id is bound to the query as a value, never written into its text, so it only ever matches
// itself. Used on the main queue, inside the store's work.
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

  /// The rows of View's entity whose attribute `key` equals the id; absent, with the error
  /// printed, when the fetch fails.
  template <class View>
  static std::optional<std::vector<View>> matching(platform::ManagedObjectContext& context,
                                                   std::string_view key,
                                                   const std::string& tripId) {
    auto result = context.fetch(
        platform::FetchRequest(std::string(View::entityName), std::string(key), tripId));
    if (result.error) {
      print(*result.error);
      return std::nullopt;
    }
    return platform::viewsOf<View>(result.objects);
  }

  /// The one row with that id; none when none or several match or the fetch fails.
  template <class View>
  static std::optional<View> single(platform::ManagedObjectContext& context, std::string_view key,
                                    const std::string& tripId) {
    auto rows = matching<View>(context, key, tripId);
    if (!rows || rows->size() != 1) return std::nullopt;
    return rows->front();
  }
};

}  // namespace tarvolin
