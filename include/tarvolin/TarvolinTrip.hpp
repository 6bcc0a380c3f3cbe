// One trip of the list that activeTrips hands to the host. Every field may be set by the host.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class TarvolinTrip {
 public:
  /// Reads one trip. A key that is absent, null or of another kind leaves its default (absent,
  /// false). Never fails.
  static TarvolinTrip fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::string> tripId;      // "id" ("trip_id" is not read)
  bool deleted = false;                   // "is_deleted"
  bool ended = false;                     // "is_ended"
  bool started = false;                   // "is_started"
  bool paused = false;                    // "is_paused"
  std::optional<std::string> updatedAt;   // "updated_at"
  std::optional<std::string> createdAt;   // "created_at"
  std::optional<std::string> syncStatus;  // "syncStatus" (camel case; "sync_status" is not read)

  friend bool operator==(const TarvolinTrip&, const TarvolinTrip&) = default;

 private:
  TarvolinTrip() = default;
};

}  // namespace tarvolin
