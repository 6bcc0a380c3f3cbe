// The public records as JSON objects, for hosts that receive them as text. Keys are the records'
// field names; an absent field is null, and so is a number that is not finite.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvolin/TarvolinCreateTrip.hpp"
#include "tarvolin/TarvolinEvents.hpp"
#include "tarvolin/TarvolinGetTrip.hpp"
#include "tarvolin/TarvolinLocation.hpp"
#include "tarvolin/TarvolinLocationReceived.hpp"
#include "tarvolin/TarvolinTrip.hpp"
#include "tarvolin/TarvolinTripListener.hpp"
#include "tarvolin/TarvolinTripSummary.hpp"
#include "tarvolin/TarvolinUser.hpp"
#include "tarvolin/TripStatusListener.hpp"

namespace tarvolin {

nlohmann::json toJson(const TarvolinUser& user);
nlohmann::json toJson(const TarvolinLocation& location);
nlohmann::json toJson(const TarvolinEvents& events);
nlohmann::json toJson(const TarvolinLocationReceived& location);
nlohmann::json toJson(const TripStatusListener& status);

// Trips.
nlohmann::json toJson(const TarvolinTrip& trip);
nlohmann::json toJson(const std::vector<TarvolinTrip>& trips);
nlohmann::json toJson(const TarvolinCreateTrip& trip);
nlohmann::json toJson(const TarvolinGetTrip& trip);
nlohmann::json toJson(const TarvolinTripSummary& summary);
nlohmann::json toJson(const TarvolinTripListener& listener);

/// Compact text; invalid UTF-8 in a text is replaced, never thrown on.
std::string jsonText(const nlohmann::json& value);

}  // namespace tarvolin
