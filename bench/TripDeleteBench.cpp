// Deleting a device trip of 100,000 route points: TripStorageManager::deleteTrip as
// Tarvolin::deleteTrip reaches it (the trip, its events, its progress record and its route, in
// one transaction on the main queue) against raw SQLite deleting the same rows, by the same
// indexed trip ids, from a file of the same schema, in WAL mode with synchronous NORMAL, in one
// transaction. Both files are filled the same way before each run, straight through SQLite.
//
// Memory: the process's peak resident size while the delete runs, the peak reset when it starts
// (what filling the file freed is handed back first). A delete that never loads the route needs
// no more memory than the raw one.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/Environment.hpp"
#include "support/BenchRun.hpp"
#include "support/QueueRows.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::bench {
namespace {

constexpr std::int64_t kRoutePoints = 100'000;
const std::string kTime = "trip delete ms (100,000 route points)";
const std::string kMemory = "trip delete peak RSS MB (100,000 route points)";

using Clock = std::chrono::steady_clock;

// The four trip tables, and the column that names the trip in each.
constexpr std::pair<const char*, const char*> kTripTables[] = {
    {"TripsLocal", "trip_id"},
    {"TripEventsLocal", "trip_id"},
    {"MyTrip", "tripId"},
    {"MyTripRoute", "tripId"},
};

bool run(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// An ended device trip with its two events, its progress record and the route, in one
// transaction. The route's points link to the progress record as the library links them.
bool seedTrip(sqlite3* db, const std::string& tripId) {
  if (!run(db, "BEGIN")) return false;
  const std::string id = "'" + tripId + "'";
  bool seeded =
      run(db, "INSERT INTO TripsLocal (trip_id, location_id, is_started, is_ended) VALUES (" + id +
                  ", 'L1', 1, 1)") &&
      run(db, "INSERT INTO TripEventsLocal (trip_id, event_type) VALUES (" + id + ", 'started')") &&
      run(db, "INSERT INTO TripEventsLocal (trip_id, event_type) VALUES (" + id + ", 'ended')") &&
      run(db, "INSERT INTO MyTrip (tripId, status, start_time) VALUES (" + id +
                  ", 'end', '2026-01-01T00:00:00.000Z')");
  const std::int64_t record = sqlite3_last_insert_rowid(db);
  sqlite3_stmt* point = nullptr;
  seeded = seeded &&
           sqlite3_prepare_v2(db,
                              "INSERT INTO MyTripRoute (activity, altitude, latitude, longitude, "
                              "recorded_at, tripId, trip) VALUES ('M', 34.0, ?1, ?2, "
                              "'2026-01-01T00:00:00.000Z', ?3, ?4)",
                              -1, &point, nullptr) == SQLITE_OK;
  for (std::int64_t n = 0; seeded && n < kRoutePoints; ++n) {
    sqlite3_bind_double(point, 1, 52.5 + static_cast<double>(n) * 1e-6);
    sqlite3_bind_double(point, 2, 13.4 + static_cast<double>(n) * 1e-6);
    sqlite3_bind_text(point, 3, tripId.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(point, 4, record);
    seeded = sqlite3_step(point) == SQLITE_DONE;
    sqlite3_reset(point);
  }
  sqlite3_finalize(point);
  return run(db, seeded ? "COMMIT" : "ROLLBACK") && seeded;
}

// Rows of the trip left in the file; absent when it cannot be read.
std::optional<std::int64_t> tripRows(sqlite3* db, const std::string& tripId) {
  std::int64_t rows = 0;
  for (const auto& [table, column] : kTripTables) {
    sqlite3_stmt* count = nullptr;
    const std::string sql =
        std::string("SELECT count(*) FROM ") + table + " WHERE " + column + " = ?1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) != SQLITE_OK) return std::nullopt;
    sqlite3_bind_text(count, 1, tripId.c_str(), -1, SQLITE_STATIC);
    const bool read = sqlite3_step(count) == SQLITE_ROW;
    if (read) rows += sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    if (!read) return std::nullopt;
  }
  return rows;
}

// The time of each delete and the memory peaks over all of them.
struct Measures {
  double peak = 0;
  double growth = 0;

  // Times the delete, its memory peak started afresh (what filling the file freed handed back
  // first); what the delete answers.
  bool measure(benchmark::State& state, const std::function<bool()>& deleteTrip) {
    ::malloc_trim(0);
    resetPeakResident();
    const double before = residentMegabytes();
    const auto start = Clock::now();
    const bool deleted = deleteTrip();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    peak = std::max(peak, peakResidentMegabytes());
    growth = std::max(growth, peakResidentMegabytes() - before);
    return deleted;
  }

  void report(benchmark::State& state, const std::string& side, const std::string& timeGoal,
              const std::string& memoryGoal) const {
    state.counters["peak_rss_mb"] = peak;
    state.counters["rss_growth_mb"] = growth;
    state.counters["route_points"] = static_cast<double>(kRoutePoints);
    state.SetLabel(tableEntry(side, kTime, "real_time", timeGoal) + ";" +
                   tableEntry(side, kMemory, "rss_growth_mb", memoryGoal));
  }
};

void LibraryTripDelete(benchmark::State& state) {
  auto& store = TripStorageManager::shared();
  const auto file = storeFile();
  Measures measures;
  int trips = 0;
  for (auto _ : state) {
    const std::string tripId = "T" + std::to_string(++trips);
    {
      Connection seed(file);
      if (!seed.db || !seedTrip(seed.db, tripId)) {
        state.SkipWithError("the store could not be filled");
        break;
      }
    }
    const bool deleted = measures.measure(state, [&] {
      bool done = false;
      store.deleteTrip(tripId, [&](std::optional<std::string>, std::optional<TarvolinError> error) {
        done = !error;
      });
      return done;
    });
    Connection check(file);
    if (!deleted || !check.db || tripRows(check.db, tripId) != 0) {
      state.SkipWithError("the trip was not deleted whole");
      break;
    }
  }
  measures.report(state, "library", "<= 2", "<= +4");
}
BENCHMARK(LibraryTripDelete)
    ->Repetitions(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void RawTripDelete(benchmark::State& state) {
  // A file of its own with the trip tables as the library's store defines them.
  const auto file = platform::Environment::current().sandbox()->root() / "raw-trips.sqlite";
  std::filesystem::remove(file);
  bool ready = false;
  {
    Connection library(storeFile());
    Connection copy(file);
    ready = library.db && copy.db &&
            run(copy.db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    sqlite3_stmt* schema = nullptr;
    ready = ready && sqlite3_prepare_v2(library.db,
                                        "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL AND "
                                        "tbl_name IN ('TripsLocal', 'TripEventsLocal', 'MyTrip', "
                                        "'MyTripRoute') ORDER BY type DESC",
                                        -1, &schema, nullptr) == SQLITE_OK;
    while (ready && sqlite3_step(schema) == SQLITE_ROW) {
      ready = run(copy.db, reinterpret_cast<const char*>(sqlite3_column_text(schema, 0)));
    }
    sqlite3_finalize(schema);
  }
  Connection raw(file);
  sqlite3_stmt* deletes[std::size(kTripTables)] = {};
  for (std::size_t t = 0; ready && t < std::size(kTripTables); ++t) {
    const std::string sql = std::string("DELETE FROM ") + kTripTables[t].first + " WHERE " +
                            kTripTables[t].second + " = ?1";
    ready = sqlite3_prepare_v2(raw.db, sql.c_str(), -1, &deletes[t], nullptr) == SQLITE_OK;
  }
  Measures measures;
  int trips = 0;
  for (auto _ : state) {
    const std::string tripId = "T" + std::to_string(++trips);
    if (!ready || !seedTrip(raw.db, tripId)) {
      state.SkipWithError("the raw file could not be made or filled");
      break;
    }
    const bool deleted = measures.measure(state, [&] {
      bool done = run(raw.db, "BEGIN IMMEDIATE");
      for (auto* statement : deletes) {
        sqlite3_bind_text(statement, 1, tripId.c_str(), -1, SQLITE_STATIC);
        done = sqlite3_step(statement) == SQLITE_DONE && done;
        sqlite3_reset(statement);
      }
      return run(raw.db, "COMMIT") && done;
    });
    if (!deleted || tripRows(raw.db, tripId) != 0) {
      state.SkipWithError("raw SQLite did not delete the trip");
      break;
    }
  }
  for (auto* statement : deletes) sqlite3_finalize(statement);
  measures.report(state, "baseline", "", "");
}
BENCHMARK(RawTripDelete)
    ->Repetitions(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvolin::bench

int main(int argc, char** argv) {
  return tarvolin::bench::runInSandbox(argc, argv);
}
