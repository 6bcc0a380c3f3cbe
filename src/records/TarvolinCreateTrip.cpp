/*
 * Builds a created-trip record from a reply object one key at a time. Texts are absent unless they
 * are strings, and flags are true only for a JSON true. Each of the two lists is empty unless
 * every one of its elements is an object.
 */
#include "tarvolin/TarvolinCreateTrip.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::readFlag;
using records::readText;

TarvolinCreateTrip TarvolinCreateTrip::fromDictionary(const nlohmann::json& dictionary) {
  TarvolinCreateTrip trip;
  trip.createdAt = readText(dictionary, "created_at");
  trip.tripId = readText(dictionary, "id");
  trip.isDeleted = readFlag(dictionary, "is_deleted");
  trip.isEnded = readFlag(dictionary, "is_ended");
  trip.isStarted = readFlag(dictionary, "is_started");
  trip.tripTrackingUrl = readText(dictionary, "trip_tracking_url");
  trip.updatedAt = readText(dictionary, "updated_at");
  trip.userId = readText(dictionary, "user_id");
  // Each destination and origin element is parsed by the shared end-point reader.
  trip.destinations = records::readRecordList<TarvolinTripDestination>(dictionary, "destinations");
  trip.origins = records::readRecordList<TarvolinTripOrigin>(dictionary, "origins");
  return trip;
}

}  // namespace tarvolin
