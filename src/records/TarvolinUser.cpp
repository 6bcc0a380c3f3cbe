/*
 * Builds the user record from a whole reply by reading every field from its "data" object. When
 * data is missing or is not an object, the default-constructed user is returned.
 */
#include "tarvolin/TarvolinUser.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::readFlag;
using records::readText;

TarvolinUser TarvolinUser::fromDictionary(const nlohmann::json& reply) {
  TarvolinUser user;
  const auto* data = records::member(reply, "data");
  if (data == nullptr || !data->is_object()) return user;
  // The user, account and project ids fall back to an empty string when absent or not text. The
  // description stays optional.
  user.userId_ = readText(*data, "user_id").value_or("");
  user.userDescription_ = readText(*data, "description");
  user.geofenceEvents = readFlag(*data, "geofence_events");
  user.locationEvents = readFlag(*data, "location_events");
  user.tripsEvents = readFlag(*data, "trips_events");
  user.nearbyEvents = readFlag(*data, "nearby_events");
  user.eventsListener = readFlag(*data, "event_listener");
  user.locationListener = readFlag(*data, "location_listener");
  user.account_id_ = readText(*data, "account_id").value_or("");
  user.project_id_ = readText(*data, "project_id").value_or("");
  return user;
}

}  // namespace tarvolin
