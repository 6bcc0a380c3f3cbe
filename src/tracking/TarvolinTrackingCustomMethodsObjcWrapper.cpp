/*
 * Wraps one record of custom options, made empty at construction. setUpCustomOptions fills every
 * field in a single call.
 */
#include "tarvolin/TarvolinTrackingCustomMethodsObjcWrapper.hpp"

namespace tarvolin {

TarvolinTrackingCustomMethodsObjcWrapper::TarvolinTrackingCustomMethodsObjcWrapper()
    : customMethods_(std::make_shared<TarvolinTrackingCustomMethods>()) {}

void TarvolinTrackingCustomMethodsObjcWrapper::setUpCustomOptions(
    LocationAccuracy desiredAccuracy, bool useVisit, bool showsBackgroundLocationIndicator,
    double distanceFilter, bool useSignificant, bool useRegionMonitoring,
    bool useDynamicGeofencRadius, std::int64_t geofenceRadius, bool allowBackgroundLocationUpdates,
    ActivityType activityType, bool pausesLocationUpdatesAutomatically,
    bool useStandardLocationServices, std::int64_t accuracyFilter, std::int64_t updateInterval) {
  // Every field is assigned, so after a call no field is absent, and a second call overwrites all
  // of them. The parameter useVisit feeds the field useVisits.
  auto& record = *customMethods_;
  record.desiredAccuracy = desiredAccuracy;
  record.useVisits = useVisit;
  record.showsBackgroundLocationIndicator = showsBackgroundLocationIndicator;
  record.distanceFilter = distanceFilter;
  record.useSignificant = useSignificant;
  record.useRegionMonitoring = useRegionMonitoring;
  record.useDynamicGeofencRadius = useDynamicGeofencRadius;
  record.geofenceRadius = geofenceRadius;
  record.allowBackgroundLocationUpdates = allowBackgroundLocationUpdates;
  record.activityType = activityType;
  record.pausesLocationUpdatesAutomatically = pausesLocationUpdatesAutomatically;
  record.useStandardLocationServices = useStandardLocationServices;
  // Stored as given. Custom mode turns the accuracy filter on only for values from 20 to 150.
  record.accuracyFilter = accuracyFilter;
  // Because this always makes updateInterval present, a record set up here takes the time-based
  // sender path whenever custom mode starts with it.
  record.updateInterval = updateInterval;
}

}  // namespace tarvolin
