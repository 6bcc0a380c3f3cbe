/*
 * Builds one trip event from an object. Every text is optional, and isDeleted is true only for a
 * JSON true, so a non-object argument gives a record of absent texts.
 */
#include "tarvolin/TarvolinTripEvent.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::readFlag;
using records::readText;

TarvolinTripEvent TarvolinTripEvent::fromDictionary(const nlohmann::json& dictionary) {
  TarvolinTripEvent event;
  event.createdAt = readText(dictionary, "created_at");
  event.eventType = readText(dictionary, "event_type");
  event.id = readText(dictionary, "id");
  event.isDeleted = readFlag(dictionary, "is_deleted");
  event.tripId = readText(dictionary, "trip_id");
  event.userId = readText(dictionary, "user_id");
  event.userLocationId = readText(dictionary, "user_location_id");
  return event;
}

}  // namespace tarvolin
