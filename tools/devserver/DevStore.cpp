/*
 * Keeps the development backend's state in one SQLite file: generated settings, issued token
 * digests, users, trips with their events, and the location records and counts the library
 * reports. Each public method holds mutex_ for its whole run and works through the Statement and
 * Transaction helpers, while the private loaders loadUser and loadTrip take no lock and rely on a
 * caller that holds it. Rows are turned into JSON objects for the REST side, with user features
 * and trip origins and destinations stored as JSON text. Every method uses the handle open() sets,
 * so open() comes first.
 */
#include "devserver/DevStore.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/runtime/Clock.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/JsonText.hpp"

namespace tarvolin::devserver {

// The six feature switches a user carries; they are the keys of the stored features JSON, of the
// user object and of the shadow's desired state, and the only names --user-feature accepts.
const char* const kFeatureKeys[6] = {"event_listener",    "geofence_events", "location_events",
                                     "location_listener", "nearby_events",   "trips_events"};

namespace {

using nlohmann::json;

constexpr int kSchemaVersion = 1;

// Every statement is IF NOT EXISTS, so running the whole script on each open leaves an existing
// file's tables and rows alone.
const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(digest TEXT PRIMARY KEY, publish_key TEXT NOT NULL,
  issued_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users(user_id TEXT PRIMARY KEY, device_uuid TEXT NOT NULL,
  description TEXT, brand TEXT NOT NULL, model TEXT NOT NULL, os_version TEXT NOT NULL,
  sdk_version TEXT NOT NULL, device_token TEXT NOT NULL, features TEXT NOT NULL,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS users_by_device ON users(device_uuid);
CREATE TABLE IF NOT EXISTS trips(trip_id TEXT PRIMARY KEY, user_id TEXT NOT NULL,
  is_started INTEGER NOT NULL, is_paused INTEGER NOT NULL, is_ended INTEGER NOT NULL,
  is_deleted INTEGER NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
  trip_started_at TEXT NOT NULL, trip_ended_at TEXT NOT NULL, location_id TEXT NOT NULL,
  started_ms INTEGER NOT NULL, paused_ms INTEGER NOT NULL, paused_total_ms INTEGER NOT NULL,
  ended_ms INTEGER NOT NULL, synced_duration REAL, distance_covered REAL NOT NULL,
  origins TEXT NOT NULL, destinations TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS trips_by_user ON trips(user_id);
CREATE TABLE IF NOT EXISTS trip_events(event_id TEXT PRIMARY KEY, trip_id TEXT NOT NULL,
  event_type TEXT NOT NULL, location_id TEXT, created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_trip ON trip_events(trip_id);
CREATE TABLE IF NOT EXISTS location_records(id INTEGER PRIMARY KEY, record TEXT NOT NULL,
  received_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS location_counts(id INTEGER PRIMARY KEY, report TEXT NOT NULL,
  received_at TEXT NOT NULL);
)";

std::string now() {
  return platform::iso8601(std::chrono::system_clock::now());
}

// Milliseconds since the epoch from the wall clock, the unit of the trip timing fields that
// duration() subtracts.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only a JSON boolean counts: a missing key, or a value such as "true" or 1, gives nullopt, which
// flagSet turns into false.
std::optional<bool> flagOf(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

bool flagSet(const json& object, const char* key) {
  return flagOf(object, key).value_or(false);
}

// The list under the key when it holds only objects, else an empty list.
json objectList(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return json::array();
  for (const auto& item : *found) {
    if (!item.is_object()) return json::array();
  }
  return *found;
}

std::string dump(const json& value) {
  // Invalid UTF-8 is replaced instead of making dump throw, so a bad byte in a request body does
  // not abort a write.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parsed(const std::string& text) {
  // Text that does not parse gives a null JSON value, on which flagOf and textOf then find
  // nothing.
  return platform::parseJson(text).value_or(json());
}

// One prepared statement; values are bound in order.
class Statement {
 public:
  // A failed prepare leaves statement_ null; every bind is then skipped and step and run return
  // false, so a bad statement shows up only as a failed run.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Each bind fills the next placeholder, starting at 1, so the calls must follow the order of the
  // ? marks; SQLITE_TRANSIENT makes SQLite copy the text, so temporaries can be bound.
  Statement& bind(const std::string& text) {
    if (statement_) {
      sqlite3_bind_text(statement_, ++bound_, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    }
    return *this;
  }
  // An empty optional binds SQL NULL, which is how description, location_id and synced_duration
  // stay NULL.
  Statement& bind(const std::optional<std::string>& text) {
    if (text) return bind(*text);
    if (statement_) sqlite3_bind_null(statement_, ++bound_);
    return *this;
  }
  Statement& bind(const char* text) { return bind(std::string(text)); }
  Statement& bind(std::int64_t number) {
    if (statement_) sqlite3_bind_int64(statement_, ++bound_, number);
    return *this;
  }
  // Booleans are stored as 0 or 1, and loadTrip reads any non-zero value back as true.
  Statement& bind(bool flag) { return bind(static_cast<std::int64_t>(flag ? 1 : 0)); }
  Statement& bind(double number) {
    if (statement_) sqlite3_bind_double(statement_, ++bound_, number);
    return *this;
  }
  Statement& bind(std::optional<double> number) {
    if (number) return bind(*number);
    if (statement_) sqlite3_bind_null(statement_, ++bound_);
    return *this;
  }

  /// True while a row is there.
  bool step() { return statement_ && sqlite3_step(statement_) == SQLITE_ROW; }
  /// Runs a statement that returns no rows; true when it completed.
  bool run() { return statement_ && sqlite3_step(statement_) == SQLITE_DONE; }

  // A NULL column reads as empty text; optionalText and isNull tell the two apart.
  std::string text(int column) {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
  }
  std::optional<std::string> optionalText(int column) {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
  }
  std::int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }
  double real(int column) { return sqlite3_column_double(statement_, column); }
  bool isNull(int column) { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* statement_ = nullptr;
  int bound_ = 0;
};

// BEGIN IMMEDIATE on creation; rolled back unless committed.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the database's write lock at once rather than at the first write;
  // busy_timeout decides how long it waits for it.
  explicit Transaction(sqlite3* db) : db_(db) {
    began_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // An early return from the caller rolls back what it wrote, which keeps a trip and its events
  // together.
  ~Transaction() {
    if (began_ && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // False when BEGIN failed or COMMIT did, so callers report failure and the destructor still
  // rolls back a transaction that began.
  bool commit() {
    committed_ = began_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return committed_;
  }

 private:
  sqlite3* db_;
  bool began_ = false;
  bool committed_ = false;
};

}  // namespace

// A key whose value is not a string counts as missing; a numeric "brand" gives nullopt.
std::optional<std::string> textOf(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Two hex digits per byte, high nibble first, so randomHex(12) gives 24 characters; empty text
// when RAND_bytes fails.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) return {};
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : buffer) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

// The in-memory form of a trips row: the *Ms fields are epoch milliseconds that drive duration(),
// while the *At strings are what clients are shown.
struct DevStore::Trip {
  std::string tripId, userId;
  bool started = false, paused = false, ended = false, deleted = false;
  std::string createdAt, updatedAt, startedAt, endedAt, locationId;
  std::int64_t startedMs = 0, pausedMs = 0, pausedTotalMs = 0, endedMs = 0;
  std::optional<double> syncedDuration;
  double distance = 0;
  json origins, destinations;

  // Seconds the trip has run, pauses left out; a synced trip says its own.
  double duration() const {
    if (syncedDuration) return *syncedDuration;
    if (!started) return 0;
    // Started at 1000 ms, paused 2000 ms in all and ended at 10000 ms gives (10000 - 1000 - 2000)
    // / 1000 = 7 seconds; a paused trip stops at pausedMs, and a running one measures up to now.
    const std::int64_t end = ended ? endedMs : (paused ? pausedMs : nowMs());
    return std::max<std::int64_t>(0, end - startedMs - pausedTotalMs) / 1000.0;
  }
  // Not started gives empty text even for a trip that was ended, since started is checked first;
  // ended wins over paused.
  std::string status() const {
    if (!started) return "";
    if (ended) return "end";
    return paused ? "paused" : "ongoing";
  }
};

DevStore::DevStore(Account account) : account_(std::move(account)) {}

DevStore::~DevStore() {
  sqlite3_close_v2(db_);
}

bool DevStore::execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool DevStore::open(const std::filesystem::path& file, std::string& error) {
  std::lock_guard lock(mutex_);
  // Made 0600 before SQLite opens it: it holds the salt and the signature.
  platform::prepareDatabaseFile(file);
  // No SQLITE_OPEN_CREATE flag, so opening fails unless the file exists by this point.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    error = "cannot open " + file.string() + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
    return false;
  }
  // Waits up to five seconds on a lock held by another connection before a statement reports busy.
  sqlite3_busy_timeout(db_, 5000);
  std::int64_t found = -1;
  {
    Statement version(db_, "PRAGMA user_version");
    if (version.step()) found = version.integer(0);
  }
  if (found != 0 && found != kSchemaVersion) {
    error = file.string() + " holds another schema (version " + std::to_string(found) + ")";
    return false;
  }
  // WAL mode, then the tables, then the version stamp; a fresh file goes from version 0 to 1 here.
  if (!execute("PRAGMA journal_mode=WAL") || !execute(kSchema) ||
      !execute(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str())) {
    error = "cannot set up " + file.string() + ": " + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Returns the stored value for name, or calls make once, stores its result and returns it, so
// later runs on the same file get the same value, as the generated signature and salt need.
std::string DevStore::setting(const std::string& name, const std::function<std::string()>& make) {
  std::lock_guard lock(mutex_);
  Statement read(db_, "SELECT value FROM settings WHERE name = ?");
  if (read.bind(name).step()) return read.text(0);
  const std::string value = make();
  Statement write(db_, "INSERT INTO settings(name, value) VALUES(?, ?)");
  write.bind(name).bind(value).run();
  return value;
}

// The digest is the primary key, so adding the same digest twice fails the insert and returns
// false.
bool DevStore::addToken(const std::string& digest, const std::string& publishKey) {
  std::lock_guard lock(mutex_);
  return Statement(db_, "INSERT INTO tokens(digest, publish_key, issued_at) VALUES(?, ?, ?)")
      .bind(digest)
      .bind(publishKey)
      .bind(now())
      .run();
}

// True when a row exists for the digest; the publish key it was issued with is not compared.
bool DevStore::knowsToken(const std::string& digest) {
  std::lock_guard lock(mutex_);
  return Statement(db_, "SELECT 1 FROM tokens WHERE digest = ?").bind(digest).step();
}

// Takes no lock, so callers hold mutex_; the column numbers below follow the SELECT list, from
// device_uuid at 0.
std::optional<json> DevStore::loadUser(const std::string& userId) {
  Statement read(db_,
                 "SELECT device_uuid, description, brand, model, os_version, sdk_version, "
                 "device_token, features, created_at, updated_at FROM users WHERE user_id = ?");
  if (!read.bind(userId).step()) return std::nullopt;
  json user = {{"user_id", userId},
               {"app_id", account_.appId},
               {"account_id", account_.accountId},
               {"project_id", account_.projectId},
               {"device_uuid", read.text(0)},
               {"brand", read.text(2)},
               {"model", read.text(3)},
               {"os_version", read.text(4)},
               {"sdk_version", read.text(5)},
               {"created_at", read.text(8)},
               {"updated_at", read.text(9)}};
  // A NULL description and an empty device token are left out of the object rather than sent as
  // null or empty.
  if (auto description = read.optionalText(1)) user["description"] = *description;
  if (const std::string token = read.text(6); !token.empty()) user["device_token"] = token;
  // Each switch is read from the stored JSON, and one that is missing or not a boolean reads as
  // off.
  const json features = parsed(read.text(7));
  for (const char* key : kFeatureKeys) user[key] = flagSet(features, key);
  return user;
}

// Every switch starts on unless the account's features say otherwise: an account with
// nearby_events false gives a user with nearby_events off and the other five on. The id and stamp
// are made before the lock is taken.
std::optional<json> DevStore::createUser(const json& body) {
  json features = json::object();
  for (const char* key : kFeatureKeys) {
    const auto found = account_.features.find(key);
    features[key] = found == account_.features.end() || found->second;
  }
  const std::string userId = randomHex(12);
  const std::string stamp = now();
  std::lock_guard lock(mutex_);
  const bool stored =
      Statement(db_,
                "INSERT INTO users(user_id, device_uuid, description, brand, model, os_version, "
                "sdk_version, device_token, features, created_at, updated_at) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .bind(userId)
          .bind(textOf(body, "device_uuid").value_or(""))
          .bind(textOf(body, "description"))
          .bind(textOf(body, "brand").value_or(""))
          .bind(textOf(body, "model").value_or(""))
          .bind(textOf(body, "os_version").value_or(""))
          .bind(textOf(body, "sdk_version").value_or(""))
          .bind(textOf(body, "device_token").value_or(""))
          .bind(dump(features))
          .bind(stamp)
          .bind(stamp)
          .run();
  // An empty id means no random bytes could be had; otherwise the user is read back so the reply
  // matches what was stored.
  return stored && !userId.empty() ? loadUser(userId) : std::nullopt;
}

std::optional<json> DevStore::user(const std::string& userId) {
  std::lock_guard lock(mutex_);
  return loadUser(userId);
}

// Only string fields and boolean switches present in the body change, merged onto the loaded user;
// device_uuid and device_token are not touched, and the merged copy is written back whole.
std::optional<json> DevStore::updateUser(const std::string& userId, const json& body) {
  std::lock_guard lock(mutex_);
  auto user = loadUser(userId);
  if (!user) return std::nullopt;
  for (const char* key : {"description", "brand", "model", "os_version", "sdk_version"}) {
    if (auto text = textOf(body, key)) (*user)[key] = *text;
  }
  json features = json::object();
  for (const char* key : kFeatureKeys) {
    if (auto flag = flagOf(body, key)) (*user)[key] = *flag;
    features[key] = (*user)[key];
  }
  (*user)["updated_at"] = now();
  const bool stored =
      Statement(db_,
                "UPDATE users SET description = ?, brand = ?, model = ?, os_version = ?, "
                "sdk_version = ?, features = ?, updated_at = ? WHERE user_id = ?")
          .bind(textOf(*user, "description"))
          .bind(textOf(*user, "brand").value_or(""))
          .bind(textOf(*user, "model").value_or(""))
          .bind(textOf(*user, "os_version").value_or(""))
          .bind(textOf(*user, "sdk_version").value_or(""))
          .bind(dump(features))
          .bind(textOf(*user, "updated_at").value_or(""))
          .bind(userId)
          .run();
  // The merged object is returned only when the UPDATE ran.
  return stored ? user : std::nullopt;
}

// Picks the newest user on the device, by created_at and then rowid when two share a stamp; false
// when the device has no user, since then no row changes.
bool DevStore::setDeviceToken(const std::string& deviceUuid, const std::string& deviceToken) {
  std::lock_guard lock(mutex_);
  Statement update(db_,
                   "UPDATE users SET device_token = ?, updated_at = ? WHERE user_id = "
                   "(SELECT user_id FROM users WHERE device_uuid = ? "
                   "ORDER BY created_at DESC, rowid DESC LIMIT 1)");
  return update.bind(deviceToken).bind(now()).bind(deviceUuid).run() && sqlite3_changes(db_) == 1;
}

// Goes through user(), which takes the lock, so the desired state mirrors the stored switches;
// is_deleted is always false here.
std::optional<json> DevStore::userShadow(const std::string& userId) {
  const auto found = user(userId);
  if (!found) return std::nullopt;
  json desired = json::object();
  for (const char* key : kFeatureKeys) desired[key] = (*found)[key];
  desired["is_deleted"] = false;
  return json{{"state", {{"desired", desired}}}};
}

// Takes no lock, like loadUser; the column numbers follow the SELECT list, from user_id at 0.
std::optional<DevStore::Trip> DevStore::loadTrip(const std::string& tripId) {
  Statement read(db_,
                 "SELECT user_id, is_started, is_paused, is_ended, is_deleted, created_at, "
                 "updated_at, trip_started_at, trip_ended_at, location_id, started_ms, "
                 "paused_ms, paused_total_ms, ended_ms, synced_duration, distance_covered, "
                 "origins, destinations FROM trips WHERE trip_id = ?");
  if (!read.bind(tripId).step()) return std::nullopt;
  Trip trip;
  trip.tripId = tripId;
  trip.userId = read.text(0);
  trip.started = read.integer(1) != 0;
  trip.paused = read.integer(2) != 0;
  trip.ended = read.integer(3) != 0;
  trip.deleted = read.integer(4) != 0;
  trip.createdAt = read.text(5);
  trip.updatedAt = read.text(6);
  trip.startedAt = read.text(7);
  trip.endedAt = read.text(8);
  trip.locationId = read.text(9);
  trip.startedMs = read.integer(10);
  trip.pausedMs = read.integer(11);
  trip.pausedTotalMs = read.integer(12);
  trip.endedMs = read.integer(13);
  // A NULL synced_duration leaves the optional empty, so duration() works from the timestamps
  // instead.
  if (!read.isNull(14)) trip.syncedDuration = read.real(14);
  trip.distance = read.real(15);
  trip.origins = parsed(read.text(16));
  trip.destinations = parsed(read.text(17));
  return trip;
}

// INSERT OR REPLACE keys on trip_id, so the same call creates a trip or overwrites every column of
// an existing one; the binds follow the column list in order.
bool DevStore::writeTrip(const Trip& trip) {
  return Statement(db_,
                   "INSERT OR REPLACE INTO trips(trip_id, user_id, is_started, is_paused, "
                   "is_ended, is_deleted, created_at, updated_at, trip_started_at, trip_ended_at, "
                   "location_id, started_ms, paused_ms, paused_total_ms, ended_ms, "
                   "synced_duration, distance_covered, origins, destinations) "
                   "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(trip.tripId)
      .bind(trip.userId)
      .bind(trip.started)
      .bind(trip.paused)
      .bind(trip.ended)
      .bind(trip.deleted)
      .bind(trip.createdAt)
      .bind(trip.updatedAt)
      .bind(trip.startedAt)
      .bind(trip.endedAt)
      .bind(trip.locationId)
      .bind(trip.startedMs)
      .bind(trip.pausedMs)
      .bind(trip.pausedTotalMs)
      .bind(trip.endedMs)
      .bind(trip.syncedDuration)
      .bind(trip.distance)
      .bind(dump(trip.origins))
      .bind(dump(trip.destinations))
      .run();
}

// The type gets the "tarvolin:trip:" prefix, and the event's time is the trip's updatedAt, so an
// action's event and the trip's update share one stamp.
void DevStore::addEvent(const Trip& trip, const std::string& type) {
  Statement(db_,
            "INSERT INTO trip_events(event_id, trip_id, event_type, location_id, created_at) "
            "VALUES(?, ?, ?, ?, ?)")
      .bind(randomHex(12))
      .bind(trip.tripId)
      .bind("tarvolin:trip:" + type)
      .bind(trip.locationId)
      .bind(trip.updatedAt)
      .run();
}

// Oldest first, with rowid ordering events that share a created_at; each carries the trip's
// current deleted flag and location id, not the ones it had when the event was added.
json DevStore::tripEvents(const Trip& trip) {
  json events = json::array();
  Statement read(db_,
                 "SELECT event_id, event_type, created_at FROM trip_events WHERE trip_id = ? "
                 "ORDER BY created_at, rowid");
  read.bind(trip.tripId);
  while (read.step()) {
    events.push_back({{"id", read.text(0)},
                      {"event_type", read.text(1)},
                      {"created_at", read.text(2)},
                      {"trip_id", trip.tripId},
                      {"user_id", trip.userId},
                      {"is_deleted", trip.deleted},
                      {"user_location_id", trip.locationId}});
  }
  return events;
}

// The user must exist; the trip row and its "created" event go in one transaction, so a failed
// commit leaves neither.
std::optional<json> DevStore::createTrip(const std::string& userId, const json& body) {
  std::lock_guard lock(mutex_);
  if (!loadUser(userId)) return std::nullopt;
  Trip trip;
  trip.tripId = randomHex(12);
  trip.userId = userId;
  trip.createdAt = trip.updatedAt = now();
  // Origins and destinations are kept only when every item is an object, else stored as [].
  trip.origins = objectList(body, "origins");
  trip.destinations = objectList(body, "destinations");
  Transaction transaction(db_);
  if (!writeTrip(trip)) return std::nullopt;
  addEvent(trip, "created");
  if (!transaction.commit()) return std::nullopt;
  return json{{"id", trip.tripId},
              {"user_id", userId},
              {"created_at", trip.createdAt},
              {"updated_at", trip.updatedAt},
              {"is_started", false},
              {"is_ended", false},
              {"is_deleted", false},
              {"trip_tracking_url", ""},
              {"origins", trip.origins},
              {"destinations", trip.destinations}};
}

// Trips neither ended nor deleted, oldest first; the ids are read in full before each trip is
// loaded.
std::vector<json> DevStore::activeTrips(const std::string& userId) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  Statement read(db_,
                 "SELECT trip_id FROM trips WHERE user_id = ? AND is_ended = 0 AND "
                 "is_deleted = 0 ORDER BY created_at, rowid");
  read.bind(userId);
  while (read.step()) ids.push_back(read.text(0));
  std::vector<json> trips;
  for (const auto& id : ids) {
    if (auto trip = loadTrip(id)) {
      trips.push_back({{"id", trip->tripId},
                       {"is_started", trip->started},
                       {"is_paused", trip->paused},
                       {"is_ended", trip->ended},
                       {"is_deleted", trip->deleted},
                       {"created_at", trip->createdAt},
                       {"updated_at", trip->updatedAt}});
    }
  }
  return trips;
}

std::optional<json> DevStore::tripDetails(const std::string& tripId) {
  std::lock_guard lock(mutex_);
  const auto trip = loadTrip(tripId);
  if (!trip) return std::nullopt;
  return json{{"id", trip->tripId},
              {"user_id", trip->userId},
              {"project_id", account_.projectId},
              {"created_at", trip->createdAt},
              {"updated_at", trip->updatedAt},
              {"trip_started_at", trip->startedAt},
              {"trip_ended_at", trip->endedAt},
              {"is_started", trip->started},
              {"is_paused", trip->paused},
              {"is_ended", trip->ended},
              {"is_deleted", trip->deleted},
              {"distance_covered", trip->distance},
              {"duration", trip->duration()},
              {"origins", trip->origins},
              {"destinations", trip->destinations},
              {"events", tripEvents(*trip)}};
}

// The duration is cut to whole seconds here, while tripDetails reports it with its fraction.
std::optional<json> DevStore::tripSummary(const std::string& tripId) {
  std::lock_guard lock(mutex_);
  const auto trip = loadTrip(tripId);
  if (!trip) return std::nullopt;
  // Positions travel over the broker, which this backend does not read: no route.
  return json{{"trip_id", trip->tripId},
              {"user_id", trip->userId},
              {"project_id", account_.projectId},
              {"trip_status", trip->status()},
              {"distance_covered", trip->distance},
              {"duration", static_cast<std::int64_t>(trip->duration())},
              {"route", json::array()}};
}

// The first flag set wins, in the order start, end, trip_pause, trip_resume, trip_delete,
// trip_sync; a body with none is NoAction. A missing trip or one owned by another user is
// UnknownTrip, and a move the trip's state does not allow is WrongState before anything is
// written.
TripActionResult DevStore::tripAction(const json& body) {
  const auto tripId = textOf(body, "trip_id");
  const auto userId = textOf(body, "user_id");
  if (!tripId || !userId) return TripActionResult::UnknownTrip;
  std::lock_guard lock(mutex_);
  auto trip = loadTrip(*tripId);
  if (!trip || trip->userId != *userId) return TripActionResult::UnknownTrip;
  const std::int64_t at = nowMs();
  trip->updatedAt = now();
  // A non-empty location_id replaces the trip's before the action is checked, and is written with
  // any action that passes.
  if (auto locationId = textOf(body, "location_id"); locationId && !locationId->empty()) {
    trip->locationId = *locationId;
  }
  std::optional<std::string> event;
  if (flagSet(body, "start")) {
    if (trip->started || trip->deleted) return TripActionResult::WrongState;
    trip->started = true;
    trip->startedAt = textOf(body, "trip_started_at").value_or(trip->updatedAt);
    trip->startedMs = at;
    event = "started";
  } else if (flagSet(body, "end")) {
    // End needs no start and may come during a pause: the open pause is folded into the total, so
    // a pause at 5000 ms ended at 8000 ms adds 3000 ms.
    if (trip->ended || trip->deleted) return TripActionResult::WrongState;
    if (trip->paused) trip->pausedTotalMs += at - trip->pausedMs;
    trip->paused = false;
    trip->ended = true;
    trip->endedAt = textOf(body, "trip_ended_at").value_or(trip->updatedAt);
    trip->endedMs = at;
    event = "ended";
  } else if (flagSet(body, "trip_pause")) {
    if (!trip->started || trip->paused || trip->ended || trip->deleted) {
      return TripActionResult::WrongState;
    }
    trip->paused = true;
    trip->pausedMs = at;
    event = "paused";
  } else if (flagSet(body, "trip_resume")) {
    if (!trip->paused || trip->ended || trip->deleted) return TripActionResult::WrongState;
    // The pause just ended is added to pausedTotalMs, which duration() subtracts from the running
    // time.
    trip->pausedTotalMs += at - trip->pausedMs;
    trip->paused = false;
    event = "resumed";
  } else if (flagSet(body, "trip_delete")) {
    if (trip->deleted) return TripActionResult::WrongState;
    // Deleting adds no event.
    trip->deleted = true;
  } else if (!flagSet(body, "trip_sync")) {
    return TripActionResult::NoAction;
  }
  // trip_sync alone reaches here too and stores only the new updatedAt and any location id, with
  // no event; write and commit failures are reported as WrongState.
  Transaction transaction(db_);
  if (!writeTrip(*trip)) return TripActionResult::WrongState;
  if (event) addEvent(*trip, *event);
  return transaction.commit() ? TripActionResult::Done : TripActionResult::WrongState;
}

// Stores a finished trip the client sends whole: the row is replaced rather than merged and its
// events are replaced by the body's list. Refused when an id is missing, the user is unknown, or
// the trip id already belongs to another user.
bool DevStore::syncTrip(const json& body) {
  const auto tripId = textOf(body, "trip_id");
  const auto userId = textOf(body, "user_id");
  if (!tripId || tripId->empty() || !userId) return false;
  std::lock_guard lock(mutex_);
  if (!loadUser(*userId)) return false;
  if (const auto earlier = loadTrip(*tripId); earlier && earlier->userId != *userId) return false;
  Trip trip;
  trip.tripId = *tripId;
  trip.userId = *userId;
  // A synced trip counts as started and ended, and its duration comes from the body; a missing or
  // non-number duration is stored as 0 rather than NULL.
  trip.started = trip.ended = true;
  trip.createdAt = textOf(body, "created_at").value_or(now());
  trip.updatedAt = textOf(body, "updated_at").value_or(trip.createdAt);
  trip.startedAt = textOf(body, "trip_started_at").value_or("");
  trip.endedAt = textOf(body, "trip_ended_at").value_or("");
  const auto number = [&](const char* key) {
    const auto found = body.find(key);
    return found != body.end() && found->is_number() ? found->get<double>() : 0.0;
  };
  trip.distance = number("distance_covered");
  trip.syncedDuration = number("duration");
  trip.origins = trip.destinations = json::array();
  Transaction transaction(db_);
  if (!writeTrip(trip) ||
      !Statement(db_, "DELETE FROM trip_events WHERE trip_id = ?").bind(trip.tripId).run()) {
    return false;
  }
  // One non-object item drops the whole event list; an event without event_id gets a random one,
  // and one without created_at takes the trip's creation time.
  for (const auto& event : objectList(body, "events")) {
    const bool stored =
        Statement(db_,
                  "INSERT OR REPLACE INTO trip_events(event_id, trip_id, event_type, "
                  "location_id, created_at) VALUES(?, ?, ?, ?, ?)")
            .bind(textOf(event, "event_id").value_or(randomHex(12)))
            .bind(trip.tripId)
            .bind(textOf(event, "event_type").value_or(""))
            .bind(textOf(event, "location_id"))
            .bind(textOf(event, "created_at").value_or(trip.createdAt))
            .run();
    if (!stored) return false;
  }
  return transaction.commit();
}

// Every item is checked to be an object before anything is written, then all records go in one
// transaction with one shared received_at, so the batch is stored whole or not at all; an empty
// array stores nothing and succeeds when the commit does.
bool DevStore::addLocationRecords(const json& records) {
  if (!records.is_array()) return false;
  for (const auto& record : records) {
    if (!record.is_object()) return false;
  }
  const std::string stamp = now();
  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  for (const auto& record : records) {
    if (!Statement(db_, "INSERT INTO location_records(record, received_at) VALUES(?, ?)")
             .bind(dump(record))
             .bind(stamp)
             .run()) {
      return false;
    }
  }
  return transaction.commit();
}

// The report needs started_at and ended_at as strings and a non-negative integer count, so a count
// of -1 or 2.5 is refused; the whole body is stored as given, extra keys included.
bool DevStore::addLocationCount(const json& body) {
  const auto count = body.find("count");
  if (!textOf(body, "started_at") || !textOf(body, "ended_at") || count == body.end() ||
      !count->is_number_integer() || count->get<std::int64_t>() < 0) {
    return false;
  }
  std::lock_guard lock(mutex_);
  return Statement(db_, "INSERT INTO location_counts(report, received_at) VALUES(?, ?)")
      .bind(dump(body))
      .bind(now())
      .run();
}

namespace {

// Runs one query whose first column is JSON text; a row that does not parse comes back as a null
// value.
std::vector<json> readAll(sqlite3* db, const char* sql) {
  std::vector<json> rows;
  Statement read(db, sql);
  while (read.step()) rows.push_back(parsed(read.text(0)));
  return rows;
}

}  // namespace

// Oldest first, by the integer primary key given at insert.
std::vector<json> DevStore::locationRecords() {
  std::lock_guard lock(mutex_);
  return readAll(db_, "SELECT record FROM location_records ORDER BY id");
}

std::vector<json> DevStore::locationCounts() {
  std::lock_guard lock(mutex_);
  return readAll(db_, "SELECT report FROM location_counts ORDER BY id");
}

}  // namespace tarvolin::devserver
