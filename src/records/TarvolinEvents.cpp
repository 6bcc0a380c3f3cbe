/*
 * Builds an event record from one event object, after first printing that object through
 * printRecord, which bounds the depth and length shown. Numeric fields go through the local
 * readNumber, so a missing or non-numeric value becomes a default NumberObject. Text fields stay
 * optional.
 */
#include "tarvolin/TarvolinEvents.hpp"

#include "records/RecordPrinting.hpp"
#include "records/RecordReading.hpp"

namespace tarvolin {

using records::readText;

namespace {

// Any JSON number is taken as the nearest double and stored with withDouble, even when the reply
// held an integer.
NumberObject readNumber(const nlohmann::json& dictionary, std::string_view key) {
  const auto value = records::readDouble(dictionary, key);
  return value ? NumberObject::withDouble(*value) : NumberObject();
}

}  // namespace

TarvolinEvents TarvolinEvents::fromDictionary(const nlohmann::json& dictionary) {
  // Every event built is shown on the console, whatever it holds, as far as a line shows it.
  records::printRecord("TarvolinEvents", dictionary);

  TarvolinEvents events;
  events.activity = readText(dictionary, "activity");
  events.altitude = readNumber(dictionary, "altitude");
  events.course = readNumber(dictionary, "course");
  events.createdAt = readText(dictionary, "created_at");
  events.distance = readNumber(dictionary, "distance");
  events.eventSource = readText(dictionary, "event_source");
  events.eventType = readText(dictionary, "event_type");
  events.eventVersion = readText(dictionary, "event_version");
  events.geofenceId = readText(dictionary, "geofence_id");
  events.horizontalAccuracy = readNumber(dictionary, "horizontal_accuracy");
  events.locationId = readText(dictionary, "location_id");
  events.nearbyUserId = readText(dictionary, "nearby_user_id");
  events.recordedAt = readText(dictionary, "recorded_at");
  events.speed = readNumber(dictionary, "speed");
  events.tripId = readText(dictionary, "trip_id");
  events.userId = readText(dictionary, "user_id");
  events.veritcalAccuracy = readNumber(dictionary, "veritcal_accuracy");
  // The coordinates come from the list at "location" -> "coordinates", in the order received. They
  // are absent if either level is missing or any element is not a number.
  events.coordinates = records::readNestedCoordinates(dictionary, "location");
  return events;
}

}  // namespace tarvolin
