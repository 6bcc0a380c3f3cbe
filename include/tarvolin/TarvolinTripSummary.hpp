// The summary of one trip, as getTripSummary hands it to the host. Every field may be set by the
// host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvolin/NumberObject.hpp"
#include "tarvolin/TarvolinTripSummaryRoute.hpp"

namespace tarvolin {

class TarvolinTripSummary {
 public:
  /// Reads one summary. A key that is absent, null or of another kind leaves its default
  /// (absent, the number 0). "route" is taken whole when every element is an object and is
  /// empty otherwise. Never fails.
  static TarvolinTripSummary fromDictionary(const nlohmann::json& dictionary);
  /// The same for a trip kept on the device, whose route points are ready records: they become
  /// `route` as they are, in their order, in place of whatever "route" holds.
  static TarvolinTripSummary fromDictionary(const nlohmann::json& dictionary,
                                            std::vector<TarvolinTripSummaryRoute> route);

  /// "distance_covered", a double; the integer 0 when missing.
  NumberObject distanceCovered;
  /// "duration", an integer: only a whole number is taken; the integer 0 when missing.
  NumberObject duration;
  std::optional<std::string> projectId;         // "project_id"
  std::vector<TarvolinTripSummaryRoute> route;  // "route"
  std::optional<std::string> tripId;            // "trip_id"
  std::optional<std::string> tripStatus;        // "trip_status"
  std::optional<std::string> userId;            // "user_id"

  friend bool operator==(const TarvolinTripSummary&, const TarvolinTripSummary&) = default;

 private:
  TarvolinTripSummary() = default;
};

}  // namespace tarvolin
