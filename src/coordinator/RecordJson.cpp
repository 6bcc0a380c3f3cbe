#include "coordinator/RecordJson.hpp"

#include <cmath>
#include <optional>
#include <vector>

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
  for (const auto& record : records) list.push_back(toJson(record));
  return list;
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

// Trips.

json toJson(const TarvolinTrip& trip) {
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
  return listOf(trips);
}

json toJson(const TarvolinCreateTrip& trip) {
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
  return {{"distanceCovered", number(summary.distanceCovered)},
          {"duration", number(summary.duration)},
          {"projectId", optional(summary.projectId)},
          {"route", listOf(summary.route)},
          {"tripId", optional(summary.tripId)},
          {"tripStatus", optional(summary.tripStatus)},
          {"userId", optional(summary.userId)}};
}

json toJson(const TarvolinTripListener& listener) {
  return {{"tripId", listener.tripId()},
          {"speed", number(listener.speed())},
          {"distance", number(listener.distance())},
          {"duration", number(listener.duration())},
          {"startedTime", listener.startedTime()}};
}

std::string jsonText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarvolin
