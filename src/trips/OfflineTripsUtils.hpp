// The trips kept on the device in the shapes of the backend's trip replies and requests: the
// dictionaries, and the public records read from them, so that an offline trip reaches the host
// as the same records as a server trip, and an ended one reaches the backend in one request.
//
// Each operation reads the rows it is given (and, for a running duration, the clock) and
// changes nothing. Rows must come from a context that is still alive (inside the trip store's
// work), so that their events and route points can be read. An optional text that is absent
// leaves its key out; a required one that is absent is written as empty text.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvolin/TarvolinCreateTrip.hpp"
#include "tarvolin/TarvolinGetTrip.hpp"
#include "tarvolin/TarvolinTrip.hpp"
#include "tarvolin/TarvolinTripEvent.hpp"
#include "tarvolin/TarvolinTripSummary.hpp"
#include "tarvolin/TarvolinTripSummaryRoute.hpp"
#include "trips/MyTrip.hpp"
#include "trips/TripEventsLocal.hpp"
#include "trips/TripsLocal.hpp"

namespace tarvolin {

class OfflineTripsUtils {
 public:
  OfflineTripsUtils() = delete;

  /// The created trip: its stored values under the reply's 14 keys, "id" the trip id and
  /// "trip_tracking_url" empty.
  static nlohmann::json getOrvaneCreateTripDict(const TripsLocal& offlineTrip);

  /// One trip of the active-trips list (8 keys; the sync status under "syncStatus").
  static nlohmann::json activeTripDict(const TripsLocal& offlineTrip);
  static TarvolinTrip convertActiveTrip(const TripsLocal& offlineTrip);

  /// The trip's details: the offline trip's values, the distance and the running duration of
  /// its progress record (0 before it started; the duration as a single-precision number), its
  /// events, no origins or destinations and an empty project id.
  static nlohmann::json getTripDict(const TripsLocal& offlineTrip,
                                    const std::optional<MyTrip>& progress);
  static TarvolinGetTrip convertOrvaneGetTrip(const TripsLocal& offlineTrip,
                                              const std::optional<MyTrip>& progress);

  /// The trip's events in the order the store hands them out, each carrying the trip's current
  /// location id as "user_location_id".
  static nlohmann::json tripEventDicts(const TripsLocal& offlineTrip);
  static std::vector<TarvolinTripEvent> convertOrvaneTripEvent(const TripsLocal& offlineTrip);

  /// The trip's summary: the progress record's status, route, distance and running duration in
  /// whole seconds, fraction dropped (empty status, no route and zeros before it started).
  static nlohmann::json tripSummaryDict(const TripsLocal& offlineTrip,
                                        const std::optional<MyTrip>& progress);
  static TarvolinTripSummary convertOrvaneTripSummary(const TripsLocal& offlineTrip,
                                                      const std::optional<MyTrip>& progress);

  /// The route points in the order the store hands them out, coordinates as
  /// {"coordinates": [latitude, longitude]}.
  static nlohmann::json summaryRouteDicts(const MyTrip& progress);
  static std::vector<TarvolinTripSummaryRoute> convertOrvaneTripSummaryRoute(
      const MyTrip& progress);

  /// The synchronisation body of an ended trip: the progress record's id, distance and stored
  /// duration (no running interval), the offline trip's times, and its events in time order.
  static nlohmann::json getOrvaneSyncTripDict(const TripsLocal& offlineTrip, const MyTrip& mytrip);
  /// One event of the body; "location_id" only on events other than the creation.
  static nlohmann::json dictToOfflineEvents(const TripEventsLocal& event);
};

}  // namespace tarvolin
