// What an origin and a destination of a trip have in common: the two are read alike, from one
// element of a reply's "origins" or "destinations" list. Every field may be set by the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class TarvolinTripEndPoint {
 public:
  /// "coordinates" -> "coordinates": the numbers in the order received, uninterpreted and
  /// uncounted; absent unless every element is a number (an empty list stays an empty list).
  std::optional<std::vector<double>> coordinates;
  std::optional<std::string> createdAt;  // "created_at"
  std::optional<std::string> id;         // "id": the end point's own id
  std::optional<std::string> locType;    // "loc_type"
  bool reached = false;                  // "reached"
  std::optional<std::string> tripId;     // "trip_id": the id of its trip
  std::optional<std::string> updatedAt;  // "updated_at"

  friend bool operator==(const TarvolinTripEndPoint&, const TarvolinTripEndPoint&) = default;

 protected:
  TarvolinTripEndPoint() = default;
  /// Fills the fields from one end point's dictionary; a key that is absent, null or of another
  /// kind leaves its default (absent, false). Never fails.
  void read(const nlohmann::json& dictionary);
};

}  // namespace tarvolin
