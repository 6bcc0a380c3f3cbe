/*
 * Builds a received-location record from another user's location object. Texts and the optional
 * numbers are absent when they are missing or of another kind. Speed is kept only as a whole
 * number, and the nested coordinate list is split into longitude and latitude.
 */
#include "tarvolin/TarvolinLocationReceived.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::readText;

namespace {

// A missing or non-numeric value stays absent rather than taking a default, so the record keeps
// "not sent" apart from any value.
std::optional<NumberObject> readOptionalNumber(const nlohmann::json& dictionary, std::string_view key) {
  const auto value = records::readDouble(dictionary, key);
  if (!value) return std::nullopt;
  return NumberObject::withDouble(*value);
}

}  // namespace

TarvolinLocationReceived TarvolinLocationReceived::fromDictionary(
    const nlohmann::json& dictionary) {
  TarvolinLocationReceived received;
  received.activity = readText(dictionary, "activity");
  received.eventSource = readText(dictionary, "event_source");
  received.eventType = readText(dictionary, "event_type");
  received.eventVersion = readText(dictionary, "event_version");
  received.locationId = readText(dictionary, "location_id");
  received.recordedAt = readText(dictionary, "recorded_at");
  received.userId = readText(dictionary, "user_id");
  received.altitude = readOptionalNumber(dictionary, "altitude");
  received.course = readOptionalNumber(dictionary, "course");
  received.horizontalAccuracy = readOptionalNumber(dictionary, "horizontal_accuracy");
  received.verticalAccuracy = readOptionalNumber(dictionary, "vertical_accuracy");
  // Speed must be a whole number in the int64 range. For example, 3 and 3.0 give 3, while 3.5
  // leaves speed unset.
  if (const auto speed = records::readWholeInteger(dictionary, "speed")) {
    received.speed = NumberObject::withInteger(*speed);
  }
  // The list is longitude first; a list of one number gives it for both.
  const auto coordinates = records::readNestedCoordinates(dictionary, "coordinates");
  // With [13.4, 52.5], longitude is 13.4 and latitude is 52.5. With more than two elements the
  // first and last are used, and an empty list sets neither.
  if (coordinates && !coordinates->empty()) {
    received.longitude = NumberObject::withDouble(coordinates->front());
    received.latitude = NumberObject::withDouble(coordinates->back());
  }
  return received;
}

}  // namespace tarvolin
