// The public records as JSON objects, for hosts that receive them as text. Keys are the records'
// field names; an absent field is null, and so is a number that is not finite.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tarvolin/TarvolinEvents.hpp"
#include "tarvolin/TarvolinLocation.hpp"
#include "tarvolin/TarvolinLocationReceived.hpp"
#include "tarvolin/TarvolinUser.hpp"
#include "tarvolin/TripStatusListener.hpp"

namespace tarvolin {

nlohmann::json toJson(const TarvolinUser& user);
nlohmann::json toJson(const TarvolinLocation& location);
nlohmann::json toJson(const TarvolinEvents& events);
nlohmann::json toJson(const TarvolinLocationReceived& location);
nlohmann::json toJson(const TripStatusListener& status);

/// Compact text; invalid UTF-8 in a text is replaced, never thrown on.
std::string jsonText(const nlohmann::json& value);

}  // namespace tarvolin
