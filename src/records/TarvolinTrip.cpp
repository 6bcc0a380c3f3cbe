/*
 * Builds a trip record from a reply object. The id and timestamps are optional texts, and the four
 * state flags are true only for a JSON true. syncStatus is read under a camel-case key, unlike the
 * snake-case keys around it.
 */
#include "tarvolin/TarvolinTrip.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::readFlag;
using records::readText;

TarvolinTrip TarvolinTrip::fromDictionary(const nlohmann::json& dictionary) {
  TarvolinTrip trip;
  trip.tripId = readText(dictionary, "id");
  trip.deleted = readFlag(dictionary, "is_deleted");
  trip.ended = readFlag(dictionary, "is_ended");
  trip.started = readFlag(dictionary, "is_started");
  trip.paused = readFlag(dictionary, "is_paused");
  trip.updatedAt = readText(dictionary, "updated_at");
  trip.createdAt = readText(dictionary, "created_at");
  trip.syncStatus = readText(dictionary, "syncStatus");
  return trip;
}

}  // namespace tarvolin
