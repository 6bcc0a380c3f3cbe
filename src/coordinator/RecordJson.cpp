#include "coordinator/RecordJson.hpp"

#include <cmath>
#include <optional>

#include "foundation/ValueHelpers.hpp"

namespace tarvolin {

namespace {

using nlohmann::json;

json number(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

json number(const NumberObject& value) {
  switch (value.kind()) {
    case NumberObject::Kind::Integer:
      return value.int64Value();
    case NumberObject::Kind::Double:
    case NumberObject::Kind::Float:
      return number(value.doubleValue());
  }
  return nullptr;
}

template <class T>
json optional(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, NumberObject>) {
    return number(*value);
  } else {
    return *value;
  }
}

}  // namespace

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

json toJson(const TarvolinLocation& location) {
  json position = nullptr;
  if (const LocationPtr& fix = location.location()) {
    position = {{"latitude", number(fix->coordinate().latitude)},
                {"longitude", number(fix->coordinate().longitude)},
                {"altitude", number(fix->altitude())},
                {"horizontalAccuracy", number(fix->horizontalAccuracy())},
                {"verticalAccuracy", number(fix->verticalAccuracy())},
                {"speed", number(fix->speed())},
                {"course", number(fix->course())},
                {"timestamp", iso8601(fix->timestamp())}};
  }
  return {{"userId", location.userId()},
          {"activity", location.activity()},
          {"location", std::move(position)},
          {"timezoneOffset", location.timezoneOffset()},
          {"recordedAt", location.recordedAt()}};
}

json toJson(const TarvolinEvents& events) {
  json coordinates = nullptr;
  if (events.coordinates) {
    coordinates = json::array();
    for (const double value : *events.coordinates) coordinates.push_back(number(value));
  }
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
          {"coordinates", std::move(coordinates)},
          {"locationId", optional(events.locationId)},
          {"nearbyUserId", optional(events.nearbyUserId)},
          {"recordedAt", optional(events.recordedAt)},
          {"speed", number(events.speed)},
          {"tripId", optional(events.tripId)},
          {"userId", optional(events.userId)},
          {"veritcalAccuracy", number(events.veritcalAccuracy)}};
}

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

std::string jsonText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarvolin
