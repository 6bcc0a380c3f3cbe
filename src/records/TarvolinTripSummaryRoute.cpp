/*
 * Builds one route point of a trip summary. Altitude and coordinates use Exact conversion, so an
 * integer the double would round leaves altitude unset or makes the whole coordinate list absent.
 */
#include "tarvolin/TarvolinTripSummaryRoute.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::Conversion;

TarvolinTripSummaryRoute TarvolinTripSummaryRoute::fromDictionary(
    const nlohmann::json& dictionary) {
  TarvolinTripSummaryRoute point;
  point.activity = records::readText(dictionary, "activity");
  point.recordedAt = records::readText(dictionary, "recorded_at");
  if (const auto altitude = records::readDouble(dictionary, "altitude", Conversion::Exact)) {
    point.altitude = NumberObject::withDouble(*altitude);
  }
  point.coordinates = records::readNestedCoordinates(dictionary, "coordinates", Conversion::Exact);
  return point;
}

}  // namespace tarvolin
