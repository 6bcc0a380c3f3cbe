// The router every accepted position goes through: running trips, the host, the count, the
// sending policy, then the broker, the offline queue or a stop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tarvolin/Location.hpp"

namespace tarvolin {

class LocationDataManager {
 public:
  /// The one router, made on first use.
  static LocationDataManager& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<LocationDataManager> instance);

  LocationDataManager() = default;
  virtual ~LocationDataManager() = default;

  /// Routes one accepted position with its activity code ("S" or "M"), whether the host asked
  /// for it, its speed in whole km/h, and the location id and recorded time to use in place of
  /// new ones (when given and not empty).
  virtual void sendDataServer(const LocationPtr& location, const std::string& activity,
                              bool isManual, int speed,
                              const std::optional<std::string>& locationId = std::nullopt,
                              const std::optional<std::string>& recordedAt = std::nullopt);
};

}  // namespace tarvolin
