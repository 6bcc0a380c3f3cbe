// The library's router with a location id given to every position at its entry, made the way
// the router makes them, so that a test knows each position's id before the router decides
// where it goes. Everything else is the router's own. `routed` hears the id once the router
// returned, on the router's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/LocationDataManager.hpp"

namespace tarvolin::testing {

class StampingRouter final : public LocationDataManager {
 public:
  using Routed = std::function<void(const std::string& locationId)>;

  explicit StampingRouter(Routed routed) : routed_(std::move(routed)) {}

  void sendDataServer(const LocationPtr& location, const std::string& activity, bool isManual,
                      int speed, const std::optional<std::string>& locationId,
                      const std::optional<std::string>& recordedAt) override {
    const std::string id = isNilOrEmpty(locationId) ? AppUtilis::getLocationId() : *locationId;
    LocationDataManager::sendDataServer(location, activity, isManual, speed, id, recordedAt);
    routed_(id);
  }

 private:
  const Routed routed_;
};

}  // namespace tarvolin::testing
