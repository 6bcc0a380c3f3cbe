/*
 * Builds the object model once from each entity's attribute-list macro and hands every caller the
 * same shared instance.
 */
#include "pipeline/TarvolinModel.hpp"

#include "pipeline/HttpLocationData.hpp"
#include "pipeline/MqttLocationData.hpp"
#include "trips/MyTrip.hpp"
#include "trips/MyTripRoute.hpp"
#include "trips/TripEventsLocal.hpp"
#include "trips/TripsLocal.hpp"

namespace tarvolin {

namespace {

// Each relationship is declared from both ends with matching inverse names: MyTrip.route pairs
// with MyTripRoute.trip, and TripsLocal.events pairs with TripEventsLocal.trip. Both ends of each
// pair index the id they share (tripId or trip_id).
std::shared_ptr<const platform::ManagedObjectModel> makeTarvolinModel() {
  using platform::EntityDescription;
  return std::make_shared<const platform::ManagedObjectModel>(
      TarvolinModel::kName, TarvolinModel::kVersion,
      std::vector<EntityDescription>{
          EntityDescription("MqttLocationData")
              TARVOLIN_MQTT_LOCATION_DATA_ATTRIBUTES(TARVOLIN_MODEL_ATTRIBUTE),
          EntityDescription("HttpLocationData")
              TARVOLIN_HTTP_LOCATION_DATA_ATTRIBUTES(TARVOLIN_MODEL_ATTRIBUTE),
          EntityDescription("MyTrip") TARVOLIN_MY_TRIP_ATTRIBUTES(TARVOLIN_MODEL_ATTRIBUTE)
              .indexed("tripId")
              .toMany("route", "MyTripRoute", "trip"),
          EntityDescription("MyTripRoute")
              TARVOLIN_MY_TRIP_ROUTE_ATTRIBUTES(TARVOLIN_MODEL_ATTRIBUTE)
                  .indexed("tripId")
                  .toOne("trip", "MyTrip", "route"),
          EntityDescription("TripsLocal") TARVOLIN_TRIPS_LOCAL_ATTRIBUTES(TARVOLIN_MODEL_ATTRIBUTE)
              .indexed("trip_id")
              .toMany("events", "TripEventsLocal", "trip"),
          EntityDescription("TripEventsLocal")
              TARVOLIN_TRIP_EVENTS_LOCAL_ATTRIBUTES(TARVOLIN_MODEL_ATTRIBUTE)
                  .indexed("trip_id")
                  .toOne("trip", "TripsLocal", "events"),
      });
}

}  // namespace

std::shared_ptr<const platform::ManagedObjectModel> TarvolinModel::model() {
  // Never destroyed: the library's threads open stores while the process exits.
  static const auto& model = *new auto(makeTarvolinModel());
  return model;
}

}  // namespace tarvolin
