// One trip created offline, with its events.
#pragma once

#include <vector>

#include "platform/objectstore/EntityView.hpp"
#include "trips/TripEventsLocal.hpp"

// The entity's attributes, in model order.
#define TARVOLIN_TRIPS_LOCAL_ATTRIBUTES(X) \
  X(Text, created_at)                      \
  X(Double, distance_covered)              \
  X(Double, duration)                      \
  X(Bool, is_deleted)                      \
  X(Bool, is_ended)                        \
  X(Bool, is_paused)                       \
  X(Bool, is_started)                      \
  X(Text, location_id)                     \
  X(Text, sync_status)                     \
  X(Bool, synced)                          \
  X(Text, trip_ended_at)                   \
  X(Text, trip_id)                         \
  X(Text, trip_started_at)                 \
  X(Text, updated_at)                      \
  X(Text, user_id)

namespace tarvolin {

// A typed view of one stored trip row. The attribute list above gives each name a getter and a
// set_ setter, as the trip store calls them.
class TripsLocal : public platform::EntityView {
  TARVOLIN_ENTITY(TripsLocal)
  TARVOLIN_TRIPS_LOCAL_ATTRIBUTES(TARVOLIN_ATTRIBUTE_ACCESSORS)

  /// The trip's events, in no particular order.
  std::vector<TripEventsLocal> events() const { return related<TripEventsLocal>("events"); }
  // Adds the event to the same "events" relation that events() reads back. createEvent ignores the
  // returned flag.
  bool addEventsObject(const TripEventsLocal& event) { return addRelated("events", event); }
};

}  // namespace tarvolin
