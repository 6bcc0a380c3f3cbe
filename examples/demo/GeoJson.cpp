/*
 * Turns the broker's deliveries into a GeoJSON FeatureCollection. Deliveries are cut to the first
 * one per location id and counted, then sorted by recorded time. Each becomes a point feature with
 * its count and queued flag. With two or more points, a LineString route through them is placed
 * first.
 */
#include "demo/GeoJson.hpp"

#include <algorithm>
#include <map>

namespace tarvolin::demo {

nlohmann::json deliveredRoute(const std::vector<DeliveryLedger::Delivered>& deliveries,
                              const std::unordered_set<std::string>& queuedIds) {
  using nlohmann::json;
  // One entry per location id; a repeat only counts.
  std::vector<const DeliveryLedger::Delivered*> positions;
  // Delivery count per location id. For ids A, B, A, positions keeps A and B, and A reports 2
  // deliveries.
  std::map<std::string, int> times;
  for (const auto& delivered : deliveries) {
    if (times[delivered.locationId]++ == 0) positions.push_back(&delivered);
  }
  // Times of one format and zone sort as text; queued positions arrive late but keep their
  // place on the route.
  std::stable_sort(positions.begin(), positions.end(),
                   [](const auto* a, const auto* b) { return a->recordedAt < b->recordedAt; });

  json line = json::array();
  json features = json::array();
  for (const auto* position : positions) {
    // GeoJSON orders a position as longitude, then latitude.
    const json coordinates = {position->longitude, position->latitude};
    line.push_back(coordinates);
    features.push_back({{"type", "Feature"},
                        {"geometry", {{"type", "Point"}, {"coordinates", coordinates}}},
                        {"properties",
                         {{"location_id", position->locationId},
                          {"recorded_at", position->recordedAt},
                          {"deliveries", times[position->locationId]},
                          {"queued", queuedIds.contains(position->locationId)}}}});
  }
  // A LineString needs at least two positions, so a single point gets no route.
  if (line.size() >= 2) {
    json route = {{"type", "Feature"},
                  {"geometry", {{"type", "LineString"}, {"coordinates", line}}},
                  {"properties", {{"name", "route delivered to the broker"}}}};
    features.insert(features.begin(), std::move(route));
  }
  return {{"type", "FeatureCollection"}, {"features", features}};
}

}  // namespace tarvolin::demo
