// The coordinator behind Tarvolin: start-up, users and features, tracking control,
// subscriptions, trips, lifecycle and network changes.
//
// It keeps no state of its own beyond the reachability monitor, the observers it registered and,
// from an initialisation that found no token until a token is stored, the start values it owes;
// every decision rests on the settings store and the other services. Refusals go to the
// operation's handler (never re-dispatched: it runs on the thread where the refusal happens) or,
// for an operation without one, to the console. Operations call each other through this
// instance's overridable operations, so a replaced coordinator sees every step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/Trip.hpp"
#include "platform/device/Reachability.hpp"
#include "platform/runtime/NotificationCenter.hpp"
#include "rest/OrvaneClient.hpp"
#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinHandlers.hpp"
#include "tarvolin/TarvolinPublish.hpp"
#include "tarvolin/TarvolinSubscribe.hpp"
#include "tarvolin/TarvolinTrackingMode.hpp"
#include "tarvolin/TarvolinTrackingState.hpp"
#include "tarvolin/TarvolinTripListener.hpp"

namespace tarvolin {

class TarvolinTrackingCustomMethods;

class OrvaneManager {
 public:
  /// The host's custom tracking options; empty for none.
  using CustomOptions = std::shared_ptr<TarvolinTrackingCustomMethods>;

  /// The one coordinator, made on first use.
  static OrvaneManager& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneManager> instance);

  OrvaneManager() = default;
  virtual ~OrvaneManager() = default;
  OrvaneManager(const OrvaneManager&) = delete;
  OrvaneManager& operator=(const OrvaneManager&) = delete;

  // Start-up, network changes and lifecycle.

  /// Brings the library up, on the caller's thread, in this order: the reachability monitor and
  /// the lifecycle observers (replacing those of an earlier call) and battery monitoring; an
  /// empty key prints "Data not found" and ends the call; the base URL and cloud settings, only
  /// when the base URL, identity path, region (non-zero), endpoint and passphrase are all
  /// given; the key. Without an SDK token: offline, onError with KX500 "Network error" and the
  /// same line printed; online, the token exchange, whose success (on the HTTP thread) prints
  /// "Tarvolin initialized Success". The start values are written with the first token stored
  /// after this call, by this exchange or any other (storeSdkToken). With a token and a stored
  /// user: the MQTT link connects. The first call that stores a key (the process's launch: there
  /// is one coordinator) also restarts the tracking an earlier process left on, as a launch does
  /// (TrackingState::restartAtLaunch), right after the key is stored.
  virtual void intialize(const std::string& publishKey,
                         const std::optional<std::string>& userBaseUrl = std::nullopt,
                         const std::optional<std::string>& identityPath = std::nullopt,
                         const std::optional<std::string>& iotEndpoint = std::nullopt,
                         const std::optional<std::string>& passphrase = std::nullopt,
                         std::int64_t region = 0);
  /// The start values: own positions not subscribed, offline tracking on, publisher off; each
  /// only where nothing is stored yet, so a choice the host made stays.
  virtual void initializeUserDefaults();
  /// Stores an SDK token an exchange obtained (every exchange stores through here, on the HTTP
  /// thread). The first token after an initialisation that found none is preceded by the start
  /// values, under the same lock: a host that sees the token sees them too, and once it has
  /// acted on the token no exchange that completes later writes them again.
  void storeSdkToken(const std::string& token);
  /// Records the cloud settings; the passphrase goes to the secure store only.
  virtual void mqtt(const std::string& identityPath, std::int64_t region,
                    const std::string& passphrase, const std::string& iotEndpoint);
  /// Switches the diagnostic log on or off.
  virtual void setLoggerEnabled(bool logger);
  /// Replaces the reachability monitor with a new one whose change notifications reach
  /// reachabilityChanged, and starts it ("could not start reachability notifier" printed when
  /// it does not start). No monitor can be made: none is kept.
  virtual void registerForNetworkChange();
  /// A change notification of the monitor in use, on the main queue: logs the connection, and
  /// with location permission, an SDK token and a user: on Wi-Fi or cellular re-sends ended
  /// offline trips, uploads the location count and tells the link, which connects unless it is
  /// connected, and replays the positions queued meanwhile when it is; then, whatever the
  /// connection, applies the offline-setting rule. Notifications of any other sender are
  /// ignored.
  virtual void reachabilityChanged(const platform::Notification& note);
  /// With location permission: stops tracking when offline tracking is off and there is no
  /// network (stopTrackingOffline); otherwise brings back the tracking such a stop ended, once
  /// the account shadow allows tracking, with the tracking flag as it stood. Tracking the host
  /// stopped, or never started, stays off.
  virtual void updateTrackingAsPerOfflineSettings();
  /// Re-sends every offline trip that is ended and already flagged for synchronisation; the
  /// results are ignored.
  virtual void checkSync();
  /// Replaces the background, foreground and terminate observers of an earlier call.
  virtual void registerForInternalAppNotifications();
  /// The location authorisation status the permission requester stored; 0 before it stored one.
  virtual int locationPermissionStatus();

  // Users and features. The six operations with a handler follow the token-refresh rule: no
  // network refuses with KX500 "Network error"; then the operation's own check; with an SDK
  // token the REST call (which reports to the handler); else with a publishable key one token
  // exchange and one re-run of the whole operation (a failed exchange, or a re-run that still
  // finds no token, refuses with KX402 "Error publishable_key or package_name is wrong"); else
  // KX402 "Data not found".

  virtual void createUser(const std::string& description, UserHandler handler = {});
  /// Own check: an empty id refuses with KX402 "Data not found".
  virtual void getUser(const std::string& userId, UserHandler handler = {});
  /// Console only: "KX500      Network error" offline; nothing for an empty description;
  /// "KX402User not created" without a user.
  virtual void setDescription(const std::string& description);
  /// Own check: no stored user refuses with KX402 "User not created".
  virtual void logoutUser(MessageHandler handler = {});
  /// Stores the token as lower-case hex text and sends it while the server has not accepted
  /// one and a user exists. Empty bytes store and send nothing.
  virtual void setDeviceToken(std::span<const std::uint8_t> deviceToken);
  /// Switches the four event kinds; own check: no stored user ("User not created").
  virtual void toggleEvents(bool geofenceEvents, bool tripEvents, bool locationEvents,
                            bool nearbyEvents, UserHandler handler = {});
  /// Switches the two listeners; own check: no stored user ("User not created").
  virtual void toggleListener(bool eventsListener, bool locationListener, UserHandler handler = {});
  /// The user's switches as the server holds them; own check: no stored user.
  virtual void getEventsStatus(UserHandler handler = {});
  /// An opened push notification's user info. Prints "Network error", "User not created" or
  /// "Data not found" (no SDK token; no exchange is started), in that order; then reports the
  /// campaign only when the info is an object whose "type" is exactly "tarvolin" and whose
  /// "cid" is a non-empty text.
  virtual void notificationOpenedHandler(const nlohmann::json& userInfo);

  // ---- Trips (OrvaneManagerTrips.cpp) ----
  // Every operation that takes a trip id first asks the trip store whether the id is
  // that of a trip kept on the device (exactly one offline trip row) and routes the call there;
  // any other id is a server trip, sent to the backend or, for the five actions, to the server
  // trip driver. Refusals reach the handler on the caller's thread with no result; nothing is
  // printed.

  /// The dispatcher of the five actions, after the action's own checks. A server trip: KX500
  /// "Network error", KX402 "User not created", KX402 "Data not found" (empty id), KX500 with
  /// the location permission message, in this order; then the server trip driver. A trip on the
  /// device: one fresh fix (KX408 when the location service fails; no answer while none comes),
  /// stamped with a new location id and the time; a pause or an end hands it to the router and
  /// the host as stationary ("S") first; then the trip store carries out the action and answers
  /// `handler` on the main queue.
  virtual void trip(Trip kind, const std::string& tripId,
                    const std::optional<std::string>& tripDescription = std::nullopt,
                    MessageHandler handler = {});
  /// The device's trips (`offline`, every state, with their sync status; empty when there is
  /// none) or the backend's. Refused with KX500 "Network error" without network unless
  /// `offline`, then KX402 "User not created".
  virtual void activeTrips(bool offline, TripsHandler handler = {});
  /// A trip kept on the device (`offline`: needs only a user; two new ids, the location id
  /// first, then the trip id; the coordinate is not used), or one the backend creates from the
  /// coordinate with the user id added (needs network, then a user).
  virtual void createTrip(const std::optional<JsonDictionary>& coordinate, bool offline,
                          CreateTripHandler handler = {});
  /// A device trip's details straight from the store; for a server trip KX500 "Network error",
  /// KX402 "User not created" and KX402 "Data not found" (empty id) come first.
  virtual void getTrips(const std::string& tripId, GetTripHandler handler = {});
  /// A trip's summary, checked and routed as getTrips.
  virtual void tripSummary(const std::string& tripId, TripSummaryHandler handler = {});
  /// The progress of a trip started on this device (server or device trip alike), before
  /// returning; KX402 "Trip not yet started" without one.
  virtual void tripListener(const std::string& tripId, TripListenerHandler handler = {});
  /// Sends an ended device trip to the backend. All KX402, in order: "User not created",
  /// "Offline Tracking Disabled ", "Trip id does not exist" (not a device trip), "Trip not
  /// started or ended", "Trip id already in sync queue". Without network the trip is queued
  /// for the next network change ("Sync initiated."); with network it is sent at once.
  virtual void syncTrip(const std::string& tripId, MessageHandler handler = {});
  /// Deletes a device trip with everything stored for it; KX402 "Trip id does not exist" for
  /// any other id.
  virtual void deleteTrip(const std::string& tripId, MessageHandler handler = {});

  /// The five actions. Each refuses with KX402 "User not created", then KX402 "Data not found"
  /// (empty id); a server trip then goes to the dispatcher as it is, the backend judging its
  /// state. A device trip is checked against its state first: offline tracking must be on
  /// (KX402 "Offline Tracking Disabled "; a force end goes ahead without it); a start refuses
  /// an ended trip (KX414 "Trip already Ended.") and a started one (KX413 "Trip already
  /// Started."); the others refuse a trip not started (KX413 "Trip not started") or ended
  /// (KX414), a pause a paused trip (KX416 "Trip already Paused."), a resume one that is not
  /// paused (KX416 "Trip already Resumed."). Only a start carries a description.
  virtual void startTrip(const std::string& tripId,
                         const std::optional<std::string>& tripDescription,
                         MessageHandler handler = {});
  virtual void stopTrip(const std::string& tripId, MessageHandler handler = {});
  virtual void pauseTrip(const std::string& tripId, MessageHandler handler = {});
  virtual void resumeTrip(const std::string& tripId, MessageHandler handler = {});
  virtual void forceEndTrip(const std::string& tripId, MessageHandler handler = {});
  // ---- end of trips ----

  // ---- Tracking control and tracking settings (OrvaneManagerTracking.cpp) ----
  // Refusals are printed, and a refused call stores nothing and touches no tracker. Each runs on
  // its caller's thread (the host's, the messaging thread for the account shadow, the HTTP
  // thread for the logout reply, the main queue for the router and the lifecycle).

  /// Checks, in this order: a user (KX402 "User not created"); location services on, or
  /// permission granted (KX408 "Location services error or permissions not granted": an
  /// undecided authorisation passes, the tracker asks for it); the network, unless offline
  /// tracking is on (KX402 "Offline Tracking Disabled "); the account shadow's tracking switch
  /// (KX402 "Location Tracking not enabled"). A refusal is printed and reaches the host's
  /// onError. Before any account shadow has set the switch the start is kept in memory instead
  /// (a later start replaces it, the host's stop drops it) and carried out when a shadow sets it
  /// (accountShadowApplied). Accepted: prints "Tracking Started", sets the tracking flag, logs
  /// "Started Tracking with <mode>", saves the mode and starts its tracker. Custom mode first
  /// stores the options given and runs with them; without options it runs with the stored ones.
  virtual void startTracking(TarvolinTrackingMode methods, CustomOptions option = nullptr);
  /// Prints "Tracking stopped", clears the tracking flag (so a later account shadow does not
  /// bring tracking back) and the offline rule's restart, logs "Tracking Stopped" and queues
  /// the stop of the mode saved now on the main queue. The queued stop stands back when that
  /// tracker was started again meanwhile, so a stop followed at once by a start leaves
  /// tracking running.
  virtual void stopTracking();
  /// Asks for when-in-use permission; the answer is stored when the location service gives it.
  virtual void requestLocation();
  /// Location services on and permission always or when in use.
  virtual bool isLocationEnabled();
  /// The tracking flag.
  virtual bool isLocationTracking();
  /// One position for the host: KX408 "Location services error or permissions not granted"
  /// without permission, then KX402 "Tarvolin SDK not initialized" without an SDK token, both
  /// at once on the caller's thread. Otherwise the first position at least as accurate as
  /// `accuracy` metres (10 at the least) is counted and handed to `handler` on the main queue;
  /// it does not enter the router. No time limit: without such a position there is no answer.
  virtual void getCurrentLocation(std::int64_t accuracy, LocationHandler handler = {});
  /// Checks the network ("Network error"), permission ("Location services error or permissions
  /// not granted") and the user ("User not created"); then the first position at least as
  /// accurate as `accuracy` metres (10 at the least) goes to the router as stationary and
  /// manual.
  virtual void updateCurrentLocation(std::int64_t accuracy);
  /// Stores the application-state sending policy.
  virtual void setTrackingInAppState(TarvolinTrackingState state);
  /// Needs a user ("User not created"); stores the offline-tracking setting, which is applied
  /// at once.
  virtual void offlineLocationTracking(bool enabled);
  /// Logs "Location publisher : true" (or false) and stores the publisher flag.
  virtual void locationPublisher(bool enabled);
  /// Tracking whose positions go to the host only: own positions subscribed, publisher off, the
  /// link disconnected while connected (it comes back by its own rule), "Tracking Started",
  /// then the mode saved and started as startTracking does, with no checks and without the
  /// tracking flag.
  virtual void startSelfTracking(TarvolinTrackingMode mode, CustomOptions options);
  /// Logs "Stopped SelfTracking", then stopTracking.
  virtual void stopSelfTracking();
  /// Switch the trackers' accuracy filter; need a user ("User not created"), then an SDK token
  /// ("Data not found").
  virtual void enableAccuracyFilter();
  virtual void disableAccuracyFilter();
  /// Publish-and-save: every field flag cleared, the selection chosen, the publisher on, then
  /// the fields and meta-data of `options` (none for absent).
  virtual void publishSave(const std::optional<TarvolinPublish>& options);
  /// The same with the publish-only selection.
  virtual void publishOnly(const std::optional<TarvolinPublish>& options);
  /// Turns the publisher off; the selection and the fields stay.
  virtual void stopPublishing();

  // ---- Stream subscriptions (OrvaneManagerStreams.cpp) ----
  // Each makes its own checks in its own order and prints its refusals and outcomes; the state
  // is stored, so the link takes it up again at its next connection. Safe from any thread: the
  // account shadow calls the first four on the messaging thread. An id that cannot stand in a
  // topic is refused with "Id can not be used in a topic" and never subscribed.

  /// Network ("Network error"), the event listener ("Listener not enabled"), pub/sub ("Pub/Sub
  /// feature not enabled"); then the events topic is subscribed while the link is connected
  /// (else at its next connection), "Subscribed successfully" and the stream stored on.
  virtual void subscribeEvents();
  /// Network ("Network error"); then "Unsubscribed successfully", the events topic unsubscribed
  /// and the stream stored off.
  virtual void unsubscribeEvents();
  /// Pub/sub ("Pub/Sub feature not enabled"), the location listener ("Listener not enabled");
  /// then "Subscribed successfully" and the host's own positions stored on.
  virtual void subscribeLocation();
  /// "Unsubscribed successfully" and the host's own positions stored off.
  virtual void unsubscribeLocation();
  /// Network, then pub/sub; the user joins the followed list (once) and every followed user is
  /// subscribed again.
  virtual void subscribeUserLocation(const std::string& userId);
  /// Network, then pub/sub; the user leaves the list and its topic is unsubscribed (also when it
  /// was not followed); an empty list turns the stream off.
  virtual void unsubscribeUserLocation(const std::string& userId);
  /// Pushes the trip's status after each position: the trip needs a progress record ("Trip not
  /// yet started") and no trip may be subscribed already ("Multiple trips can not be
  /// subscribed").
  virtual void subscribeTripStatus(const std::string& tripId);
  /// Clears the trip-status subscription, whatever id is given.
  virtual void unsubscribeTripStatus(const std::string& tripId);
  /// An empty id prints "Data not found". The own id (the stored user's) reaches the events
  /// and own-positions streams, another id that user's positions; events of another user are
  /// nothing to subscribe to. Kinds outside location and events count as both. A refusal of
  /// any of them also reaches the host's onError (KX500 for the network, KX402 otherwise); a
  /// stream refused only because no account shadow has set pub/sub yet is kept in memory and
  /// subscribed when one does (accountShadowApplied).
  virtual void subscribe(TarvolinSubscribe kind, const std::string& userId);
  /// The same for unsubscribing; a subscription kept for the account shadow is dropped.
  virtual void unsubscribe(TarvolinSubscribe kind, const std::string& userId);
  // ---- end of stream subscriptions ----

  /// Sends the parked GPS status, then uploads the queued REST location records; the rows of
  /// an accepted batch are removed, the others stay queued.
  virtual void sendLocalDataToServer();

  // ---- Requests that wait for the account shadow, and tracking stopped while offline ----

  /// The account shadow's switches were applied (on the messaging thread): the start and the
  /// subscriptions kept for them are carried out now, as the stored user's, through this
  /// instance's operations; what the switches refuse reaches onError. Kept requests of another
  /// user are dropped. The host's last word holds: a kept start the host withdraws while it is
  /// carried out (its stop, a start of its own) stands back, and a kept subscription the host
  /// unsubscribes meanwhile is unsubscribed again once carried out.
  void accountShadowApplied();
  /// Drops a start kept for the account shadow, also one being carried out now: the host
  /// stopped tracking (or started it itself). Once a kept start began to take effect this waits
  /// until it has, so what the host does next comes after it.
  void forgetKeptStart();
  /// Tracking stops for want of a network while offline tracking is off: stopTracking, and when
  /// tracking ran (the flag on, a tracker running, or an earlier such stop still standing) the
  /// offline rule is left to bring it back with the flag as it stood.
  void stopTrackingOffline();

 private:
  // Requests the host made before the account shadow set the switch they need, with the user
  // they were made for. Memory only.
  struct KeptRequests {
    std::string userId;
    std::optional<std::pair<TarvolinTrackingMode, CustomOptions>> start;
    bool events = false;
    bool ownLocation = false;
    std::vector<std::string> users;
  };
  /// Adds to the kept requests with `keep` while the account shadow has not stored `shadowKey`;
  /// false, and nothing kept, once it has.
  bool keepForShadow(const char* shadowKey, const std::function<void(KeptRequests&)>& keep);
  /// Drops the kept subscriptions an unsubscribe of the host reaches, and marks those being
  /// carried out now for unsubscribing again.
  void forgetKeptSubscriptions(TarvolinSubscribe kind, const std::string& userId);
  /// The kept subscriptions of `due` that the host unsubscribed while they were carried out;
  /// they are no longer marked as carried out.
  KeptRequests withdrawnWhileCarried(const KeptRequests& due);

  void applicationDidEnterBackground();
  void applicationWillForeground();
  void applicationWillTerminate();

  /// An initialisation found no SDK token and starts its exchange: the first token stored from
  /// now on comes with the start values.
  void oweStartValues();
  /// One such exchange completed; once all of them completed, a token no longer owes them.
  void startExchangeEnded();

  // One registration at a time; guards the observer ids. Never taken by a handler.
  std::mutex registrationMutex_;
  platform::ObserverId reachabilityObserver_ = 0;
  std::vector<platform::ObserverId> lifecycleObservers_;
  // Guards the monitor in use, which the change handler reads on the main queue.
  std::mutex monitorMutex_;
  std::shared_ptr<platform::ReachabilityMonitor> reachability_;
  // Guards kept_, carried_ and carriedStart_; held over nothing else but a start's effects
  // (settings, the log, the tracker's start), which wait for no other thread.
  std::mutex keptMutex_;
  KeptRequests kept_;
  // The subscriptions taken from kept_ and being carried out; the host's unsubscribe takes them
  // out again.
  KeptRequests carried_;
  // The ticket of the kept start being carried out; 0 once the host has spoken since.
  std::uint64_t carriedStart_ = 0;
  std::uint64_t startTickets_ = 0;
  // The ticket of the kept start this thread carries out, for the length of that start's call.
  static thread_local std::uint64_t carryingStart_;
  // Set by the first initialisation that stored a key: the process's launch.
  std::atomic<bool> launched_{false};
  // Guards the two below and orders each token store with its start values. Held over settings
  // and secure-store writes only.
  std::mutex startValuesMutex_;
  // The initialisations' exchanges in flight.
  int startExchanges_ = 0;
  // True from an initialisation that found no token until a token is stored.
  bool startValuesOwed_ = false;
};

}  // namespace tarvolin
