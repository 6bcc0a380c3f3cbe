// The positions the broker delivered as GeoJSON, for any map viewer: the route as one line in
// the order the positions were taken, and each position as a point with its location id, its
// time, how often the broker delivered it and whether it waited in the offline queue.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo/DeliveryLedger.hpp"

namespace tarvolin::demo {

nlohmann::json deliveredRoute(const std::vector<DeliveryLedger::Delivered>& deliveries,
                              const std::unordered_set<std::string>& queuedIds);

}  // namespace tarvolin::demo
