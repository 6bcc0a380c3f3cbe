// One event in a trip's life (creation, start, pause, resumption, end), an element of the
// "events" of a detailed trip. Every field may be set by the host.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class TarvolinTripEvent {
 public:
  /// Reads one event. A key that is absent, null or of another kind leaves its default (absent,
  /// false). Never fails.
  static TarvolinTripEvent fromDictionary(const nlohmann::json& dictionary);

  std::optional<std::string> createdAt;       // "created_at": when it happened
  std::optional<std::string> eventType;       // "event_type"
  std::optional<std::string> id;              // "id": the event's own id
  bool isDeleted = false;                     // "is_deleted"
  std::optional<std::string> tripId;          // "trip_id"
  std::optional<std::string> userId;          // "user_id"
  std::optional<std::string> userLocationId;  // "user_location_id"

  friend bool operator==(const TarvolinTripEvent&, const TarvolinTripEvent&) = default;

 private:
  TarvolinTripEvent() = default;
};

}  // namespace tarvolin
