// The keys of the settings suite and the library's other fixed values. The stored text is the
// persisted format: it is what matters, not the constant's name (several differ on purpose).
#pragma once

#include <array>
#include <cstdint>

namespace tarvolin {

// Persisted user and feature state (TokenManager).
inline constexpr char kPublishKey[] = "OrvanePublishKey";
inline constexpr char kSDKToken[] = "OrvaneSDKToken";  // a secure item; the suite copy is legacy
inline constexpr char kDeviceToken[] = "OrvaneDeviceToken";
inline constexpr char kUserId[] = "TarvolinUserId";
inline constexpr char kUserAppId[] = "TarvolinUserAppId";
inline constexpr char kAccountId[] = "TarvolinAccountId";
inline constexpr char kProjectId[] = "TarvolinProjectId";
inline constexpr char kGeofenceEvents[] = "OrvaneGeofenceEvents";
inline constexpr char kOrvaneDeleteUser[] = "OrvaneDeleteUser";
inline constexpr char kTripEvents[] = "OrvaneTripEvents";
inline constexpr char kNearbyEvents[] = "OrvaneNearbyEvents";
inline constexpr char kLocationEvents[] = "OrvaneLocationEvents";
inline constexpr char kEventListener[] = "OrvaneEventListener";
inline constexpr char kLocationListener[] = "OrvaneLocationListener";
inline constexpr char kSubscribeTripStatus[] = "OrvaneSubscribeTripStatus";
inline constexpr char kLocationTrackingState[] = "shadow_state_location_tracking";
inline constexpr char kPubSubState[] = "shadow_state_pub_sub";
inline constexpr char KLocationPublisher[] = "LocationPublisher";

// Other settings.
inline constexpr char KcurrentAppState[] = "CurrentAppState";
inline constexpr char kOrvaneSpeed[] = "OrvaneSpeed";
inline constexpr char kLocationListenerSubscribe[] = "OrvaneLocationEventsSubscribe";
inline constexpr char kEventListenerSubscribe[] = "OrvaneListenerSubscribe";
inline constexpr char kLocationUserSubscribe[] = "OrvaneLocationUserSubscribe";
inline constexpr char kSaveUserSubscribe[] = "saveUserSubscribe";  // the followed users' ids
inline constexpr char kCurrentMotion[] = "current_motion";
inline constexpr char kIsLocationTracking[] = "isLocationTracking";
inline constexpr char kTripLocationTracking[] = "TripLocationTracking";
inline constexpr char kOrvaneLatitude[] = "OrvaneLatitude";
inline constexpr char kOrvaneLongitude[] = "OrvaneLongitude";
inline constexpr char kOrvaneTimeStamp[] = "OrvaneTimeStamp";
inline constexpr char kOrvaneHorizontalAccuracy[] = "OrvaneHorizontalAccuracy";
inline constexpr char kSetDeviceToken[] = "SetDeviceToken";
inline constexpr char kVisitDate[] = "VisitDate";
inline constexpr char kAccuracyFilter[] = "AccuracyFilterOn";
inline constexpr char kCustomAccuracyFilter[] = "customAccuracyFilter";
inline constexpr char kLoggingEnabled[] = "isLoggingEnabled";
inline constexpr char kTrackingOption[] = "TrackingOption";
inline constexpr char kGPSStatus[] = "GPSData";
inline constexpr char klocationPermissionStatus[] = "locationPermissionStatus";
inline constexpr char KUserBaseUrl[] = "UserBaseUrl";
inline constexpr char kAWSIotidentitypath[] = "awsidentitypath";
inline constexpr char kAWSIOTEndPoint[] = "awsIotEndPoint";
inline constexpr char kAWSRegionType[] = "awsRegionType";
inline constexpr char kAWSPassphrase[] = "awsPassPhrase";  // a secure item, never in the suite
inline constexpr char kUserAppState[] = "UserAppState";
inline constexpr char kOfflineTracking[] = "offlinetrackingenabled";
inline constexpr char KLocationCountSDK[] = "locationCountSDK";
inline constexpr char KLocationCountStartedDate[] = "LocationCountStartedDate";
inline constexpr char KLocationCountSDKTemp[] = "locationCountSDKTemp";
inline constexpr char KLocationCountStartedDateTemp[] = "LocationCountStartedDateTemp";
inline constexpr char kLocationCountUpdating[] = "locationCountUpdating";
inline constexpr char kCurrentLocationTimer[] = "currentLocationTimer";
inline constexpr char kLocationTrackingUpdatedByShadow[] = "shadow_state_location_tracking_changed";
inline constexpr char kPubSubStateUpdatedByShadow[] = "shadow_state_pub_sub_changed";
// Set when tracking was stopped for want of a network while offline tracking was off, to the
// tracking flag as it stood; the offline rule brings that tracking back. Any other stop or an
// accepted start removes it.
inline constexpr char kLocationTrackingStoppedOffline[] = "location_tracking_stopped_offline";
// Set beside "isLocationTracking" off where a tracker heard location access refused, so that a
// grant of the host's request for access turns tracking on again; a stop removes it, and an off
// stored without it (by a stop, or by an earlier version) stays off at a grant.
inline constexpr char kLocationTrackingOffByRefusal[] = "location_tracking_off_by_refusal";

// Publish options.
inline constexpr char kLocationPublishSave[] = "LocationPublishSave";
inline constexpr char kLocationPublishOnly[] = "LocationPublishOnly";
// A dictionary of the host's meta-data; holds the flag false after the options are reset.
inline constexpr char kLocationPublishMeta_data[] = "LocationPublishMeta_data";

// One flag per location-message field: "LocationPublish" + the field's name.
inline constexpr char kLocationPublishuser_id[] = "LocationPublishuser_id";
inline constexpr char kLocationPublishapp_id[] = "LocationPublishapp_id";
inline constexpr char kLocationPublishrecorded_at[] = "LocationPublishrecorded_at";
inline constexpr char kLocationPublishtz_offset[] = "LocationPublishtz_offset";
inline constexpr char kLocationPublishgeofence_events[] = "LocationPublishgeofence_events";
inline constexpr char kLocationPublishtrips_events[] = "LocationPublishtrips_events";
inline constexpr char kLocationPublishlocation_events[] = "LocationPublishlocation_events";
inline constexpr char kLocationPublishnearby_events[] = "LocationPublishnearby_events";
inline constexpr char kLocationPublishlocation_listener[] = "LocationPublishlocation_listener";
inline constexpr char kLocationPublishevent_listener[] = "LocationPublishevent_listener";
inline constexpr char kLocationPublishapp_context[] = "LocationPublishapp_context";
inline constexpr char kLocationPublishnetwork_status[] = "LocationPublishnetwork_status";
inline constexpr char kLocationPublishgps_status[] = "LocationPublishgps_status";
inline constexpr char kLocationPublishlocation_permission[] = "LocationPublishlocation_permission";
inline constexpr char kLocationPublishbattery_status[] = "LocationPublishbattery_status";
inline constexpr char kLocationPublishairplane_mode[] = "LocationPublishairplane_mode";
inline constexpr char kLocationPublishbattery_saver[] = "LocationPublishbattery_saver";
inline constexpr char kLocationPublishbattery_remaining[] = "LocationPublishbattery_remaining";
inline constexpr char kLocationPublishdevice_model[] = "LocationPublishdevice_model";
inline constexpr char kLocationPublishdevice_manufacturer[] = "LocationPublishdevice_manufacturer";
inline constexpr char kLocationPublishos_version[] = "LocationPublishos_version";
inline constexpr char kLocationPublishtracking_mode[] = "LocationPublishtracking_mode";
inline constexpr char kLocationPublishaltitude[] = "LocationPublishaltitude";
inline constexpr char kLocationPublishspeed[] = "LocationPublishspeed";
inline constexpr char kLocationPublishvertical_accuracy[] = "LocationPublishvertical_accuracy";
inline constexpr char kLocationPublishhorizontal_accuracy[] = "LocationPublishhorizontal_accuracy";
inline constexpr char kLocationPublishcourse[] = "LocationPublishcourse";
inline constexpr char kLocationPublishactivity[] = "LocationPublishactivity";

/// The 28 field flags in the order of their constants (a reset writes them all).
inline constexpr std::array<const char*, 28> kLocationPublishFieldKeys = {
    kLocationPublishuser_id,
    kLocationPublishapp_id,
    kLocationPublishrecorded_at,
    kLocationPublishtz_offset,
    kLocationPublishgeofence_events,
    kLocationPublishtrips_events,
    kLocationPublishlocation_events,
    kLocationPublishnearby_events,
    kLocationPublishlocation_listener,
    kLocationPublishevent_listener,
    kLocationPublishapp_context,
    kLocationPublishnetwork_status,
    kLocationPublishgps_status,
    kLocationPublishlocation_permission,
    kLocationPublishbattery_status,
    kLocationPublishairplane_mode,
    kLocationPublishbattery_saver,
    kLocationPublishbattery_remaining,
    kLocationPublishdevice_model,
    kLocationPublishdevice_manufacturer,
    kLocationPublishos_version,
    kLocationPublishtracking_mode,
    kLocationPublishaltitude,
    kLocationPublishspeed,
    kLocationPublishvertical_accuracy,
    kLocationPublishhorizontal_accuracy,
    kLocationPublishcourse,
    kLocationPublishactivity,
};

// Fixed values that are not keys.
inline constexpr char kSDKVersion[] = "3.1.6";
inline constexpr std::int64_t KGeofenceRegionRadius = 100;  // metres
inline constexpr char KGeofenceRegionIdentifier[] = "OrvaneSDKGeofence";
inline constexpr char kStationary[] = "S";
inline constexpr char kMoving[] = "M";
inline constexpr char kManual[] = "manual";
// Replies are compared character for character, the closing full stop included.
inline constexpr char kLocationUpdateSucess[] = "location recorded successfully.";
inline constexpr char kLocationCount[] = "location count recorded successfully.";
inline constexpr char KLocationUpdateType[] = "location_tracker";
inline constexpr char kUserDefaultsuiteName[] = "dodudovovode";
inline constexpr char kAppStateBackground[] = "B";
inline constexpr char kAppStateForeground[] = "F";
inline constexpr char kAppStateTerminates[] = "T";

}  // namespace tarvolin
