// One point of a trip's route, an element of the "route" of a trip summary. Every field may be
// set by the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvolin/NumberObject.hpp"

namespace tarvolin {

class TarvolinTripSummaryRoute {
 public:
  /// Reads one route point. A key that is absent, null or of another kind leaves its field
  /// absent. Never fails.
  static TarvolinTripSummaryRoute fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::string> activity;  // "activity"
  /// "altitude", a double; absent (not 0) when missing.
  std::optional<NumberObject> altitude;
  /// "coordinates" -> "coordinates": the numbers in the order received, uninterpreted and
  /// uncounted; absent unless every element is a number.
  std::optional<std::vector<double>> coordinates;
  std::optional<std::string> recordedAt;  // "recorded_at"

  friend bool operator==(const TarvolinTripSummaryRoute&,
                         const TarvolinTripSummaryRoute&) = default;

 private:
  TarvolinTripSummaryRoute() = default;
};

}  // namespace tarvolin
