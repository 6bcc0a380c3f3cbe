/*
 * Fills and reads the library's offline queue table, MqttLocationData, directly through sqlite.
 * queuedRow makes a complete row from a counter, and RowInserter binds such rows to one prepared
 * INSERT. seedQueue inserts a range in one transaction, and queuedRowCount counts what is left.
 * storeFile makes sure the file exists and has its tables before either one opens it.
 */
#include "support/QueueRows.hpp"

#include <fstream>

#include "pipeline/CoreDataStack.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::bench {

namespace {

using platform::Value;

}  // namespace

Connection::Connection(const std::filesystem::path& file) {
  // sqlite3_open can return a handle even when it fails, and that handle must be closed. db is
  // then left null, which every caller checks.
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    db = nullptr;
  }
  // Waits up to ten seconds on a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  if (db) sqlite3_busy_timeout(db, 10'000);
}

Connection::~Connection() {
  sqlite3_close(db);
}

Value::Dictionary queuedRow(std::int64_t n) {
  char id[25];
  // The 8-character prefix plus 16 hex digits make 24 characters; n = 1 gives the prefix followed
  // by "0000000000000001".
  std::snprintf(id, sizeof id, "65a0c0de%016llx", static_cast<unsigned long long>(n));
  return {
      {"activity", Value("M")},
      {"altitude", Value(34.0)},
      {"app_context", Value("Foreground")},
      {"app_id", Value("app-1")},
      {"battery_remaining", Value(std::int64_t{87})},
      {"battery_saver", Value(false)},
      {"battery_status", Value("unplugged")},
      {"course", Value(90.0)},
      {"device_manufacturer", Value("Linux")},
      {"device_model", Value("x86_64")},
      {"event_listener", Value(false)},
      {"geofence_events", Value(false)},
      {"gps_status", Value(true)},
      {"horizontal_accuracy", Value(10.0)},
      {"latitude", Value(52.52 + static_cast<double>(n % 100'000) * 1e-6)},
      {"location_events", Value(true)},
      {"location_id", Value(std::string(id))},
      {"location_listener", Value(false)},
      {"location_permission", Value(true)},
      {"longitude", Value(13.405)},
      {"nearby_events", Value(false)},
      {"network_status", Value(true)},
      {"os_version", Value("12")},
      {"recorded_at", Value("2026-01-01T00:00:00.000Z")},
      {"speed", Value(std::int64_t{4})},
      {"tracking_mode", Value("active")},
      {"trips_events", Value(true)},
      {"tz_offset", Value("+01:00")},
      {"user_id", Value("U1")},
      {"vertical_accuracy", Value(5.0)},
  };
}

RowInserter::RowInserter(sqlite3* db) {
  std::string columns, parameters;
  // Columns follow queuedRow's keys in iteration order, and insert binds values in its row's
  // iteration order. A row must therefore have the same keys for each value to land in its own
  // column.
  for (const auto& [column, value] : queuedRow(0)) {
    columns += (columns.empty() ? "" : ", ") + column;
    parameters += parameters.empty() ? "?" : ", ?";
  }
  const std::string sql =
      "INSERT INTO MqttLocationData (" + columns + ") VALUES (" + parameters + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

RowInserter::~RowInserter() {
  sqlite3_finalize(statement_);
}

bool RowInserter::insert(const Value::Dictionary& row) {
  if (!statement_) return false;
  int index = 1;
  for (const auto& [column, value] : row) {
    if (const auto* text = value.text()) {
      sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()),
                        SQLITE_STATIC);
    } else if (const auto real = value.real()) {
      sqlite3_bind_double(statement_, index, *real);
    } else if (const auto flag = value.flag()) {
      sqlite3_bind_int(statement_, index, *flag ? 1 : 0);
    } else if (const auto integer = value.integer()) {
      sqlite3_bind_int64(statement_, index, *integer);
    }
    ++index;
  }
  const bool done = sqlite3_step(statement_) == SQLITE_DONE;
  // Resetting lets the same statement run for the next row; the bindings stay in place until they
  // are bound again.
  sqlite3_reset(statement_);
  return done;
}

std::filesystem::path storeFile() {
  // The library makes its store file with the first row it saves; the benchmarks fill the file
  // themselves, so they make it: a file that is there is opened, and given its tables, at once.
  const auto file =
      platform::Environment::current().sandbox()->documents() / CoreDataStack::kStoreFileName;
  // Append mode creates a missing file without truncating a store that already exists.
  std::ofstream(file, std::ios::app);
  // A throwaway CoreDataStack asked for its context opens the file and gives it its tables.
  CoreDataStack().managedObjectContext();
  return file;
}

bool seedQueue(std::int64_t first, std::int64_t count) {
  Connection store(storeFile());
  if (!store.db || sqlite3_exec(store.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  bool seeded = true;
  {
    RowInserter inserter(store.db);
    // Stops at the first failed insert, after which ROLLBACK discards every row of the range.
    for (std::int64_t n = first; seeded && n < first + count; ++n) {
      seeded = inserter.insert(queuedRow(n));
    }
  }
  // Only a successful COMMIT counts, so a range that was rolled back reports false even when the
  // ROLLBACK itself succeeds.
  const bool committed = sqlite3_exec(store.db, seeded ? "COMMIT" : "ROLLBACK", nullptr, nullptr,
                                      nullptr) == SQLITE_OK &&
                         seeded;
  // The filling's own log is moved into the file here, so that the run measured afterwards does
  // not pay for copying it.
  return committed && sqlite3_wal_checkpoint_v2(store.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                                nullptr, nullptr) == SQLITE_OK;
}

// Empty when the store can't be opened or the query fails, which is distinct from a count of zero.
std::optional<std::int64_t> queuedRowCount() {
  Connection store(storeFile());
  sqlite3_stmt* count = nullptr;
  std::optional<std::int64_t> rows;
  if (store.db &&
      sqlite3_prepare_v2(store.db, "SELECT count(*) FROM MqttLocationData", -1, &count, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW) {
    rows = sqlite3_column_int64(count, 0);
  }
  sqlite3_finalize(count);
  return rows;
}

}  // namespace tarvolin::bench
