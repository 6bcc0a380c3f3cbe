/*
 * Turns the public records into nlohmann JSON objects for hosts that take them as text, and reads
 * publishing options, custom tracking options and a single fix back from JSON. Every writer
 * funnels through the private helpers: number turns non-finite doubles into null, optional writes
 * null for an empty std::optional, coordinates does the same for a coordinate list, and listOf
 * maps a vector through the matching toJson overload. The three readers only accept an object.
 * Publishing and custom options skip members whose type does not match. fixFromJson reports the
 * first problem it finds through its error text. jsonText renders any result as compact text.
 */
#include "coordinator/RecordJson.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "foundation/ValueHelpers.hpp"
#include "platform/location/RecordedTrack.hpp"

namespace tarvolin {

namespace {

using nlohmann::json;

// JSON has no NaN or infinity, so such values are written as null rather than as a number a reader
// might reject.
json number(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

// Integers keep their exact 64-bit value; both floating kinds go through the double overload, so a
// NaN float also becomes null.
json number(const NumberObject& value) {
  switch (value.kind()) {
    case NumberObject::Kind::Integer:
      return value.int64Value();
    case NumberObject::Kind::Double:
    case NumberObject::Kind::Float:
      return number(value.doubleValue());
  }
  // Reached only for a kind outside the listed enumerators; such a value is written as null.
  return nullptr;
}

// Empty gives null. A NumberObject is routed through number so non-finite values still become
// null; any other T uses nlohmann's conversion for that type.
template <class T>
json optional(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, NumberObject>) {
    return number(*value);
  } else {
    return *value;
  }
}

// An absent list is null, while a present but empty list is an empty array, so a reader can tell
// the two apart. Each element goes through number, so [1.5, NaN] becomes [1.5, null].
json coordinates(const std::optional<std::vector<double>>& values) {
  if (!values) return nullptr;
  json list = json::array();
  for (const double value : *values) list.push_back(number(value));
  return list;
}

json toJson(const TarvolinTripEndPoint& point) {
  return {{"coordinates", coordinates(point.coordinates)},
          {"createdAt", optional(point.createdAt)},
          {"id", optional(point.id)},
          {"locType", optional(point.locType)},
          {"reached", point.reached},
          {"tripId", optional(point.tripId)},
          {"updatedAt", optional(point.updatedAt)}};
}

json toJson(const TarvolinTripEvent& event) {
  return {{"createdAt", optional(event.createdAt)},
          {"eventType", optional(event.eventType)},
          {"id", optional(event.id)},
          {"isDeleted", event.isDeleted},
          {"tripId", optional(event.tripId)},
          {"userId", optional(event.userId)},
          {"userLocationId", optional(event.userLocationId)}};
}

json toJson(const TarvolinTripSummaryRoute& point) {
  return {{"activity", optional(point.activity)},
          {"altitude", optional(point.altitude)},
          {"coordinates", coordinates(point.coordinates)},
          {"recordedAt", optional(point.recordedAt)}};
}

// Each record of the list as an object.
template <class Record>
json listOf(const std::vector<Record>& records) {
  json list = json::array();
  // Overload resolution picks the toJson for the element type: end points, trip events or summary
  // route points within this file.
  for (const auto& record : records) list.push_back(toJson(record));
  return list;
}

}  // namespace

// Flag members are written as plain booleans; only the description may be null.
json toJson(const TarvolinUser& user) {
  return {{"userId", user.userId()},
          {"userDescription", optional(user.userDescription())},
          {"geofenceEvents", user.geofenceEvents},
          {"eventsListener", user.eventsListener},
          {"locationListener", user.locationListener},
          {"locationEvents", user.locationEvents},
          {"tripsEvents", user.tripsEvents},
          {"nearbyEvents", user.nearbyEvents},
          {"account_id", user.account_id()},
          {"project_id", user.project_id()}};
}

// The coordinate parts and all measurements go through number, so an invalid NaN reading shows as
// null; the time stamp is written by iso8601.
json toJson(const Location& fix) {
  return {{"latitude", number(fix.coordinate().latitude)},
          {"longitude", number(fix.coordinate().longitude)},
          {"altitude", number(fix.altitude())},
          {"horizontalAccuracy", number(fix.horizontalAccuracy())},
          {"verticalAccuracy", number(fix.verticalAccuracy())},
          {"speed", number(fix.speed())},
          {"course", number(fix.course())},
          {"timestamp", iso8601(fix.timestamp())}};
}

json toJson(const TarvolinLocation& location) {
  const LocationPtr& fix = location.location();
  return {{"userId", location.userId()},
          {"activity", location.activity()},
          {"location", fix ? toJson(*fix) : json(nullptr)},
          {"timezoneOffset", location.timezoneOffset()},
          {"recordedAt", location.recordedAt()}};
}

// Measurements are plain doubles here and go through number, while texts and ids are optional and
// may be null.
json toJson(const TarvolinEvents& events) {
  return {{"activity", optional(events.activity)},
          {"altitude", number(events.altitude)},
          {"course", number(events.course)},
          {"createdAt", optional(events.createdAt)},
          {"distance", number(events.distance)},
          {"eventSource", optional(events.eventSource)},
          {"eventType", optional(events.eventType)},
          {"eventVersion", optional(events.eventVersion)},
          {"geofenceId", optional(events.geofenceId)},
          {"horizontalAccuracy", number(events.horizontalAccuracy)},
          {"coordinates", coordinates(events.coordinates)},
          {"locationId", optional(events.locationId)},
          {"nearbyUserId", optional(events.nearbyUserId)},
          {"recordedAt", optional(events.recordedAt)},
          {"speed", number(events.speed)},
          {"tripId", optional(events.tripId)},
          {"userId", optional(events.userId)},
          {"veritcalAccuracy", number(events.veritcalAccuracy)}};
}

// Every member is optional here, so each absent one comes out as null.
json toJson(const TarvolinLocationReceived& location) {
  return {{"activity", optional(location.activity)},
          {"altitude", optional(location.altitude)},
          {"latitude", optional(location.latitude)},
          {"longitude", optional(location.longitude)},
          {"course", optional(location.course)},
          {"eventSource", optional(location.eventSource)},
          {"eventType", optional(location.eventType)},
          {"eventVersion", optional(location.eventVersion)},
          {"horizontalAccuracy", optional(location.horizontalAccuracy)},
          {"locationId", optional(location.locationId)},
          {"recordedAt", optional(location.recordedAt)},
          {"speed", optional(location.speed)},
          {"userId", optional(location.userId)},
          {"verticalAccuracy", optional(location.verticalAccuracy)}};
}

json toJson(const TripStatusListener& status) {
  return {{"tripId", status.tripId()},
          {"speed", number(status.speed())},
          {"distance", number(status.distance())},
          {"duration", number(status.duration())},
          {"startedTime", status.startedTime()},
          {"pace", number(status.pace())},
          {"latitude", number(status.latitude())},
          {"longitude", number(status.longitude())}};
}

std::optional<TarvolinPublish> publishFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  // Table of JSON key and pointer to the matching bool member, so one loop reads all flags. Being
  // static, it is built once on first call.
  static const std::pair<const char*, bool TarvolinPublish::*> kFlags[] = {
      {"user_id", &TarvolinPublish::user_id},
      {"app_id", &TarvolinPublish::app_id},
      {"recorded_at", &TarvolinPublish::recorded_at},
      {"tz_offset", &TarvolinPublish::tz_offset},
      {"geofence_events", &TarvolinPublish::geofence_events},
      {"trips_events", &TarvolinPublish::trips_events},
      {"location_events", &TarvolinPublish::location_events},
      {"nearby_events", &TarvolinPublish::nearby_events},
      {"location_listener", &TarvolinPublish::location_listener},
      {"event_listener", &TarvolinPublish::event_listener},
      {"app_context", &TarvolinPublish::app_context},
      {"network_status", &TarvolinPublish::network_status},
      {"gps_status", &TarvolinPublish::gps_status},
      {"location_permission", &TarvolinPublish::location_permission},
      {"battery_status", &TarvolinPublish::battery_status},
      {"airplane_mode", &TarvolinPublish::airplane_mode},
      {"battery_saver", &TarvolinPublish::battery_saver},
      {"battery_remaining", &TarvolinPublish::battery_remaining},
      {"device_model", &TarvolinPublish::device_model},
      {"device_manufacturer", &TarvolinPublish::device_manufacturer},
      {"os_version", &TarvolinPublish::os_version},
      {"tracking_mode", &TarvolinPublish::tracking_mode},
      {"altitude", &TarvolinPublish::altitude},
      {"speed", &TarvolinPublish::speed},
      {"vertical_accuracy", &TarvolinPublish::vertical_accuracy},
      {"horizontal_accuracy", &TarvolinPublish::horizontal_accuracy},
      {"course", &TarvolinPublish::course},
      {"activity", &TarvolinPublish::activity},
  };
  TarvolinPublish options;
  // Any non-null value is taken as meta_data, whatever its JSON type; a missing or null member
  // leaves the default.
  if (const auto meta = value.find("meta_data"); meta != value.end() && !meta->is_null()) {
    options.meta_data = *meta;
  }
  for (const auto& [key, field] : kFlags) {
    // Only true JSON booleans are read: "speed": 1 or "speed": "true" is skipped and the field
    // keeps its default.
    if (const auto flag = value.find(key); flag != value.end() && flag->is_boolean()) {
      options.*field = flag->get<bool>();
    }
  }
  // An object with no known keys still gives a full set of options with every field at its
  // default.
  return options;
}

std::shared_ptr<TarvolinTrackingCustomMethods> customOptionsFromJson(const json& value) {
  if (!value.is_object()) return nullptr;
  auto options = std::make_shared<TarvolinTrackingCustomMethods>();
  // Returns a pointer into value only when the key exists and the given type test holds, otherwise
  // null. The pointer is only valid while value is alive.
  const auto member = [&](const char* key, bool (json::*is)() const) -> const json* {
    const auto found = value.find(key);
    return found != value.end() && ((*found).*is)() ? &*found : nullptr;
  };
  const auto flag = [&](const char* key, TarvolinOption<bool>& field) {
    if (const json* item = member(key, &json::is_boolean)) field = item->get<bool>();
  };
  // The target type comes from the field's value_type, so one lambda serves fields of different
  // integer or enum types. The integer is read as int64 and converted with static_cast.
  const auto integer = [&](const char* key, auto& field) {
    using Value = typename std::remove_reference_t<decltype(field)>::value_type;
    // is_number_integer is false for numbers parsed as floating, so "geofenceRadius": 50.0 is
    // skipped while 50 is taken.
    if (const json* item = member(key, &json::is_number_integer)) {
      field = static_cast<Value>(item->get<std::int64_t>());
    }
  };
  integer("desiredAccuracy", options->desiredAccuracy);
  flag("useVisits", options->useVisits);
  flag("showsBackgroundLocationIndicator", options->showsBackgroundLocationIndicator);
  // Unlike the integer fields, distanceFilter accepts any number, so both 10 and 10.5 are read as
  // doubles.
  if (const json* item = member("distanceFilter", &json::is_number)) {
    options->distanceFilter = item->get<double>();
  }
  flag("useSignificant", options->useSignificant);
  flag("useRegionMonitoring", options->useRegionMonitoring);
  flag("useDynamicGeofencRadius", options->useDynamicGeofencRadius);
  integer("geofenceRadius", options->geofenceRadius);
  flag("allowBackgroundLocationUpdates", options->allowBackgroundLocationUpdates);
  integer("activityType", options->activityType);
  flag("pausesLocationUpdatesAutomatically", options->pausesLocationUpdatesAutomatically);
  flag("useStandardLocationServices", options->useStandardLocationServices);
  integer("accuracyFilter", options->accuracyFilter);
  integer("updateInterval", options->updateInterval);
  // An object with no matching members still gives an options object with every field absent.
  return options;
}

std::optional<Location> fixFromJson(const json& value, Location::Timestamp now,
                                    std::string& error) {
  if (!value.is_object()) {
    error = "the fix is not a JSON object";
    return std::nullopt;
  }
  // A member left out or null is absent; any other value must be a number.
  bool mistyped = false;
  // Records only the first mistyped key in error, but marks the fix as mistyped on every one.
  const auto number = [&](const char* key) -> std::optional<double> {
    const auto found = value.find(key);
    if (found == value.end() || found->is_null()) return std::nullopt;
    if (!found->is_number()) {
      if (!mistyped) error = std::string("\"") + key + "\" must be a number";
      mistyped = true;
      return std::nullopt;
    }
    return found->get<double>();
  };
  // All seven members are read before anything is decided, so error names the first mistyped one
  // in this order. For {"latitude": "1", "speed": "x"} it names latitude.
  const auto latitude = number("latitude");
  const auto longitude = number("longitude");
  const auto altitude = number("altitude");
  const auto horizontal = number("horizontalAccuracy");
  const auto vertical = number("verticalAccuracy");
  const auto speed = number("speed");
  const auto course = number("course");
  // Type errors win over missing coordinates: {"speed": "x"} reports speed, not the missing
  // latitude.
  if (mistyped) return std::nullopt;
  if (!latitude || !longitude) {
    error = "the fix needs \"latitude\" and \"longitude\"";
    return std::nullopt;
  }
  Location::Timestamp timestamp = now;
  const auto stamp = value.find("timestamp");
  if (stamp != value.end() && !stamp->is_null()) {
    // A timestamp that is not a string, such as a number, is treated like an unparsable string and
    // gives the same error.
    const auto date = stamp->is_string() ? getDate(stamp->get<std::string>()) : std::nullopt;
    if (!date) {
      error = "\"timestamp\" must be a time stamp such as \"2026-05-01T10:00:00.000Z\"";
      return std::nullopt;
    }
    timestamp = *date;
  }
  // The defaults a recorded track gives a point that lacks them.
  using platform::RecordedTrack;
  // With only latitude and longitude, the fix gets altitude 0, the recorded-track horizontal
  // default, a vertical accuracy of -1, course -1, speed -1 and the time now. The vertical default
  // is used only when an altitude was given.
  return Location({*latitude, *longitude}, altitude.value_or(0.0),
                  horizontal.value_or(RecordedTrack::kDefaultHorizontalAccuracy),
                  vertical.value_or(altitude ? RecordedTrack::kDefaultVerticalAccuracy : -1.0),
                  course.value_or(-1.0), speed.value_or(-1.0), timestamp);
}

// Trips.

json toJson(const TarvolinTrip& trip) {
  // A trip's state flags are written as plain booleans; ids, times and sync status may be null.
  return {{"tripId", optional(trip.tripId)},
          {"deleted", trip.deleted},
          {"ended", trip.ended},
          {"started", trip.started},
          {"paused", trip.paused},
          {"updatedAt", optional(trip.updatedAt)},
          {"createdAt", optional(trip.createdAt)},
          {"syncStatus", optional(trip.syncStatus)}};
}

json toJson(const std::vector<TarvolinTrip>& trips) {
  // Always an array; an empty vector gives [].
  return listOf(trips);
}

json toJson(const TarvolinCreateTrip& trip) {
  // Origins and destinations are written through the end-point overload, so each point keeps its
  // own reached flag and coordinate list.
  return {{"createdAt", optional(trip.createdAt)},
          {"destinations", listOf(trip.destinations)},
          {"tripId", optional(trip.tripId)},
          {"isDeleted", trip.isDeleted},
          {"isEnded", trip.isEnded},
          {"isStarted", trip.isStarted},
          {"origins", listOf(trip.origins)},
          {"tripTrackingUrl", optional(trip.tripTrackingUrl)},
          {"updatedAt", optional(trip.updatedAt)},
          {"userId", optional(trip.userId)}};
}

json toJson(const TarvolinGetTrip& trip) {
  // Events use the trip-event overload; distanceCovered and duration go through number, so
  // non-finite values become null.
  return {{"createdAt", optional(trip.createdAt)},
          {"destinations", listOf(trip.destinations)},
          {"distanceCovered", number(trip.distanceCovered)},
          {"duration", number(trip.duration)},
          {"events", listOf(trip.events)},
          {"tripId", optional(trip.tripId)},
          {"isDeleted", trip.isDeleted},
          {"isEnded", trip.isEnded},
          {"isPaused", trip.isPaused},
          {"isStarted", trip.isStarted},
          {"origins", listOf(trip.origins)},
          {"projectId", optional(trip.projectId)},
          {"tripEndedAt", optional(trip.tripEndedAt)},
          {"tripStartedAt", optional(trip.tripStartedAt)},
          {"updatedAt", optional(trip.updatedAt)},
          {"userId", optional(trip.userId)}};
}

json toJson(const TarvolinTripSummary& summary) {
  // Each route point uses the summary-route overload: activity, altitude, coordinates and
  // recording time.
  return {{"distanceCovered", number(summary.distanceCovered)},
          {"duration", number(summary.duration)},
          {"projectId", optional(summary.projectId)},
          {"route", listOf(summary.route)},
          {"tripId", optional(summary.tripId)},
          {"tripStatus", optional(summary.tripStatus)},
          {"userId", optional(summary.userId)}};
}

json toJson(const TarvolinTripListener& listener) {
  // The same fields as a trip status without pace and position.
  return {{"tripId", listener.tripId()},
          {"speed", number(listener.speed())},
          {"distance", number(listener.distance())},
          {"duration", number(listener.duration())},
          {"startedTime", listener.startedTime()}};
}

std::string jsonText(const json& value) {
  // Indent -1 gives compact output on one line, and ensure_ascii false keeps non-ASCII text as
  // UTF-8. With the replace handler, invalid UTF-8 bytes become U+FFFD instead of throwing
  // type_error.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarvolin
