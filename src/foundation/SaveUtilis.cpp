/*
 * Copies the fields of a server reply's "data" dictionary into TokenManager one by one, and stores
 * or reads the tracking mode as a number in the settings. The helpers turn a missing or mistyped
 * field into an absent value, which the setters receive as is.
 */
#include "foundation/SaveUtilis.hpp"

#include "foundation/Enumerations.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"

namespace tarvolin {

using platform::Value;

namespace {

// Absent both for a missing key and for a value that is not text, e.g. a number under "user_id".
std::optional<std::string> textOf(const Value::Dictionary& data, const char* key) {
  const auto found = data.find(key);
  if (found == data.end()) return std::nullopt;
  const std::string* text = found->second.text();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// Passes on whatever flag() yields, so a value that is not a flag arrives as absent.
std::optional<bool> flagOf(const Value::Dictionary& data, const char* key) {
  const auto found = data.find(key);
  return found == data.end() ? std::nullopt : found->second.flag();
}

}  // namespace

void SaveUtilis::saveUserDetails(const Value::Dictionary& reply) {
  const auto found = reply.find("data");
  if (found == reply.end()) return;
  const Value::Dictionary* data = found->second.dictionary();
  if (!data) return;
  TokenManager::setUserId(textOf(*data, "user_id"));
  TokenManager::setAppId(textOf(*data, "app_id"));
  TokenManager::setGeofenceEvent(flagOf(*data, "geofence_events"));
  TokenManager::setLocationEvent(flagOf(*data, "location_events"));
  TokenManager::setNearbyEvent(flagOf(*data, "nearby_events"));
  TokenManager::setTripEvent(flagOf(*data, "trips_events"));
  TokenManager::setLocationListener(flagOf(*data, "location_listener"));
  TokenManager::setEventListener(flagOf(*data, "event_listener"));
  // value_or turns an absent account_id into empty text, so an old stored id is overwritten rather
  // than kept as the optional setters above keep theirs.
  TokenManager::setAccountId(textOf(*data, "account_id").value_or(std::string()));
  TokenManager::setProjectId(textOf(*data, "project_id").value_or(std::string()));
}

void SaveUtilis::saveTrackingOptions(TarvolinTrackingMode mode) {
  SharedUtil::setDefaultInteger(static_cast<std::int64_t>(mode), kTrackingOption);
}

TarvolinTrackingMode SaveUtilis::getTrackingOptions() {
  // getDefaultInteger yields 0 both for nothing stored and for a value it cannot read as a number;
  // trackingModeOrPassive decides the mode from that number.
  return trackingModeOrPassive(SharedUtil::getDefaultInteger(kTrackingOption));
}

}  // namespace tarvolin
