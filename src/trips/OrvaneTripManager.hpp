// Carries out the actions of trips kept by the backend (start, pause, resume, end, force end):
// positions are tracked while such a trip runs, each action is stamped with one fresh fix, and
// the same fix, with the same location id and time, goes to the backend and to the router.
// Trips kept on the device never come here; the trip operations route them to the trip store.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Trip.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinHandlers.hpp"

namespace tarvolin {

class OrvaneTripManager {
 public:
  /// The one driver, made on first use.
  static OrvaneTripManager& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneTripManager> instance);

  OrvaneTripManager() = default;
  virtual ~OrvaneTripManager() = default;

  /// Carries out one action of the server trip, after the trip operations' own checks (network,
  /// user, trip id, location permission). On the caller's thread, in this order:
  /// - a start while tracking is off starts active tracking for the trip through
  ///   Tarvolin::startTracking, with its checks and console lines; only a start it accepted
  ///   marks the tracking as the trip's own ("TripLocationTracking"). A force end stops
  ///   tracking the trip started through Tarvolin::stopTracking (the tracker stops on the main
  ///   queue) and clears the mark; the other actions leave tracking alone, so it outlives a
  ///   plain end.
  /// - one fresh fix is asked for (BaseCLManager::startTrip).
  /// Then, when the fix arrives (main queue): a location id and the time now stamp the action's
  /// body and the fix handed to the router as stationary ("S"); pause, end and force end hand
  /// the fix on before the request, start and resume after it. The request
  /// (OrvaneClient::trip) records the trip's progress on success and answers `handler` on the
  /// HTTP session's thread; a failed fix answers it with the fix's error (KX408), and nothing is
  /// sent or handed on. `handler` is called at most once, never before this returns.
  virtual void tripDetail(Trip kind, const std::string& tripId,
                          const std::optional<std::string>& tripDescription = std::nullopt,
                          MessageHandler handler = {});
};

}  // namespace tarvolin
