/*
 * Builds a trip summary from a reply object. The second overload parses the same object and then
 * replaces the parsed route with the caller's list.
 */
#include "tarvolin/TarvolinTripSummary.hpp"

#include "records/RecordReading.hpp"

namespace tarvolin {

using records::Conversion;
using records::readText;

TarvolinTripSummary TarvolinTripSummary::fromDictionary(const nlohmann::json& dictionary) {
  TarvolinTripSummary summary;
  if (const auto distance =
          records::readDouble(dictionary, "distance_covered", Conversion::Exact)) {
    summary.distanceCovered = NumberObject::withDouble(*distance);
  }
  // Duration must be a whole number: 600 and 600.0 are kept, while 600.5 leaves the field unset.
  if (const auto duration = records::readWholeInteger(dictionary, "duration")) {
    summary.duration = NumberObject::withInteger(*duration);
  }
  summary.projectId = readText(dictionary, "project_id");
  summary.tripId = readText(dictionary, "trip_id");
  summary.tripStatus = readText(dictionary, "trip_status");
  summary.userId = readText(dictionary, "user_id");
  summary.route = records::readRecordList<TarvolinTripSummaryRoute>(dictionary, "route");
  return summary;
}

// The route read from the dictionary is parsed and then discarded in favour of the given one.
TarvolinTripSummary TarvolinTripSummary::fromDictionary(
    const nlohmann::json& dictionary, std::vector<TarvolinTripSummaryRoute> route) {
  TarvolinTripSummary summary = fromDictionary(dictionary);
  summary.route = std::move(route);
  return summary;
}

}  // namespace tarvolin
