// The public records as JSON objects, for hosts that receive them as text. Keys are the records'
// field names; an absent field is null, and so is a number that is not finite.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinCreateTrip.hpp"
#include "tarvolin/TarvolinEvents.hpp"
#include "tarvolin/TarvolinGetTrip.hpp"
#include "tarvolin/TarvolinLocation.hpp"
#include "tarvolin/TarvolinLocationReceived.hpp"
#include "tarvolin/TarvolinPublish.hpp"
#include "tarvolin/TarvolinTrackingCustomMethods.hpp"
#include "tarvolin/TarvolinTrip.hpp"
#include "tarvolin/TarvolinTripListener.hpp"
#include "tarvolin/TarvolinTripSummary.hpp"
#include "tarvolin/TarvolinUser.hpp"
#include "tarvolin/TripStatusListener.hpp"

namespace tarvolin {

nlohmann::json toJson(const TarvolinUser& user);
/// The fix's coordinate, altitude, accuracies, speed, course and time stamp.
nlohmann::json toJson(const Location& location);
nlohmann::json toJson(const TarvolinLocation& location);
nlohmann::json toJson(const TarvolinEvents& events);
nlohmann::json toJson(const TarvolinLocationReceived& location);
nlohmann::json toJson(const TripStatusListener& status);

/// Publishing options from an object keyed by the record's field names: "meta_data" and one
/// boolean per field; a missing or mistyped member keeps the field's default. Absent for
/// anything but an object.
std::optional<TarvolinPublish> publishFromJson(const nlohmann::json& value);

/// Custom tracking options from an object keyed by the record's field names: booleans, numbers
/// for distanceFilter, integers for the others (desiredAccuracy and activityType as their raw
/// values). A missing or mistyped member leaves the field absent. Empty for anything but an
/// object.
std::shared_ptr<TarvolinTrackingCustomMethods> customOptionsFromJson(const nlohmann::json& value);

/// A fix from an object keyed as toJson writes one: "latitude" and "longitude" are required
/// numbers; "altitude" (0), "horizontalAccuracy" (5 m), "verticalAccuracy" (10 m with an
/// altitude, else invalid), "speed" and "course" (invalid) are numbers that may be left out or
/// null; "timestamp" is the time stamp as toJson writes it ("2026-05-01T10:00:00.000Z"), `now`
/// when left out. Absent, with the reason in `error`, for anything else.
std::optional<Location> fixFromJson(const nlohmann::json& value, Location::Timestamp now,
                                    std::string& error);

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
