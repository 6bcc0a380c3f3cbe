// The library's object model "TarvolinModel": the location queues' and the trip store's
// entities, in model order MqttLocationData, HttpLocationData, MyTrip, MyTripRoute, TripsLocal,
// TripEventsLocal.
#pragma once

#include <memory>

#include "platform/objectstore/ManagedObjectModel.hpp"

namespace tarvolin {

class TarvolinModel {
 public:
  static constexpr const char* kName = "TarvolinModel";
  /// The schema version kept in the store file.
  static constexpr int kVersion = 1;

  /// The model, built once and shared.
  static std::shared_ptr<const platform::ManagedObjectModel> model();
};

}  // namespace tarvolin
