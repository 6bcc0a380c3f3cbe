// The development backend's state in one SQLite file: its own generated secrets, SDK tokens (kept
// as digests), users with their feature switches, trips with their events, and the location
// records and counts it received. Every value is bound, never pasted into SQL.
//
// Records go in and out as the JSON objects the REST replies carry. Safe from any thread: one
// connection, one operation at a time; each operation that writes several rows is one
// transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace tarvolin::devserver {

/// The text at `key` of a JSON object; absent when missing or not a string.
std::optional<std::string> textOf(const nlohmann::json& object, const char* key);

/// The account every user of this backend belongs to, and the switches a new user starts with.
struct Account {
  std::string accountId;
  std::string projectId;
  std::string appId;
  /// "geofence_events", "location_events", "trips_events", "nearby_events", "event_listener",
  /// "location_listener".
  std::map<std::string, bool> features;
};

/// The six feature switches of a user, in the order the user shadow lists them.
extern const char* const kFeatureKeys[6];

/// What a trip action did.
enum class TripActionResult { Done, UnknownTrip, WrongState, NoAction };

class DevStore {
 public:
  explicit DevStore(Account account);
  ~DevStore();
  DevStore(const DevStore&) = delete;
  DevStore& operator=(const DevStore&) = delete;

  /// Opens the file, creating it (mode 0600) and its tables; false with the reason when it
  /// cannot.
  bool open(const std::filesystem::path& file, std::string& error);

  /// The stored value of the setting; made by `make` and stored the first time.
  std::string setting(const std::string& name, const std::function<std::string()>& make);

  /// Keeps the digest of an issued SDK token with the key it was issued for.
  bool addToken(const std::string& digest, const std::string& publishKey);
  bool knowsToken(const std::string& digest);

  /// A new user from the create-user body (device values and description); its data object.
  std::optional<nlohmann::json> createUser(const nlohmann::json& body);
  /// The user's data object.
  std::optional<nlohmann::json> user(const std::string& userId);
  /// Sets what the body holds of the description, device values and feature switches (each only
  /// when of the right kind); the updated data object, absent for an unknown user.
  std::optional<nlohmann::json> updateUser(const std::string& userId, const nlohmann::json& body);
  /// Gives the newest user of the device the push token; false when the device has no user.
  bool setDeviceToken(const std::string& deviceUuid, const std::string& deviceToken);
  /// The user shadow document: the user's switches and "is_deleted" false.
  std::optional<nlohmann::json> userShadow(const std::string& userId);

  /// A trip of the user, created with the "origins" and "destinations" lists of the body.
  std::optional<nlohmann::json> createTrip(const std::string& userId, const nlohmann::json& body);
  /// The user's trips that are neither ended nor deleted, oldest first.
  std::vector<nlohmann::json> activeTrips(const std::string& userId);
  /// The trip with its events.
  std::optional<nlohmann::json> tripDetails(const std::string& tripId);
  std::optional<nlohmann::json> tripSummary(const std::string& tripId);
  /// Applies the one action flag of a trip-action body ("start", "trip_pause", "trip_resume",
  /// "end", "trip_delete", "trip_sync") to the user's trip.
  TripActionResult tripAction(const nlohmann::json& body);
  /// Records an ended offline trip with its events, replacing an earlier sync of it; false when
  /// the body lacks "trip_id" or names an unknown user or another user's trip.
  bool syncTrip(const nlohmann::json& body);

  /// Keeps uploaded location records; false when one is not an object.
  bool addLocationRecords(const nlohmann::json& records);
  /// Keeps a location-count report; false without "started_at", "ended_at" and a whole "count".
  bool addLocationCount(const nlohmann::json& body);

  /// What was received, for whoever checks the backend: each location record and each count
  /// report, oldest first.
  std::vector<nlohmann::json> locationRecords();
  std::vector<nlohmann::json> locationCounts();

 private:
  struct Trip;
  std::optional<Trip> loadTrip(const std::string& tripId);            // mutex_ held
  bool writeTrip(const Trip& trip);                                   // mutex_ held
  nlohmann::json tripEvents(const Trip& trip);                        // mutex_ held
  void addEvent(const Trip& trip, const std::string& type);           // mutex_ held
  std::optional<nlohmann::json> loadUser(const std::string& userId);  // mutex_ held
  bool execute(const char* sql);                                      // mutex_ held

  const Account account_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

/// `bytes` random bytes as lower-case hex (a user id, a trip id, a token).
std::string randomHex(std::size_t bytes);

}  // namespace tarvolin::devserver
