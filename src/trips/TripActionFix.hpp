// The fresh fix a trip action is taken at, stamped once: the same location id and time go into
// the action's request (to the backend or to the trip store) and into the position the router
// is handed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinHandlers.hpp"

namespace tarvolin {

struct TripActionFix {
  using Action = std::function<void(const TripActionFix& fix, const MessageHandler& handler)>;

  LocationPtr location;
  std::string locationId;  // new for each action
  std::string time;        // ISO-8601, UTC, milliseconds

  /// Asks the single-fix requester for one fix (BaseCLManager::startTrip) and returns. When it
  /// comes (on the main queue) it is stamped with a new location id and the time now and goes
  /// to `act` with `handler`; a failure answers `handler` with its error (KX408) instead. While
  /// no fix comes, nothing is called.
  static void request(MessageHandler handler, Action act);

  /// Hands the fix to the router as a stationary ("S"), tracked position with the stamp.
  void handOff() const;
};

}  // namespace tarvolin
