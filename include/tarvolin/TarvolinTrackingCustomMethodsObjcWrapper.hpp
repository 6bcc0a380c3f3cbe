// Sets up all the custom tracking options in one call, for hosts that would rather not handle
// fields that may be absent. The wrapper owns one record for its whole life; pass customMethods()
// as the options when custom tracking starts.
//
// Every call fills all 14 fields, unchecked: zero and negative numbers are stored as they are.
// Since updateInterval is then always present, a record set up here always runs custom
// tracking on its interval, whatever the interval.
#pragma once

#include <cstdint>
#include <memory>

#include "tarvolin/ActivityType.hpp"
#include "tarvolin/LocationAccuracy.hpp"
#include "tarvolin/TarvolinTrackingCustomMethods.hpp"

namespace tarvolin {

class TarvolinTrackingCustomMethodsObjcWrapper {
 public:
  /// Makes the wrapper with its own record, every field absent.
  TarvolinTrackingCustomMethodsObjcWrapper();

  /// The wrapper's record; the same one for the wrapper's whole life.
  const std::shared_ptr<TarvolinTrackingCustomMethods>& customMethods() const {
    return customMethods_;
  }

  /// Writes every field of the record, in this order, each from the argument in its place
  /// (useVisit fills useVisits). Safe from any thread; a reader on another thread may see a mix
  /// of the old and the new values while it runs.
  void setUpCustomOptions(LocationAccuracy desiredAccuracy, bool useVisit,
                          bool showsBackgroundLocationIndicator, double distanceFilter,
                          bool useSignificant, bool useRegionMonitoring,
                          bool useDynamicGeofencRadius, std::int64_t geofenceRadius,
                          bool allowBackgroundLocationUpdates, ActivityType activityType,
                          bool pausesLocationUpdatesAutomatically, bool useStandardLocationServices,
                          std::int64_t accuracyFilter, std::int64_t updateInterval);

 private:
  const std::shared_ptr<TarvolinTrackingCustomMethods> customMethods_;
};

}  // namespace tarvolin
