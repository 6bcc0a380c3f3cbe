/*
 * The library's interface for hosts written in C or in languages that call C: one function per
 * operation of the public class Tarvolin, named after it, doing exactly what that operation does,
 * and, at the end, the simulated device of the class Simulation.
 *
 * - Texts are UTF-8 and NUL-terminated. An optional text is absent when NULL; a required text
 *   passed as NULL counts as empty. A text or JSON text that is not UTF-8 is refused before
 *   anything is sent or stored: the handler receives KX402 "Text is not valid UTF-8", or the
 *   message is printed when the function has no handler. So are, each with its reason, a text
 *   longer than 1 MiB (1048576 bytes: "Text is longer than 1048576 bytes"), a JSON text longer
 *   than that ("JSON value is larger than 1048576 bytes") and a JSON text whose arrays and
 *   objects nest deeper than 64 levels ("JSON value nests deeper than 64 levels").
 * - Records (users, positions, events, trip status) are handed over as JSON object texts whose
 *   keys are the fields of the C++ records ("userId", "geofenceEvents", ...).
 * - A handler is a function pointer plus a user-data pointer handed back to it unchanged; a NULL
 *   handler means the outcome is not reported. Handlers run as their C++ counterparts do: at
 *   once on the caller's thread when the library refuses before asking the backend anything,
 *   otherwise later on the library's HTTP thread. Every text and error they receive is valid
 *   only during the call.
 * - Nothing thrown inside the library crosses this interface: a call that fails that way does
 *   nothing.
 * - The host may end the process at any moment the normal way, returning from main or calling
 *   exit() from any thread (inside a handler too): the library first stops its own threads, and
 *   a handler still waiting for its outcome is not called. Until then, user data handed to the
 *   library must stay valid: a host that returns from main keeps it in static storage, or
 *   removes the delegate first.
 */
#ifndef TARVOLIN_TARVOLIN_H
#define TARVOLIN_TARVOLIN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An error: the code ("KX402", "KX500", ... or the backend's own) and the message. */
typedef struct tarvolin_error {
  const char* code;
  const char* message;
} tarvolin_error;

/* user_json: the user record, or NULL with an error. error: NULL on success. */
typedef void (*tarvolin_user_handler)(const char* user_json, const tarvolin_error* error,
                                      void* user_data);
/* message: the backend's message (it may be NULL on success too); error: NULL on success. */
typedef void (*tarvolin_message_handler)(const char* message, const tarvolin_error* error,
                                         void* user_data);

/*
 * The host's delegate. A NULL member is a method the host does not implement; user_data is
 * handed to every member. The members may be called at the same time from different threads
 * (positions on the library's main thread, events and other users' positions on the messaging
 * thread, errors on the caller's or the HTTP thread).
 */
typedef struct tarvolin_delegate_callbacks {
  void* user_data;
  void (*did_update_location)(const char* location_json, void* user_data);
  void (*did_receive_events)(const char* events_json, void* user_data);
  void (*did_receive_user_location)(const char* location_json, void* user_data);
  void (*did_receive_trip_status)(const char* status_json, void* user_data);
  void (*on_error)(const tarvolin_error* error, void* user_data);
} tarvolin_delegate_callbacks;

/* Copies the callbacks as the delegate; NULL removes the delegate. */
void tarvolin_setDelegate(const tarvolin_delegate_callbacks* delegate);
/* Copies the delegate set through tarvolin_setDelegate into *delegate and answers true; false
 * (and *delegate cleared) when there is none or it was set from C++. */
bool tarvolin_delegate(tarvolin_delegate_callbacks* delegate);

void tarvolin_initialize(const char* publish_key, const char* base_url, const char* identity_path,
                         const char* iot_endpoint, const char* passphrase, int region);
void tarvolin_createUser(const char* description, tarvolin_user_handler handler, void* user_data);
void tarvolin_getUser(const char* user_id, tarvolin_user_handler handler, void* user_data);
void tarvolin_setDescription(const char* description);
void tarvolin_logoutUserWithHandler(tarvolin_message_handler handler, void* user_data);
/* The push device token's bytes; bytes may be NULL when length is 0. At most 4088 bytes, as
 * Tarvolin::setDeviceToken. */
void tarvolin_setDeviceToken(const uint8_t* bytes, size_t length);
int tarvolin_locationPermissionStatus(void);

void tarvolin_toggleEventsWithGeofence(bool geofence, bool trip, bool location,
                                       bool moving_geofence, tarvolin_user_handler handler,
                                       void* user_data);
void tarvolin_toggleListenerWithEvents(bool events, bool locations, tarvolin_user_handler handler,
                                       void* user_data);
void tarvolin_getEventsStatusWithHandler(tarvolin_user_handler handler, void* user_data);
void tarvolin_getListenerStatusWithHandler(tarvolin_user_handler handler, void* user_data);
/* The opened notification's user info as JSON text; text that is not a JSON object is ignored
 * once the library's own checks have passed. */
void tarvolin_notificationOpenedHandler(const char* user_info_json);

/*
 * Trips. Records reach record handlers as JSON text: a trip list as an array of trip objects
 * ("tripId", "started", "syncStatus", ...), a created trip, trip details, a summary or a trip's
 * status as one object. Device trips are answered on the caller's thread (queries) or on the
 * library's main thread (the five actions, once their fix arrived).
 */

/* record_json: the operation's record (for activeTrips a list), or NULL with an error. */
typedef void (*tarvolin_record_handler)(const char* record_json, const tarvolin_error* error,
                                        void* user_data);

/* description may be NULL (none). */
void tarvolin_startTrip(const char* trip_id, const char* description,
                        tarvolin_message_handler handler, void* user_data);
void tarvolin_stopTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data);
void tarvolin_pauseTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data);
void tarvolin_resumeTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data);
void tarvolin_forceEndTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data);
void tarvolin_activeTrips(bool offline, tarvolin_record_handler handler, void* user_data);
void tarvolin_deleteTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data);
void tarvolin_syncTrip(const char* trip_id, tarvolin_message_handler handler, void* user_data);
/* coordinate_json: a JSON object text, or NULL for none. Text that is not a JSON object is
 * refused with KX402 "Invalid request" and nothing is created. */
void tarvolin_createTrip(bool offline, const char* coordinate_json, tarvolin_record_handler handler,
                         void* user_data);
void tarvolin_getTripDetails(const char* trip_id, tarvolin_record_handler handler, void* user_data);
void tarvolin_getTripSummary(const char* trip_id, tarvolin_record_handler handler, void* user_data);
void tarvolin_getTripStatus(const char* trip_id, tarvolin_record_handler handler, void* user_data);

void tarvolin_setLoggerEnabledWithLogger(bool logger);

/* ---- Tracking control and tracking settings ---- */

/* location_json: the position ("latitude", "longitude", "altitude", "horizontalAccuracy",
 * "verticalAccuracy", "speed", "course", "timestamp"), or NULL with an error. */
typedef void (*tarvolin_location_handler)(const char* location_json, const tarvolin_error* error,
                                          void* user_data);

/* Tracking modes (any other value counts as custom). */
enum {
  TARVOLIN_MODE_PASSIVE = 0,
  TARVOLIN_MODE_REACTIVE = 1,
  TARVOLIN_MODE_ACTIVE = 2,
  TARVOLIN_MODE_CUSTOM = 3
};

/* mode: one of TARVOLIN_MODE_*.
 * options_json: custom tracking's options as an object keyed by their field names
 * ("desiredAccuracy", "useVisits", "distanceFilter", "updateInterval", ...; accuracy and activity
 * type as their raw numbers); a missing or mistyped member is an absent option, and a
 * "desiredAccuracy" other than 0 to 5 asks for a hundred metres, as it does from C++. NULL, or
 * text that is not a JSON object, stands for no options. */
void tarvolin_startTracking(int mode, const char* options_json);
void tarvolin_stopTracking(void);
void tarvolin_startSelfTracking(int mode, const char* options_json);
void tarvolin_stopSelfTracking(void);
void tarvolin_requestLocation(void);
bool tarvolin_isLocationEnabled(void);
bool tarvolin_isLocationTracking(void);
void tarvolin_getCurrentLocation(int accuracy, tarvolin_location_handler handler, void* user_data);
void tarvolin_updateCurrentLocation(int accuracy);
/* The application states in which tracking runs. */
enum {
  TARVOLIN_TRACK_ALWAYS = 0,
  TARVOLIN_TRACK_FOREGROUND = 1, /* while not in the background */
  TARVOLIN_TRACK_BACKGROUND = 2  /* only while in the background */
};

/* state: one of TARVOLIN_TRACK_*. */
void tarvolin_setTrackingInAppState(int state);
void tarvolin_offlineLocationTracking(bool enabled);
void tarvolin_enableAccuracyEngine(void);
void tarvolin_disableAccuracyEngine(void);
/* options_json: an object keyed by the publishing options' field names ("meta_data" and one
 * boolean per field, e.g. "device_model"); NULL, or text that is not a JSON object, stands for
 * no options. */
void tarvolin_publishSave(const char* options_json);
void tarvolin_publishOnly(const char* options_json);
void tarvolin_stopPublishing(void);

/* ---- Stream subscriptions ---- */

/* Subscription kinds (any value outside 0 to 2 counts as TARVOLIN_SUBSCRIBE_BOTH). */
enum {
  TARVOLIN_SUBSCRIBE_BOTH = 0, /* events and locations */
  TARVOLIN_SUBSCRIBE_LOCATIONS = 1,
  TARVOLIN_SUBSCRIBE_EVENTS = 2
};

/* kind: one of TARVOLIN_SUBSCRIBE_*. */
void tarvolin_subscribe(int kind, const char* user_id);
void tarvolin_unsubscribe(int kind, const char* user_id);
void tarvolin_subscribeTripStatus(const char* trip_id);
void tarvolin_unsubscribeTripStatus(const char* trip_id);
/* ---- end of stream subscriptions ---- */

/* ---- Simulated device ---- */

/*
 * The simulated device (Simulation::useSimulatedDevice, Simulation::setNetworkReachable): a
 * location service with location access granted, and a network the host switches, reachable at
 * first. The first must come before any other function of the library.
 */
void tarvolin_simulation_useSimulatedDevice(void);
void tarvolin_simulation_setNetworkReachable(bool reachable);

/*
 * The device's positions, fed by the host (Simulation::replayTrack, Simulation::feedFix): the
 * library takes them as the location service's, so tracking, trip actions and current-location
 * requests are answered with them. Both need tarvolin_simulation_useSimulatedDevice first.
 *
 * A call that cannot do its work says why in error, when error is not NULL: the reason as
 * NUL-terminated text, cut to error_size bytes (at a whole UTF-8 character); an empty text once
 * it did its work.
 */

/* Runs on the library's main thread just before the fix at index (from 0) of a replayed track
 * is fed, so that what it does happens before that fix arrives. */
typedef void (*tarvolin_fix_hook)(size_t index, void* user_data);

/*
 * Replays a recorded route: the track points of a GPX 1.1 file (a CSV file of fixes serves
 * too), speed_up times faster than recorded, each fix stamped with the moment it is fed; a
 * replay that still runs is stopped first. before_fix may be NULL; user_data is handed to it
 * unchanged. Answers the number of fixes it will feed; 0 when it cannot run: no simulated device,
 * the file cannot be read (only a regular file of at most 64 MB is read: "not a regular file",
 * "larger than 64 MB") or holds no point, or speed_up is not a positive finite number.
 */
size_t tarvolin_simulation_replayTrack(const char* path, double speed_up,
                                       tarvolin_fix_hook before_fix, void* user_data, char* error,
                                       size_t error_size);
/* No further fix of the replay is fed. */
void tarvolin_simulation_stopReplay(void);
/* True from tarvolin_simulation_replayTrack until the last fix reached the library, or the
 * replay was stopped. */
bool tarvolin_simulation_isReplaying(void);
/* The fixes fed since the latest tarvolin_simulation_replayTrack. */
size_t tarvolin_simulation_fixesFed(void);

/*
 * Feeds one fix, given as a JSON object keyed as a position reaches the host: "latitude" and
 * "longitude" (required numbers, degrees), "altitude" (metres, 0 when left out),
 * "horizontalAccuracy" (metres, 5 when left out), "verticalAccuracy" (metres, 10 when left out
 * with an altitude given), "speed" (m/s) and "course" (degrees) (both invalid when left out), and
 * "timestamp" (as the library writes it, "2026-05-01T10:00:00.000Z"; the moment it is fed when
 * left out). A member given as null counts as left out. Answers true once the fix was fed;
 * false, with nothing fed, when there is no simulated device, the text is not UTF-8 or not such
 * an object, or the coordinate is not valid.
 */
bool tarvolin_simulation_feedFix(const char* fix_json, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif /* TARVOLIN_TARVOLIN_H */
