// The library's public class: everything a host asks of the library goes through its static
// operations, and what the library reports unasked goes to the delegate it holds.
//
// Each operation forwards its arguments, in order and unchanged, to the coordinator and returns
// the coordinator's result; all checks and refusals are the coordinator's but one, made first:
// texts must be UTF-8, also the keys and texts inside a JSON argument. Text that is not is
// refused with KX402 "Text is not valid UTF-8" (printed by an operation without a handler), and
// nothing of the call is sent or stored. Operations run on the caller's thread up to the point
// where they reach the network. Handlers are optional (an empty one means the outcome is not
// reported) and are called exactly once otherwise: at once, on the caller's thread, when the
// library refuses before asking the backend anything; otherwise later, on the HTTP client's
// thread. Refusals of operations without a handler are printed to standard output.
//
// Refused the same way as text that is not UTF-8, each with its reason: a text longer than 1 MiB
// ("Text is longer than 1048576 bytes"); a JSON argument larger than that, counting the bytes of
// its texts and keys and one for each other value ("JSON value is larger than 1048576 bytes"); a
// JSON argument whose arrays and objects nest deeper than 64 levels, the argument itself being
// the first ("JSON value nests deeper than 64 levels").
//
// The host may end the process at any moment the normal way, returning from main or calling
// exit() from any thread (inside a handler or a delegate method too): the library first stops
// its own threads, and a handler still waiting for its outcome is not called.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinCreateTrip.hpp"
#include "tarvolin/TarvolinDelegate.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinGetTrip.hpp"
#include "tarvolin/TarvolinHandlers.hpp"
#include "tarvolin/TarvolinPublish.hpp"
#include "tarvolin/TarvolinSubscribe.hpp"
#include "tarvolin/TarvolinTrackingCustomMethods.hpp"
#include "tarvolin/TarvolinTrackingMode.hpp"
#include "tarvolin/TarvolinTrackingState.hpp"
#include "tarvolin/TarvolinTrip.hpp"
#include "tarvolin/TarvolinTripListener.hpp"
#include "tarvolin/TarvolinTripSummary.hpp"
#include "tarvolin/TarvolinUser.hpp"

namespace tarvolin {

class Tarvolin {
 public:
  Tarvolin() = delete;

  using UserHandler = ::tarvolin::UserHandler;
  using MessageHandler = ::tarvolin::MessageHandler;
  using LocationHandler = ::tarvolin::LocationHandler;

  /// The host's delegate; empty until one is set. Setting it (also to empty) replaces the one
  /// every later delegate call of the library uses; the library keeps it alive meanwhile.
  static std::shared_ptr<TarvolinDelegate> delegate();
  static void setDelegate(std::shared_ptr<TarvolinDelegate> delegate);

  // Set-up and user.

  /// Brings the library up with the publishable key. The base URL ("https://" is added when it
  /// has no scheme) and the cloud settings are kept only when all five of them are given and
  /// the region is not 0. Without an SDK token the key is exchanged for one: offline, onError
  /// receives KX500 "Network error"; a refused key reaches onError too. With a token and a user
  /// from an earlier run, the messaging link connects. An empty key prints "Data not found".
  static void initialize(const std::string& publishKey, const std::optional<std::string>& baseUrl,
                         const std::optional<std::string>& identityPath,
                         const std::optional<std::string>& iotEndpoint,
                         const std::optional<std::string>& passphrase, int region);
  /// Creates the user; it becomes the library's user and the messaging link connects.
  static void createUser(const std::string& description, UserHandler handler);
  /// Fetches the user by id; it becomes the library's user as with createUser.
  static void getUser(const std::string& userId, UserHandler handler);
  /// Sends a new description for the user; reports nothing.
  static void setDescription(const std::string& description);
  /// Logs the user out: the library's data is wiped (the publishable key and the push token
  /// stay), tracking stops and the link disconnects. The handler may get both a message and an
  /// error; it gets one of:
  /// - the backend's message and no error: logged out, and nothing of the user is left;
  /// - the backend's message and KX500 "Logged out, but the device still holds " followed by
  ///   what the wipe could not remove ("the settings", "the secure items", "the local store"):
  ///   logged out all the same, tracking stopped and the link disconnected;
  /// - no message and an error, and nothing changed: refused at once, on the caller's thread,
  ///   with KX500 "Network error" offline or KX402 "User not created" without a user; without
  ///   an SDK token, KX402 "Data not found" without a publishable key, or KX402 "Error
  ///   publishable_key or package_name is wrong" once the key was refused; or later, on the
  ///   HTTP client's thread, the backend's refusal (its code and message; KX500 "Server error"
  ///   for a reply that is not JSON, KX500 "Network error" when no reply came).
  static void logoutUser(MessageHandler handler);
  /// The push device token; kept, and sent while the backend has not accepted one. It travels
  /// as hexadecimal text in a request header field line of at most 8192 bytes with its CR LF,
  /// so at most 4088 bytes are taken; a longer token is refused, printed as KX402 "Device token
  /// is longer than 4088 bytes, the most its request header carries", and the token kept before
  /// stays.
  static void setDeviceToken(std::span<const std::uint8_t> deviceToken);

  /// The location authorisation status last reported to the library; 0 before any.
  static int locationPermissionStatus();

  // Features.

  /// Switches the user's geofence, trip, location and nearby ("moving geofence") events.
  static void toggleEvents(bool geofence, bool trip, bool location, bool movingGeofence,
                           UserHandler handler);
  /// Switches the user's event and location listeners.
  static void toggleListener(bool events, bool locations, UserHandler handler);
  /// The user's feature switches as the backend holds them.
  static void getEventsStatus(UserHandler handler);
  /// The same operation as getEventsStatus.
  static void getListenerStatus(UserHandler handler);
  /// The user info of a push notification the user opened; a campaign of the library ("type"
  /// "tarvolin" with a "cid") is reported to the backend.
  static void notificationOpenedHandler(const nlohmann::json& userInfo);

  // Trips. A trip is either kept by the backend (a server trip) or, created offline, kept on
  // the device with an id of its own; each operation that takes a trip id finds out which by the
  // id. Refusals reach the handler at once on the caller's thread. Device trips are answered
  // from the device: queries before the call returns, on the caller's thread; the five actions
  // once their fix arrived, on the library's main thread. Server trips are answered on the HTTP
  // client's thread. An action waits for one fresh position without a time limit: while none
  // comes, its handler is not called.

  using TripsHandler = ::tarvolin::TripsHandler;
  using CreateTripHandler = ::tarvolin::CreateTripHandler;
  using GetTripHandler = ::tarvolin::GetTripHandler;
  using TripSummaryHandler = ::tarvolin::TripSummaryHandler;
  using TripListenerHandler = ::tarvolin::TripListenerHandler;
  /// A text-keyed dictionary of trip data (origins, destinations and the like) for the backend.
  using TripCoordinate = nlohmann::json::object_t;

  /// Starts the trip at a fresh position; only a start carries a description. A server trip
  /// started while tracking is off starts active tracking for the trip (see forceEndTrip).
  static void startTrip(const std::string& tripId, const std::optional<std::string>& description,
                        MessageHandler handler);
  /// Ends the trip at a fresh position. Tracking a server trip started keeps running.
  static void stopTrip(const std::string& tripId, MessageHandler handler);
  /// Pauses the trip at a fresh position: time and distance stop counting.
  static void pauseTrip(const std::string& tripId, MessageHandler handler);
  /// Resumes a paused trip at a fresh position.
  static void resumeTrip(const std::string& tripId, MessageHandler handler);
  /// Ends the trip at a fresh position, also a device trip while offline tracking is off; stops
  /// the tracking a server trip's start began.
  static void forceEndTrip(const std::string& tripId, MessageHandler handler);
  /// The trips kept on the device (`offline`; also without network), whatever their state, or
  /// the server's active trips.
  static void activeTrips(bool offline, TripsHandler handler);
  /// Deletes a trip kept on the device with everything stored for it; server trips cannot be
  /// deleted.
  static void deleteTrip(const std::string& tripId, MessageHandler handler);
  /// Sends an ended device trip to the backend, which removes it from the device once the
  /// backend accepted it. Without network it is sent at the next network change ("Sync
  /// initiated."); a refused one is sent again then too.
  static void syncTrip(const std::string& tripId, MessageHandler handler);
  /// Creates a trip kept on the device (`offline`: with ids of the library's making; the
  /// coordinate is not used), or one the backend creates from the coordinate.
  static void createTrip(bool offline, const std::optional<TripCoordinate>& coordinate,
                         CreateTripHandler handler);
  /// The trip's details, events included.
  static void getTripDetails(const std::string& tripId, GetTripHandler handler);
  /// The trip's summary, route included.
  static void getTripSummary(const std::string& tripId, TripSummaryHandler handler);
  /// The progress of a trip started on this device: speed, distance, duration, start time.
  static void getTripStatus(const std::string& tripId, TripListenerHandler handler);

  // Settings.

  /// Switches the diagnostic log.
  static void setLoggerEnabled(bool logger);

  // ---- Tracking control and tracking settings ----
  // Refusals are printed; a refused call changes nothing.

  /// Starts tracking in the mode, once a user exists, location services are on, the network is
  /// up or offline tracking allowed, and the account permits tracking (a start asked before the
  /// account's settings arrived over the messaging link waits for them, then goes on or is
  /// refused; a stop meanwhile wins). Custom mode runs with `options`,
  /// which are kept for later restarts; without options, with the ones kept last. Tracking
  /// stays on across restarts of the host until stopTracking.
  static void startTracking(TarvolinTrackingMode mode,
                            std::shared_ptr<TarvolinTrackingCustomMethods> options = nullptr);
  /// Stops tracking: the flag at once, the tracker shortly after on the library's main thread;
  /// no tracker started before turns tracking on again, so the stop also holds when the host
  /// starts again. A start made right after it still runs.
  static void stopTracking();
  /// Tracking for the host alone: the positions go to didUpdateLocation and are not published;
  /// no checks are made.
  static void startSelfTracking(TarvolinTrackingMode mode,
                                std::shared_ptr<TarvolinTrackingCustomMethods> options);
  /// Stops tracking as stopTracking does.
  static void stopSelfTracking();
  /// Asks the user for location permission while the application is in use. A grant turns
  /// tracking on for a host that has never started or stopped tracking, and where tracking went
  /// off because access was refused (also in an earlier run); after a stop (the host's, the
  /// account's, the sending policy's or a logout's) tracking stays off until the host starts it.
  static void requestLocation();
  /// True when location services are on and the permission is granted.
  static bool isLocationEnabled();
  /// True while tracking is on.
  static bool isLocationTracking();
  /// One position at least as accurate as `accuracy` metres (10 at the least), on the library's
  /// main thread; it is not published. KX408 without location permission and KX402 before the
  /// library holds an SDK token, at once on the caller's thread. No position, no answer.
  static void getCurrentLocation(int accuracy, LocationHandler handler);
  /// Sends one position at least as accurate as `accuracy` metres as the user's present one.
  static void updateCurrentLocation(int accuracy);
  /// In which application states positions are sent.
  static void setTrackingInAppState(TarvolinTrackingState state);
  /// Whether positions are kept while the network is down; without it tracking stops offline.
  static void offlineLocationTracking(bool enabled);
  /// Switch the trackers' accuracy filter.
  static void enableAccuracyEngine();
  static void disableAccuracyEngine();
  /// Publishes every position, with the fields `options` selects for publish-and-save.
  static void publishSave(const std::optional<TarvolinPublish>& options);
  /// Publishes every position, with the fields `options` selects for publish-only.
  static void publishOnly(const std::optional<TarvolinPublish>& options);
  /// Stops publishing positions; the selected fields are kept.
  static void stopPublishing();

  // ---- Stream subscriptions ----
  // Outcomes and refusals are printed. A subscription is kept across restarts of the host.
  // Events and other users' positions arrive on the library's messaging thread.

  /// With the user's own id: events (didReceiveEvents) and the user's own positions
  /// (didUpdateLocation), as `kind` says. With another user's id: that user's positions
  /// (didReceiveUserLocation); `events` alone does nothing then.
  static void subscribe(TarvolinSubscribe kind, const std::string& userId);
  static void unsubscribe(TarvolinSubscribe kind, const std::string& userId);
  /// The running trip's status after each position (didReceiveTripStatus); one trip at a time.
  static void subscribeTripStatus(const std::string& tripId);
  /// Ends the trip-status subscription, whatever id is given.
  static void unsubscribeTripStatus(const std::string& tripId);
  // ---- end of stream subscriptions ----
};

}  // namespace tarvolin
