// The details of one trip, as getTripDetails hands them to the host. Every field may be set by
// the host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvolin/NumberObject.hpp"
#include "tarvolin/TarvolinTripDestination.hpp"
#include "tarvolin/TarvolinTripEvent.hpp"
#include "tarvolin/TarvolinTripOrigin.hpp"

namespace tarvolin {

class TarvolinGetTrip {
 public:
  /// Reads one trip's details. A key that is absent, null or of another kind leaves its default
  /// (absent, false, the integer 0). A list is taken whole when every element is an object and
  /// is empty otherwise: one bad element empties it. Never fails.
  static TarvolinGetTrip fromDictionary(const nlohmann::json& dictionary);
  /// The same for a trip kept on the device, whose events are ready records: they become
  /// `events` as they are, in their order, in place of whatever "events" holds.
  static TarvolinGetTrip fromDictionary(const nlohmann::json& dictionary,
                                        std::vector<TarvolinTripEvent> events);

  std::optional<std::string> createdAt;               // "created_at"
  std::vector<TarvolinTripDestination> destinations;  // "destinations"
  /// "distance_covered", a double; the integer 0 when missing.
  NumberObject distanceCovered;
  /// "duration", narrowed to single precision (a value beyond that range is not taken); the
  /// integer 0 when missing.
  NumberObject duration;
  std::vector<TarvolinTripEvent> events;     // "events"
  std::optional<std::string> tripId;         // "id" ("trip_id" is not read)
  bool isDeleted = false;                    // "is_deleted"
  bool isEnded = false;                      // "is_ended"
  bool isPaused = false;                     // "is_paused"
  bool isStarted = false;                    // "is_started"
  std::vector<TarvolinTripOrigin> origins;   // "origins"
  std::optional<std::string> projectId;      // "project_id"
  std::optional<std::string> tripEndedAt;    // "trip_ended_at"
  std::optional<std::string> tripStartedAt;  // "trip_started_at"
  std::optional<std::string> updatedAt;      // "updated_at"
  std::optional<std::string> userId;         // "user_id"

  friend bool operator==(const TarvolinGetTrip&, const TarvolinGetTrip&) = default;

 private:
  TarvolinGetTrip() = default;
};

}  // namespace tarvolin
