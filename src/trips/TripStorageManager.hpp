// The trip store: the running-trip progress of every started trip (server or offline) and the
// trips kept on the device while offline, with their events, in the library's object store.
//
// Threads: the store's work runs on the main queue. An operation called on another thread is
// carried out there while the caller waits; its handler is then called on the caller's thread,
// after all its store writes and hand-offs. Handlers are optional and called at most once.
//
// Failure contract: each operation that writes is one transaction on a context of its own, all
// of it or nothing. A failed fetch or save is printed to the console and leaves the file as it
// was; nothing of a failed operation is written by a later one. Every trip id is bound to its
// query, never written into it, so an id only ever matches itself.
//
// The records handed out by the lookups are snapshots of their row's values, for reading; their
// relationships are not read through them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/objectstore/ManagedObjectContext.hpp"
#include "platform/objectstore/PersistentStoreCoordinator.hpp"
#include "platform/runtime/Clock.hpp"
#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinCreateTrip.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinGetTrip.hpp"
#include "tarvolin/TarvolinHandlers.hpp"
#include "tarvolin/TarvolinTrip.hpp"
#include "tarvolin/TarvolinTripListener.hpp"
#include "tarvolin/TarvolinTripSummary.hpp"
#include "trips/MyTrip.hpp"
#include "trips/TripMoment.hpp"
#include "trips/TripsLocal.hpp"

namespace tarvolin {

class TripStorageManager {
 public:
  /// Stamped on every event of an offline trip.
  static constexpr char event_source[] = "tarvolin:trip";
  static constexpr char event_version[] = "1.0";
  /// The states of a progress record.
  static constexpr char kOngoing[] = "ongoing";
  static constexpr char kPaused[] = "paused";
  static constexpr char kEnd[] = "end";
  /// The message (with "KX500") of a trip operation whose write to the device's own store
  /// failed: no network or server was involved.
  static constexpr char ERROR_DEVICE_STORE[] = "Could not save to the device's store";

  /// The one instance, made on first use on a store stack of its own.
  static TripStorageManager& shared();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<TripStorageManager> instance);

  /// A store on a new object-store stack of its own ("TarvolinModel.sqlite" in Documents).
  TripStorageManager();
  /// A store on the given context's model and coordinator. Without a store behind it, every
  /// lookup finds nothing and every operation fails.
  explicit TripStorageManager(std::shared_ptr<platform::ManagedObjectContext> context);
  virtual ~TripStorageManager() = default;
  TripStorageManager(const TripStorageManager&) = delete;
  TripStorageManager& operator=(const TripStorageManager&) = delete;

  const std::shared_ptr<platform::ManagedObjectContext>& context() const { return context_; }

  // Running-trip progress.

  /// Creates the progress record of a trip that starts, at the position, with `startTime` as
  /// its start and first update, duration 0 and a first route point of activity "s". A record
  /// the trip already has is replaced, route included.
  virtual void saveTripData(const LocationPtr& location, double distance,
                            const std::string& startTime, int speed,
                            const std::optional<std::string>& locationId, const std::string& status,
                            const std::string& tripId);
  /// Advances every ongoing trip by an accepted position: distance and time since the last
  /// update, the new position and a route point with the activity code. Called first for every
  /// position; paused and ended trips are not touched.
  virtual void updateAllActiveTrips(const LocationPtr& location, const std::string& activity);
  /// Records a trip's new status ("paused", "ongoing", "end") at the given position. The
  /// distance and time since the last update are counted only when the trip was ongoing, so
  /// nothing between a pause or an end and what follows is ever counted. No record: nothing.
  virtual void updateStatusOfTrip(const std::string& tripId, const std::string& status,
                                  const LocationPtr& location);

  // Lookups by trip id: exactly one matching row counts; none, several or a failed fetch (printed)
  // give none, false or an empty list.

  /// Every progress record, in no particular order; a failed fetch prints "unable to fetch
  /// device data".
  virtual std::vector<MyTrip> fetchAllTripData();
  virtual std::optional<MyTrip> getTripData(const std::string& tripId);
  /// True when the trip has its one progress record, whatever its status.
  virtual bool checkIfTripStarted(const std::string& tripId);
  virtual std::optional<TripsLocal> getTripDataLocal(const std::string& tripId);
  /// True when the id is that of exactly one trip kept on the device.
  virtual bool checkIfLocalTrip(const std::string& tripId);

  // Trip status.

  /// The record's duration in seconds, with the time since its last update while it is ongoing.
  virtual double getDuration(const MyTrip& record);
  /// The trip's progress to `handler` before returning; KX402 "Trip not yet started" when the
  /// trip has no progress record.
  virtual void getTripListener(const std::string& tripId, TripListenerHandler handler = {});
  /// While the trip is ongoing and the host implements didReceiveTripStatus, hands it the
  /// trip's status on the caller's thread. Reports nothing to its caller.
  virtual void sendTripStatusIfOngoing(const std::string& tripId);

  // Offline trips.

  /// Stores a new offline trip with its "created" event, then hands its record to `handler`.
  /// A failed save hands KX500 ERROR_DEVICE_STORE and stores nothing.
  virtual void createTrip(const std::string& locationId, const std::string& tripId,
                          CreateTripHandler handler = {});
  /// Runs the actions whose flags the dictionary of AppUtilis::tripParameter sets, in the order
  /// "start", "trip_pause", "trip_resume", "end", each at `location` with `completion`. A
  /// dictionary without them (a delete or a sync) does nothing and calls nothing.
  virtual void trip(const nlohmann::json& params, MessageHandler completion = {},
                    LocationPtr location = nullptr);
  /// The four actions on the offline trip named by "trip_id". Each refuses a repeat with its
  /// code (start KX413, pause KX416, resume KX417 when the trip is not paused, end KX414); a
  /// trip that is not the one kept under that id, a missing position or a store failure gives
  /// the action's error. Otherwise the trip's changes, its event and its progress record are
  /// saved together; start and resume then hand the position to the router and the host.
  virtual void startTrip(const nlohmann::json& params, const LocationPtr& location,
                         MessageHandler completion = {});
  virtual void pauseTrip(const nlohmann::json& params, const LocationPtr& location,
                         MessageHandler completion = {});
  virtual void resumeTrip(const nlohmann::json& params, const LocationPtr& location,
                          MessageHandler completion = {});
  virtual void stopTrip(const nlohmann::json& params, const LocationPtr& location,
                        MessageHandler completion = {});
  /// Deletes everything stored for the trip (offline trip, events, progress record and route) in
  /// one transaction: "Trip deleted successfully", or KX402 "Error in deleted trip." with
  /// nothing deleted. An id without rows deletes nothing and succeeds.
  virtual void deleteTrip(const std::string& tripId, MessageHandler handler = {});
  /// Deletes the rows of the model's entity whose attribute `key` equals the id; false (printed)
  /// when the entity or attribute is not the model's or the store fails.
  virtual bool deleteEntity(const std::string& tripId, const std::string& entityName,
                            const std::string& key);
  /// True when the trip's progress record has ended.
  virtual bool getTripStatus(const std::string& tripId);
  /// The offline trip's `synced` flag; false without one.
  virtual bool getSyncStatus(const std::string& tripId);

  // Offline trip queries and synchronisation.

  /// Every offline trip, in no particular order; a failed fetch prints "unable to fetch device
  /// data" and gives none.
  virtual std::vector<TripsLocal> getActivetripsWithoutQuery();
  /// Every offline trip as an active-trips record, whatever its state, with its sync status;
  /// empty when there is none.
  virtual std::vector<TarvolinTrip> convertActiveTrip();
  /// The offline trip's details (with the distance and running duration of its progress, 0
  /// before it started) to `handler` before returning; KX402 "Trip not yet started" when no
  /// offline trip has the id.
  virtual void getTrip(const std::string& tripId, GetTripHandler handler = {});
  /// The offline trip's summary, as getTrip.
  virtual void getTripSummary(const std::string& tripId, TripSummaryHandler handler = {});
  /// Marks the offline trip as queued for synchronisation (`synced`) with the SyncStatus text.
  /// True when it was marked and saved; false, printed, when the save failed; false with nothing
  /// changed when no single offline trip has the id.
  virtual bool updateLocalTrip(const std::string& tripId, const std::string& syncStatus);
  /// Sends the ended offline trip to the backend in one request, after marking it
  /// "sync_in_progress". Only the reply message "Success." deletes everything stored for the
  /// trip (in the store's work on the main queue, awaited) and hands "Success."; any other
  /// outcome keeps the trip queued and hands empty text with the reply's error (none for
  /// another message of a successful reply). Refused with empty text and KX402, nothing sent
  /// or changed: "Trip id already in sync queue" while a sync of the trip is in flight, "Trip id
  /// does not exist" without its offline trip, "Trip not started or ended" without its progress
  /// record. The handler runs on the HTTP session's thread, or on the caller's for a refusal.
  /// The store must outlive the request.
  virtual void syncTrip(const std::string& tripId, MessageHandler handler = {});

  /// The running duration of a record at the clock's now.
  static double runningDuration(const MyTrip& record);

 private:
  struct Action;

  /// Runs the work on the main queue, waiting for it, with a context of its own on the store's
  /// file. What the work leaves unsaved is dropped with the context.
  void perform(const std::function<void(platform::ManagedObjectContext& context)>& work) const;
  /// Every row of View's entity, read in its own work; a failed fetch prints "unable to fetch
  /// device data" and gives none.
  template <class View>
  std::vector<View> every() const;
  /// The one row of View's entity whose attribute `key` holds the id, read in its own work.
  template <class View>
  std::optional<View> single(std::string_view key, const std::string& tripId) const;
  void runAction(const Action& action, const nlohmann::json& params, const LocationPtr& location,
                 const MessageHandler& completion);

  std::optional<platform::StoreError> writeProgress(platform::ManagedObjectContext& context,
                                                    const Location& location, double distance,
                                                    const std::string& startTime, int speed,
                                                    const std::optional<std::string>& locationId,
                                                    const std::string& status,
                                                    const std::string& tripId);
  void addRoute(platform::ManagedObjectContext& context, const std::string& activity,
                double latitude, double longitude, double altitude, const std::string& recordedAt,
                const std::string& tripId, MyTrip& record);
  std::optional<platform::StoreError> recordStatus(platform::ManagedObjectContext& context,
                                                   const std::string& tripId,
                                                   const std::string& status,
                                                   const Location& location, const TripMoment& now);
  void createEvent(platform::ManagedObjectContext& context, const std::string& tripId,
                   const std::string& type, TripsLocal& triplocal, const std::string& eventTime);
  /// Hands the offline trip's record, made by `convert` from its row and progress record in the
  /// store's work, or KX402 "Trip not yet started" without an offline trip of that id.
  template <class Record>
  void describeLocal(
      const std::string& tripId, Record (*convert)(const TripsLocal&, const std::optional<MyTrip>&),
      const std::function<void(std::optional<Record>, std::optional<TarvolinError>)>& handler);

  /// The trips whose synchronisation request is in flight. Shared with the requests' completions.
  struct Syncing {
    std::mutex mutex;
    std::set<std::string> tripIds;
    bool claim(const std::string& tripId);
    void release(const std::string& tripId);
  };

  const std::shared_ptr<platform::ManagedObjectContext> context_;
  const std::shared_ptr<Syncing> syncing_ = std::make_shared<Syncing>();
  /// The progress records' write generation at which none was ongoing (none known: never
  /// matches, as a generation only grows).
  std::atomic<std::uint64_t> noneOngoingAt_{std::numeric_limits<std::uint64_t>::max()};
};

}  // namespace tarvolin
