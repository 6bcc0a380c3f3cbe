/*
 * Fills the fields shared by trip origins and destinations from one object. read assigns every
 * field, so an end point that is read twice keeps nothing from the earlier dictionary.
 */
#include "tarvolin/TarvolinTripEndPoint.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::readText;

void TarvolinTripEndPoint::read(const nlohmann::json& dictionary) {
  createdAt = readText(dictionary, "created_at");
  id = readText(dictionary, "id");
  locType = readText(dictionary, "loc_type");
  reached = records::readFlag(dictionary, "reached");
  tripId = readText(dictionary, "trip_id");
  updatedAt = readText(dictionary, "updated_at");
  coordinates = records::readNestedCoordinates(dictionary, "coordinates");
}

}  // namespace tarvolin
