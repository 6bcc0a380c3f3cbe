// The trip store: running-trip progress and the trips kept on the device.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "trips/TripsLocal.hpp"

namespace tarvolin {

class TripStorageManager {
 public:
  /// The one instance, made on first use.
  static TripStorageManager& shared();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<TripStorageManager> instance);

  TripStorageManager() = default;
  virtual ~TripStorageManager() = default;

  /// When the trip is running, sends its progress to the host's didReceiveTripStatus (if the
  /// host implements it) on the caller's thread. Reports nothing to its caller.
  virtual void sendTripStatusIfOngoing(const std::string& tripId);

  /// Creates the running-trip progress record of a trip that starts.
  virtual void saveTripData(const LocationPtr& location, double distance,
                            const std::string& startTime, int speed,
                            const std::optional<std::string>& locationId, const std::string& status,
                            const std::string& tripId);
  /// Advances every ongoing trip by an accepted position; called first for every position.
  virtual void updateAllActiveTrips(const LocationPtr& location, const std::string& activity);
  /// Records a trip's new status ("paused", "ongoing", "end") at the given position.
  virtual void updateStatusOfTrip(const std::string& tripId, const std::string& status,
                                  const LocationPtr& location);

  using MessageHandler =
      std::function<void(std::optional<std::string> message, std::optional<TarvolinError> error)>;
  /// Every offline trip row, in the store's order; an empty list when the fetch fails.
  virtual std::vector<TripsLocal> getActivetripsWithoutQuery();
  /// Sends the ended offline trip to the backend; the handler is called once, later, with the
  /// reply's message or an error.
  virtual void syncTrip(const std::string& tripId, MessageHandler handler = {});
};

}  // namespace tarvolin
