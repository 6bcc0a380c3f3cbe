#include "support/CarryCampaign.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "foundation/SettingsKeys.hpp"
#include "pipeline/HttpLocationData.hpp"
#include "pipeline/MqttLocationData.hpp"
#include "pipeline/TarvolinModel.hpp"
#include "platform/objectstore/ManagedObjectContext.hpp"
#include "platform/objectstore/PersistentStoreCoordinator.hpp"
#include "platform/storage/RowCarry.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/DamagedPage.hpp"
#include "support/StoreRows.hpp"
#include "trips/MyTrip.hpp"
#include "trips/MyTripRoute.hpp"
#include "trips/TripEventsLocal.hpp"
#include "trips/TripsLocal.hpp"

namespace tarvolin::testing {

namespace {

namespace fs = std::filesystem;
using platform::Value;

/// The sizes of a seed's files: a page size, whether the later writes stay in the log, and the
/// rows written early and later.
struct Shape {
  std::size_t pageSize = 4'096;
  bool logged = false;
  // The store.
  int positions = 0, laterPositions = 0, sent = 0, laterSent = 0, restRows = 0;
  int trips = 0, points = 0, laterPoints = 0, offlineTrips = 0, events = 0;
  // The settings.
  int keys = 0, laterKeys = 0, longValues = 0, history = 0, laterHistory = 0, removed = 0;

  std::string describe() const {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "pages of %zu bytes, %s; %d + %d positions (%d + %d sent), %d REST rows, %d trips "
        "with %d + %d points, %d offline trips with %d events; %d + %d more keys (%d "
        "long), %d + %d history entries, %d keys removed",
        pageSize, logged ? "later writes in the log" : "all in the file", positions, laterPositions,
        sent, laterSent, restRows, trips, points, laterPoints, offlineTrips, events, keys,
        laterKeys, longValues, history, laterHistory, removed);
    return text;
  }
};

Shape shapeOf(std::uint64_t seed) {
  Seeded random(seed);
  // The library's own page size most often.
  constexpr std::size_t kPageSizes[] = {1'024, 2'048, 4'096, 4'096, 4'096, 8'192};
  // From none to `most`, small counts as often as large ones: a table of one page as often as
  // one of a few dozen.
  const auto upTo = [&](int most) {
    return static_cast<int>(random.below(random.below(static_cast<std::uint64_t>(most)) + 2));
  };
  Shape shape;
  shape.pageSize = kPageSizes[random.below(std::size(kPageSizes))];
  shape.logged = random.oneIn(2);
  shape.positions = 1 + upTo(200);
  shape.laterPositions = upTo(100);
  shape.sent = upTo(shape.positions / 2);
  shape.laterSent = upTo(shape.laterPositions / 2);
  shape.restRows = upTo(30);
  shape.trips = 1 + upTo(3);
  shape.points = 1 + upTo(120);
  shape.laterPoints = upTo(60);
  shape.offlineTrips = upTo(4);
  shape.events = upTo(5);
  shape.keys = upTo(150);
  shape.laterKeys = upTo(40);
  shape.longValues = upTo(6);
  shape.history = upTo(200);
  shape.laterHistory = upTo(100);
  shape.removed = upTo(4);
  // A seed whose later writes stay in the log writes some to each file.
  if (shape.logged && shape.laterKeys == 0 && shape.laterHistory == 0) shape.laterHistory = 1;
  return shape;
}

/// 24 hexadecimal digits, as the library's object ids are.
std::string objectId(Seeded& random) {
  char id[25];
  std::snprintf(id, sizeof id, "%08llx%016llx",
                static_cast<unsigned long long>(random.below(1ULL << 32)),
                static_cast<unsigned long long>(random.below(~0ULL)));
  return id;
}

/// A moment as the library writes one, `n` seconds on from a fixed start.
std::string momentText(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-12-16T%02d:%02d:%02d.123+0100", 14 + n / 3'600 % 10,
                n / 60 % 60, n % 60);
  return text;
}

/// A made file: its tables, the column each is read by, and every version of each row written
/// to it (by key); and the statements that make its schema.
struct MadeFile {
  fs::path file;
  std::vector<std::string> tables;
  std::map<std::string, std::string> keyColumns;
  std::map<std::string, std::map<std::string, std::set<std::string>>> written;
  std::vector<std::string> schema;
};

/// Adds what the file's tables hold now to the versions written.
void noteWritten(MadeFile& made) {
  const ReadOnlyFile file(made.file);
  for (const auto& table : made.tables) {
    if (!made.keyColumns.contains(table)) made.keyColumns[table] = keyColumnOf(file.db(), table);
    auto& written = made.written[table];  // a table without rows too
    for (auto& [key, row] : wholeRowsOf(file.db(), table, made.keyColumns[table])) {
      written[key].insert(std::move(row));
    }
  }
}

void noteSchema(MadeFile& made) {
  withQuery(made.file,
            "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' "
            "ESCAPE '\\' ORDER BY rowid",
            [&](sqlite3_stmt* query) {
              while (sqlite3_step(query) == SQLITE_ROW) made.schema.push_back(textOf(query, 0));
            });
}

/// An empty file in write-ahead log mode with pages of the size given, which the library's code
/// then takes for a new file of its own; none for the library's own size, which it makes itself.
bool makeEmpty(const fs::path& file, std::size_t pageSize) {
  return pageSize == 4'096 ||
         execute(file, "PRAGMA page_size = " + std::to_string(pageSize) +
                           "; PRAGMA journal_mode = WAL");
}

/// While it lives, keeps what is written to the file from then on in its log: its connection,
/// open and read, has the last close of another one leave the log as it is, as a process killed
/// before its checkpoint does. It first moves what the log holds into the file.
class LogKeeper {
 public:
  explicit LogKeeper(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    kept_ = sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE); SELECT count(*) FROM sqlite_schema",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~LogKeeper() { sqlite3_close(db_); }
  LogKeeper(const LogKeeper&) = delete;
  LogKeeper& operator=(const LogKeeper&) = delete;

  bool kept() const { return kept_; }

 private:
  sqlite3* db_ = nullptr;
  bool kept_ = false;
};

/// The store's rows, written through a coordinator and a context as the library's queue and
/// trip store write theirs.
class StoreWriter {
 public:
  StoreWriter(const fs::path& file, Seeded& random)
      : random_(random),
        coordinator_(
            std::make_shared<platform::PersistentStoreCoordinator>(TarvolinModel::model())) {
    if (auto error = coordinator_->addSQLiteStore(file)) {
      problem_ = error->localizedDescription();
      return;
    }
    context_ = platform::ManagedObjectContext::make(TarvolinModel::model(), coordinator_);
  }

  /// What went wrong; nothing while all went well.
  const std::optional<std::string>& problem() const { return problem_; }

  void queue(int count) {
    for (int i = 0; i < count; ++i) {
      auto row = platform::insertNewObject<MqttLocationData>(*context_);
      fillAsAPosition(row, ++positions_);
      row.set_location_id(objectId(random_));
      row.set_recorded_at(momentText(positions_));
    }
    save();
  }

  /// Deletes the oldest queued rows, as their publication was acknowledged.
  void send(int count) {
    auto rows = context_->fetch(MqttLocationData::fetchRequest());
    for (int i = 0; i < count && i < static_cast<int>(rows.objects.size()); ++i) {
      context_->deleteObject(rows.objects[static_cast<std::size_t>(i)]);
    }
    save();
  }

  void rest(int count) {
    for (int i = 0; i < count; ++i) {
      auto row = platform::insertNewObject<HttpLocationData>(*context_);
      row.set_accuracy(4.8 + i % 5);
      row.set_activity("W");
      row.set_altitude(34.5);
      row.set_app_stat("foreground");
      row.set_bat_saver_mode(false);
      row.set_bat_stat("charging");
      row.set_battery_remaining(static_cast<std::int16_t>(i % 100));
      row.set_ended_at(momentText(i + 1));
      row.set_gps_stat(true);
      row.set_latitude(52.52 + i / 1e5);
      row.set_location_permission(true);
      row.set_longitude(13.405 - i / 1e5);
      row.set_motion_stat(true);
      row.set_net_stat(false);
      row.set_recorded_at(momentText(i));
      row.set_speed(1.25 * (i % 9));
      row.set_started_at(momentText(i));
      row.set_timezone_offset("+01:00");
      row.set_user_id("0f7d3b5a-1c2e-4f6a-8b9d-3e5f7a9c1b2d");
    }
    save();
  }

  /// A trip's progress record with the first of its route's points, as a start writes it.
  void trip() {
    auto record = platform::insertNewObject<MyTrip>(*context_);
    record.set_distance(0.0);
    record.set_latitude(52.52);
    record.set_longitude(13.405);
    record.set_speed(std::int16_t{3});
    record.set_locationId(objectId(random_));
    record.set_status("ongoing");
    record.set_tripId(objectId(random_));
    record.set_start_time(momentText(0));
    record.set_update_time(momentText(0));
    record.set_duration(0.0);
    trips_.push_back(record.object());
    save();
  }

  /// Points on the route of a trip the seed picks, as positions come in.
  void points(int count) {
    if (trips_.empty()) return;
    MyTrip record(trips_[random_.below(trips_.size())]);
    for (int i = 0; i < count; ++i) {
      auto point = platform::insertNewObject<MyTripRoute>(*context_);
      point.set_latitude(52.52 + ++pointsMade_ / 1e5);
      point.set_longitude(13.405);
      point.set_tripId(record.tripId());
      point.set_activity(i == 0 ? "s" : "M");
      point.set_altitude(34.5);
      point.set_recorded_at(momentText(pointsMade_));
      point.set_entityId(objectId(random_));
      record.addRouteObject(point);
    }
    save();
  }

  /// An offline trip with its events, as its creation and the actions after it write them.
  void offlineTrip(int events) {
    auto trip = platform::insertNewObject<TripsLocal>(*context_);
    const auto tripId = objectId(random_);
    trip.set_trip_id(tripId);
    trip.set_location_id(objectId(random_));
    trip.set_user_id("0f7d3b5a-1c2e-4f6a-8b9d-3e5f7a9c1b2d");
    trip.set_created_at(momentText(0));
    trip.set_updated_at(momentText(0));
    trip.set_trip_started_at(std::string());
    trip.set_trip_ended_at(std::string());
    trip.set_is_started(false);
    trip.set_is_paused(false);
    trip.set_is_ended(false);
    trip.set_is_deleted(false);
    trip.set_distance_covered(0.0);
    trip.set_duration(0.0);
    trip.set_synced(false);
    trip.set_sync_status("not_synced");
    const char* types[] = {"created", "started", "paused", "resumed", "ended"};
    for (int i = 0; i <= events && i < 5; ++i) {
      auto event = platform::insertNewObject<TripEventsLocal>(*context_);
      event.set_entityId(objectId(random_));
      event.set_trip_id(tripId);
      event.set_created_at(momentText(i));
      event.set_event_source("tarvolin:trip");
      event.set_event_type(std::string("tarvolin:trip:") + types[i]);
      event.set_event_version("1.0");
      event.set_user_id("0f7d3b5a-1c2e-4f6a-8b9d-3e5f7a9c1b2d");
      event.set_location_id(trip.location_id());
      trip.addEventsObject(event);
    }
    save();
  }

 private:
  void save() {
    if (problem_) return;
    if (auto error = context_->save()) problem_ = error->localizedDescription();
  }

  Seeded& random_;
  std::shared_ptr<platform::PersistentStoreCoordinator> coordinator_;
  std::shared_ptr<platform::ManagedObjectContext> context_;
  std::vector<platform::ObjectPtr> trips_;
  int positions_ = 0;
  int pointsMade_ = 0;
  std::optional<std::string> problem_;
};

/// The store file, made through the library's coordinator with every entity's table.
std::optional<std::string> makeStore(MadeFile& made, const Shape& shape, Seeded& random) {
  for (const auto& entity : TarvolinModel::model()->entities()) {
    made.tables.push_back(entity.name());
  }
  if (!makeEmpty(made.file, shape.pageSize)) return "the empty store could not be made";
  std::unique_ptr<LogKeeper> keeper;
  {
    StoreWriter store(made.file, random);
    store.rest(shape.restRows);
    store.queue(shape.positions);
    for (int i = 0; i < shape.trips; ++i) store.trip();
    store.points(shape.points);
    for (int i = 0; i < shape.offlineTrips; ++i) store.offlineTrip(shape.events);
    noteWritten(made);
    store.send(shape.sent);
    if (shape.logged) {
      keeper = std::make_unique<LogKeeper>(made.file);
      if (!keeper->kept()) return "the store's log could not be kept";
    }
    store.queue(shape.laterPositions);
    store.points(shape.laterPoints);
    store.offlineTrip(shape.events);
    noteWritten(made);
    store.send(shape.laterSent);
    if (store.problem()) return "the store: " + *store.problem();
  }
  keeper.reset();
  noteWritten(made);
  noteSchema(made);
  return std::nullopt;
}

/// A value of a kind the seed picks, `length` bytes long or about so where it has a length.
Value settingValue(Seeded& random, std::size_t length) {
  const std::string text =
      std::string(length, 'v').replace(0, std::min<std::size_t>(length, 6), "value:");
  switch (random.below(8)) {
    case 0:
      return Value(text);
    case 1:
      return Value(static_cast<std::int64_t>(random.below(1ULL << 40)));
    case 2:
      return Value(static_cast<double>(random.below(1'000'000)) / 7.0);
    case 3:
      return Value(random.oneIn(2));
    case 4:
      return Value(platform::Date(std::chrono::seconds(1'767'225'600 + random.below(1'000'000))));
    case 5:
      return Value(platform::Bytes(length, static_cast<std::uint8_t>(random.byte())));
    case 6:
      return Value(Value::List{Value(text), Value(std::int64_t{7}), Value(true)});
    default:
      return Value(
          Value::Dictionary{{"response", Value(text)}, {"timeStamp", Value("2026-01-01")}});
  }
}

/// An entry of the diagnostic history, as the logger appends it.
Value historyEntry(int n) {
  return Value(Value::Dictionary{
      {"timeStamp", Value("2026-01-01 05:30:" + std::to_string(10 + n % 50))},
      {"response",
       Value("Location received: 52.520008, 13.404954 accuracy 5.0 #" + std::to_string(n))}});
}

/// The settings file, made through the library's suite with both its tables.
std::optional<std::string> makeSettings(MadeFile& made, const Shape& shape, Seeded& random) {
  made.tables = {"entries", "items"};
  if (!makeEmpty(made.file, shape.pageSize)) return "the empty settings file could not be made";
  constexpr const char* kKeys[] = {kPublishKey,
                                   kDeviceToken,
                                   kUserId,
                                   kUserAppId,
                                   kAccountId,
                                   kProjectId,
                                   kGeofenceEvents,
                                   kTripEvents,
                                   kLocationTrackingState,
                                   kPubSubState,
                                   KcurrentAppState,
                                   kOrvaneSpeed,
                                   kCurrentMotion,
                                   kIsLocationTracking,
                                   kOrvaneLatitude,
                                   kOrvaneLongitude,
                                   kOrvaneTimeStamp,
                                   kVisitDate,
                                   kTrackingOption,
                                   kGPSStatus,
                                   KUserBaseUrl,
                                   kAWSIOTEndPoint,
                                   kOfflineTracking,
                                   KLocationCountSDK,
                                   kLocationPublishMeta_data,
                                   kSaveUserSubscribe};
  constexpr char kHistoryKey[] = "savelocationServerLogs";
  std::vector<std::string> keys(std::begin(kKeys), std::end(kKeys));
  keys.insert(keys.end(), kLocationPublishFieldKeys.begin(), kLocationPublishFieldKeys.end());
  const auto more = [&](int count) {
    for (int i = 0; i < count; ++i) {
      keys.push_back(keys[random.below(keys.size())] + "." + std::to_string(keys.size()));
    }
  };
  more(shape.keys);
  std::unique_ptr<LogKeeper> keeper;
  {
    platform::SqliteDefaultsSuite suite(made.file);
    bool wrote = true;
    // The long values overflow their page at any page size.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const bool longValue = static_cast<int>(i) < shape.longValues;
      const std::size_t length = longValue ? random.between(600, 12'000) : random.between(0, 80);
      wrote = suite.set(keys[i], settingValue(random, length)) && wrote;
    }
    for (int i = 0; i < shape.history; ++i) {
      wrote = suite.append(kHistoryKey, historyEntry(i)) && wrote;
    }
    for (int i = 0; i < shape.removed; ++i) suite.remove(keys[random.below(keys.size())]);
    noteWritten(made);
    if (shape.logged) {
      keeper = std::make_unique<LogKeeper>(made.file);
      if (!keeper->kept()) return "the settings' log could not be kept";
    }
    const auto before = keys.size();
    more(shape.laterKeys);
    for (std::size_t i = before; i < keys.size(); ++i) {
      wrote = suite.set(keys[i], settingValue(random, random.between(0, 80))) && wrote;
    }
    for (int i = 0; i < shape.laterHistory; ++i) {
      wrote = suite.append(kHistoryKey, historyEntry(shape.history + i)) && wrote;
    }
    if (!wrote) return "the settings refused a write";
    noteWritten(made);
  }
  keeper.reset();
  noteWritten(made);
  noteSchema(made);
  return std::nullopt;
}

void removeWithItsLog(const fs::path& file) {
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
}

void copyWithItsLog(const fs::path& from, const fs::path& to) {
  removeWithItsLog(to);
  fs::copy_file(from, to);
  if (fs::exists(from.string() + "-wal")) {
    fs::copy_file(from.string() + "-wal", to.string() + "-wal");
  }
}

std::string keysText(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : ", ") + key.substr(0, 80);
  return text;
}

/// Rows as a table of the made file's schema stores them. A row that SQLite reads out of a damaged
/// record (another table's, or one with garbled types) holds values that a write into the table
/// converts to its columns' types, as the carry's writes do: compared as stored, such a row is
/// the same whoever wrote it.
class StoredForm {
 public:
  explicit StoredForm(const MadeFile& made) {
    sqlite3_open(":memory:", &db_);
    for (const auto& sql : made.schema) {
      if (sql.starts_with("CREATE TABLE")) {
        sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
      }
    }
  }
  ~StoredForm() {
    for (auto& [table, statements] : statements_) {
      for (auto* statement : statements) sqlite3_finalize(statement);
    }
    sqlite3_close(db_);
  }
  StoredForm(const StoredForm&) = delete;
  StoredForm& operator=(const StoredForm&) = delete;

  /// The first `columns` values of the row the query stands at (all of the table's columns, in
  /// their order), as the table stores them (rowText); absent where the table refuses them.
  std::optional<std::string> of(const std::string& table, sqlite3_stmt* row, int columns) {
    auto& statements = statements_[table];
    if (statements.empty()) {
      std::string marks;
      for (int c = 1; c <= columns; ++c) marks += (c == 1 ? "?" : ", ?") + std::to_string(c);
      for (const auto& sql :
           {"DELETE FROM \"" + table + "\"", "INSERT INTO \"" + table + "\" VALUES (" + marks + ")",
            "SELECT * FROM \"" + table + "\""}) {
        statements.push_back(nullptr);
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &statements.back(), nullptr);
      }
    }
    for (auto* statement : statements) sqlite3_reset(statement);
    sqlite3_step(statements[0]);
    for (int c = 0; c < columns; ++c) {
      sqlite3_bind_value(statements[1], c + 1, sqlite3_column_value(row, c));
    }
    std::optional<std::string> stored;
    if (sqlite3_step(statements[1]) == SQLITE_DONE && sqlite3_step(statements[2]) == SQLITE_ROW) {
      stored = rowText(statements[2], sqlite3_column_count(statements[2]));
    }
    for (auto* statement : statements) sqlite3_reset(statement);
    return stored;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, std::vector<sqlite3_stmt*>> statements_;
};

/// What a row reads as, alone or in a scan, as the table stores it: as read where that is one of
/// the versions written, else through StoredForm (refused: absent).
struct Reading {
  const std::map<std::string, std::set<std::string>>& written;
  StoredForm& stored;
  const std::string& table;

  std::optional<std::string> operator()(sqlite3_stmt* row) const {
    const int columns = sqlite3_column_count(row) - 1;
    auto text = rowText(row, columns);
    const auto versions = written.find(textOf(row, columns));
    if (versions != written.end() && versions->second.contains(text)) return text;
    return stored.of(table, row, columns);
  }
};

/// Of the rows given by key, those that a scan of the table in the damaged file reads as given
/// (as the table stores it): a scan from the table's first row, one past each key of `from`, and
/// one from its last row back, each as far as it reads, as the carry's scans go.
std::set<std::string> readInAScan(sqlite3* damaged, const std::string& table,
                                  const std::string& column,
                                  const std::map<std::string, std::string>& rows,
                                  const std::set<std::string>& from, const Reading& reading) {
  std::set<std::string> found;
  const auto take = [&](sqlite3_stmt* query) {
    while (found.size() < rows.size() && sqlite3_step(query) == SQLITE_ROW) {
      const auto key = textOf(query, sqlite3_column_count(query) - 1);
      const auto row = rows.find(key);
      if (row != rows.end() && !found.contains(key) && reading(query) == row->second) {
        found.insert(key);
      }
    }
    sqlite3_reset(query);
  };
  const std::string scan = "SELECT *, " + column + " FROM \"" + table + "\" NOT INDEXED";
  const std::string order = " ORDER BY " + column;
  withQuery(damaged, scan + order, [&](sqlite3_stmt* all) {
    withQuery(damaged, scan + " WHERE " + column + " > ?1" + order, [&](sqlite3_stmt* past) {
      std::vector<std::optional<std::string>> starts{std::nullopt};
      starts.insert(starts.end(), from.begin(), from.end());
      for (const auto& start : starts) {
        sqlite3_stmt* query = start ? past : all;
        if (start) {
          sqlite3_bind_text(query, 1, start->data(), static_cast<int>(start->size()),
                            SQLITE_TRANSIENT);
        }
        take(query);
      }
    });
  });
  withQuery(damaged, scan + order + " DESC", take);
  return found;
}

/// Damages a copy of the made file with the kind, carries its rows into a new file of the same
/// schema and checks them against what the damaged file reads; nothing where the kind finds
/// nothing to damage.
std::optional<CarryCheck> checkCarry(const MadeFile& made, std::uint64_t seed, LibraryFile which,
                                     Damage kind, const Shape& shape) {
  const auto damaged = made.file.parent_path() / "damaged.sqlite";
  copyWithItsLog(made.file, damaged);
  Seeded random(seed * 1'000'003 + static_cast<std::uint64_t>(which) * 101 +
                static_cast<std::uint64_t>(kind));
  auto done = damage(damaged, made.tables, kind, random);
  if (!done) return std::nullopt;
  CarryCheck check;
  check.seed = seed;
  check.file = which;
  check.kind = kind;
  check.damage = std::move(*done);
  check.shape = shape.describe();

  // What each key ever written reads as, alone, before the carry.
  StoredForm stored(made);
  const ReadOnlyFile source(damaged);
  std::map<std::string, std::map<std::string, std::string>> reads;
  for (const auto& table : made.tables) {
    const Reading reading{made.written.at(table), stored, table};
    std::vector<std::string> keys;
    for (const auto& written : made.written.at(table)) keys.push_back(written.first);
    for (auto& [key, row] : eachReadingAlone(
             source.db(), table, made.keyColumns.at(table), "*", keys,
             [&](sqlite3_stmt* query) { return reading(query).value_or("refused"); })) {
      reads[table][key] = std::move(row);
    }
  }

  const auto newFile = made.file.parent_path() / "carried.sqlite";
  removeWithItsLog(newFile);
  sqlite3* into = nullptr;
  std::optional<std::size_t> counted;
  if (sqlite3_open(newFile.c_str(), &into) == SQLITE_OK) {
    // A file for one look, not to outlive a crash.
    bool schema = sqlite3_exec(into, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const auto& sql : made.schema) {
      schema = sqlite3_exec(into, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && schema;
    }
    if (!schema) check.faults.push_back("the new file's schema could not be made");
    platform::CarryWork work;
    counted = platform::carryRows(into, damaged, made.tables, &work);
    check.work = std::to_string(work.treePages) + " pages of the trees and " +
                 std::to_string(work.overflowPages) + " overflow pages read, " +
                 std::to_string(work.scans) + " scans, " + std::to_string(work.pointQueries) +
                 " reads by key, " + std::to_string(work.rowsStepped) + " rows stepped";
  }

  std::size_t inNewFile = 0;
  for (const auto& table : made.tables) {
    const auto& column = made.keyColumns.at(table);
    const auto& written = made.written.at(table);
    const Reading reading{written, stored, table};
    const auto& read = reads[table];
    std::map<std::string, std::string> carried;
    std::vector<std::string> twice, lost, changed, unwritten;
    for (auto& [key, row] : wholeRowsOf(into, table, column)) {
      ++inNewFile;
      if (!written.contains(key)) unwritten.push_back(key);
      if (!carried.emplace(key, std::move(row)).second) twice.push_back(key);
    }
    std::size_t readAsWritten = 0, replaced = 0;
    for (const auto& [key, versions] : written) {
      const auto reading = read.find(key);
      if (reading == read.end() || !versions.contains(reading->second)) continue;
      ++readAsWritten;
      const auto found = carried.find(key);
      if (found == carried.end() || found->second != reading->second) lost.push_back(key);
      if (found != carried.end() && found->second != reading->second) ++replaced;
    }
    // A row whose key was never written (its cell damaged) is read alone by that key too.
    std::map<std::string, std::string> readUnwritten;
    if (!unwritten.empty()) {
      for (auto& [key, row] : eachReadingAlone(
               source.db(), table, column, "*", unwritten,
               [&](sqlite3_stmt* query) { return reading(query).value_or("refused"); })) {
        readUnwritten[key] = std::move(row);
      }
    }
    // The rows neither as written nor as read alone: some a scan reads so (a damaged record that
    // a search by its key does not pass), the others are changed.
    std::map<std::string, std::string> otherwise;
    for (const auto& [key, row] : carried) {
      const auto versions = written.find(key);
      if (versions != written.end() && versions->second.contains(row)) continue;
      const auto& alone = versions != written.end() ? read : readUnwritten;
      const auto reading = alone.find(key);
      if (reading == alone.end() || reading->second != row) otherwise.emplace(key, row);
    }
    if (!otherwise.empty()) {
      std::set<std::string> from;
      for (const auto& [key, versions] : written) from.insert(key);
      for (const auto& [key, row] : carried) from.insert(key);
      const auto scanned = readInAScan(source.db(), table, column, otherwise, from, reading);
      check.readInAScan += scanned.size();
      for (const auto& [key, row] : otherwise) {
        if (!scanned.contains(key)) changed.push_back(key);
      }
    }
    check.written += written.size();
    check.readAsWritten += readAsWritten;
    check.lost += lost.size();
    check.replaced += replaced;
    if (!lost.empty()) {
      check.faults.push_back(table + ": lost " + std::to_string(lost.size()) + " of the " +
                             std::to_string(readAsWritten) + " rows that read as written (" +
                             std::to_string(replaced) + " of them in the new file as another " +
                             "row), keys " + keysText(lost));
    }
    if (!changed.empty()) {
      check.faults.push_back(table + ": " + std::to_string(changed.size()) +
                             " rows neither as written nor as the damaged file reads them, keys " +
                             keysText(changed));
    }
    if (!twice.empty()) check.faults.push_back(table + ": keys twice " + keysText(twice));
  }
  sqlite3_close(into);
  if (!counted) {
    check.faults.push_back("the carry committed nothing");
  } else if (*counted != inNewFile) {
    check.faults.push_back("the carry counted " + std::to_string(*counted) +
                           " rows; the new file holds " + std::to_string(inNewFile));
  }
  return check;
}

}  // namespace

const char* nameOf(LibraryFile file) {
  return file == LibraryFile::kStore ? "store" : "settings";
}

std::string CarryCheck::describe() const {
  std::string text = "seed " + std::to_string(seed) + ", " + nameOf(file) + ", " + nameOf(kind) +
                     ": " + damage + "\n  (" + shape + ")";
  for (const auto& fault : faults) text += "\n  " + fault;
  if (!faults.empty()) text += "\n  (the carry: " + work + ")";
  return text;
}

std::optional<std::string> runSeed(std::uint64_t seed, const fs::path& folder,
                                   const std::function<void(const CarryCheck&)>& checked,
                                   std::optional<Damage> only) {
  const auto shape = shapeOf(seed);
  Seeded random(seed);
  for (const auto which : {LibraryFile::kStore, LibraryFile::kSettings}) {
    const auto files = folder / nameOf(which);
    std::error_code ignored;
    fs::remove_all(files, ignored);
    fs::create_directories(files);
    MadeFile made;
    made.file = files / (which == LibraryFile::kStore ? "TarvolinModel.sqlite" : "settings.sqlite");
    const auto problem = which == LibraryFile::kStore ? makeStore(made, shape, random)
                                                      : makeSettings(made, shape, random);
    if (problem) return "seed " + std::to_string(seed) + ": " + *problem;
    std::error_code noLog;
    const auto logBytes = fs::file_size(made.file.string() + "-wal", noLog);
    if (shape.logged && (noLog || logBytes <= 32)) {
      return "seed " + std::to_string(seed) + ": the " + nameOf(which) + " file has no log";
    }
    for (const auto kind : kDamages) {
      if (only && kind != *only) continue;
      if (const auto check = checkCarry(made, seed, which, kind, shape)) checked(*check);
    }
  }
  return std::nullopt;
}

Tally::Sum& Tally::Sum::operator+=(const Sum& more) {
  stores += more.stores;
  readAsWritten += more.readAsWritten;
  stoppedReading += more.stoppedReading;
  lost += more.lost;
  replaced += more.replaced;
  readInAScan += more.readInAScan;
  failedSeeds.insert(failedSeeds.end(), more.failedSeeds.begin(), more.failedSeeds.end());
  return *this;
}

void Tally::add(const CarryCheck& check) {
  Sum one{.stores = 1,
          .readAsWritten = check.readAsWritten,
          .stoppedReading = check.written - check.readAsWritten,
          .lost = check.lost,
          .replaced = check.replaced,
          .readInAScan = check.readInAScan,
          .failedSeeds = {}};
  if (!check.faults.empty()) one.failedSeeds.push_back(check.seed);
  sums_[{check.kind, check.file}] += one;
}

Tally::Sum Tally::of(Damage kind) const {
  Sum both;
  for (const auto file : {LibraryFile::kStore, LibraryFile::kSettings}) {
    if (const auto found = sums_.find({kind, file}); found != sums_.end()) both += found->second;
  }
  return both;
}

std::string Tally::table() const {
  std::string text;
  char line[200];
  std::snprintf(line, sizeof line, "%-36s %-8s %6s %9s %9s %6s %8s %9s  %s\n", "damage", "file",
                "stores", "rows read", "unread", "lost", "as other", "in a scan",
                "seeds of faults");
  text += line;
  for (const auto& [at, sum] : sums_) {
    std::string seeds;
    for (const auto seed : sum.failedSeeds) {
      if (seeds.size() > 60) {
        seeds += " ...";
        break;
      }
      seeds += (seeds.empty() ? "" : " ") + std::to_string(seed);
    }
    std::snprintf(line, sizeof line, "%-36s %-8s %6zu %9zu %9zu %6zu %8zu %9zu  ", nameOf(at.first),
                  nameOf(at.second), sum.stores, sum.readAsWritten, sum.stoppedReading, sum.lost,
                  sum.replaced, sum.readInAScan);
    text += line + seeds + "\n";
  }
  return text;
}

}  // namespace tarvolin::testing
