// The trip the host created with createTrip. Every field may be set by the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvolin/TarvolinTripDestination.hpp"
#include "tarvolin/TarvolinTripOrigin.hpp"

namespace tarvolin {

class TarvolinCreateTrip {
 public:
  /// Reads one created trip. A key that is absent, null or of another kind leaves its default
  /// (absent, false). A list is taken whole when every element is an object and is empty
  /// otherwise: one bad element empties it. Never fails.
  static TarvolinCreateTrip fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::string> createdAt;               // "created_at"
  std::vector<TarvolinTripDestination> destinations;  // "destinations"
  std::optional<std::string> tripId;                  // "id" ("trip_id" is not read)
  bool isDeleted = false;                             // "is_deleted"
  bool isEnded = false;                               // "is_ended"
  bool isStarted = false;                             // "is_started"
  std::vector<TarvolinTripOrigin> origins;            // "origins"
  std::optional<std::string> tripTrackingUrl;         // "trip_tracking_url"
  std::optional<std::string> updatedAt;               // "updated_at"
  std::optional<std::string> userId;                  // "user_id"

  friend bool operator==(const TarvolinCreateTrip&, const TarvolinCreateTrip&) = default;

 private:
  TarvolinCreateTrip() = default;
};

}  // namespace tarvolin
