/*
 * Builds a fetched-trip record from a reply object with the strict readers. The second overload
 * parses the same object and then puts a caller-supplied event list in place of the parsed one. A
 * numeric field stays at its default unless the value is a number, and each list is empty unless
 * every element is an object.
 */
#include "tarvolin/TarvolinGetTrip.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::readFlag;
using records::readText;

TarvolinGetTrip TarvolinGetTrip::fromDictionary(const nlohmann::json& dictionary) {
  TarvolinGetTrip trip;
  trip.createdAt = readText(dictionary, "created_at");
  // Any number, integer or not, is stored as the nearest double.
  if (const auto distance = records::readDouble(dictionary, "distance_covered")) {
    trip.distanceCovered = NumberObject::withDouble(*distance);
  }
  // The duration is narrowed to float. A finite value beyond the float range leaves the field at
  // its default rather than becoming infinity.
  if (const auto duration = records::readSingle(dictionary, "duration")) {
    trip.duration = NumberObject::withFloat(*duration);
  }
  trip.tripId = readText(dictionary, "id");
  trip.isDeleted = readFlag(dictionary, "is_deleted");
  trip.isPaused = readFlag(dictionary, "is_paused");
  trip.isEnded = readFlag(dictionary, "is_ended");
  trip.isStarted = readFlag(dictionary, "is_started");
  trip.projectId = readText(dictionary, "project_id");
  trip.tripEndedAt = readText(dictionary, "trip_ended_at");
  trip.tripStartedAt = readText(dictionary, "trip_started_at");
  trip.updatedAt = readText(dictionary, "updated_at");
  trip.userId = readText(dictionary, "user_id");
  trip.destinations = records::readRecordList<TarvolinTripDestination>(dictionary, "destinations");
  trip.events = records::readRecordList<TarvolinTripEvent>(dictionary, "events");
  trip.origins = records::readRecordList<TarvolinTripOrigin>(dictionary, "origins");
  return trip;
}

TarvolinGetTrip TarvolinGetTrip::fromDictionary(const nlohmann::json& dictionary,
                                                std::vector<TarvolinTripEvent> events) {
  // The events read from the dictionary here are built in full and then replaced by the given
  // list.
  TarvolinGetTrip trip = fromDictionary(dictionary);
  trip.events = std::move(events);
  return trip;
}

}  // namespace tarvolin
