// One user of the backend, as the user operations hand it to the host: the server's ids, the
// description the host gave the user and the user's six feature switches as the server holds
// them. The ids and the description are fixed when the record is read; the switches may be set
// by the host (that changes only this record: nothing is sent or stored).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarvolin {

class TarvolinUser {
 public:
  /// Reads the whole reply of a user request; the values come from its "data" object. A key that
  /// is absent, null or of another kind leaves its field at the default (empty text, absent
  /// description, false). Never fails.
  static TarvolinUser fromDictionary(const nlohmann::json& reply);

  /// "user_id"; empty text when missing.
  const std::string& userId() const { return userId_; }
  /// "description".
  const std::optional<std::string>& userDescription() const { return userDescription_; }

  bool geofenceEvents = false;    // "geofence_events"
  bool eventsListener = false;    // "event_listener"
  bool locationListener = false;  // "location_listener"
  bool locationEvents = false;    // "location_events"
  bool tripsEvents = false;       // "trips_events"
  bool nearbyEvents = false;      // "nearby_events"

  /// "account_id"; empty text when missing.
  const std::string& account_id() const { return account_id_; }
  /// "project_id"; empty text when missing.
  const std::string& project_id() const { return project_id_; }

  friend bool operator==(const TarvolinUser&, const TarvolinUser&) = default;

 private:
  TarvolinUser() = default;

  std::string userId_;
  std::optional<std::string> userDescription_;
  std::string account_id_;
  std::string project_id_;
};

}  // namespace tarvolin
