// Queue inserts per second: one position stored through the offline queue
// (MQTTDataStorageManager::saveLocationData on the main queue, where the router calls it: the
// row's values read from the device and the settings, one row inserted and saved) against raw
// SQLite inserting the same row into a table of the same schema in a file of its own, in WAL
// mode with synchronous NORMAL, one transaction per row, through one prepared statement.
//
// Growth: the time of one insert with 100,000 rows already queued against an empty queue.
#include <benchmark/benchmark.h>

#include "pipeline/MQTTDataStorageManager.hpp"
#include "platform/Environment.hpp"
#include "support/BenchRun.hpp"
#include "support/QueueRows.hpp"

namespace tarvolin::bench {
namespace {

const std::string kMeasure = "P3 queue inserts per second";
const std::string kGrowth = "P3 queue insert time (100,000 rows queued vs empty)";

void LibraryQueueInsert(benchmark::State& state) {
  const std::int64_t queued = state.range(0);
  if (queued == 0) {
    state.SetLabel(tableEntry("library", kMeasure, "items_per_second", ">= 0.8") + ";" +
                   tableEntry("baseline", kGrowth, "real_time"));
  } else {
    state.SetLabel(tableEntry("library", kGrowth, "real_time", "<= 1.2"));
  }
  auto& queue = MQTTDataStorageManager::shared();
  queue.deleteAllRecords();  // each run starts on an empty table, as the baseline's does
  {
    // And on a compact file, as the baseline's fresh one is: the pages freed by emptying a large
    // queue would otherwise be reused one commit at a time, which costs each insert more writes.
    Connection store(storeFile());
    if (!store.db || sqlite3_exec(store.db, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("the store file could not be compacted");
      return;
    }
  }
  // Numbered apart from anything the library stores, straight through SQLite.
  if (queued > 0 && !seedQueue(1'000'000'000, queued)) {
    state.SkipWithError("the queue could not be filled");
    return;
  }
  const std::int64_t before = queuedRowCount().value_or(-1);
  const Location position({52.52, 13.405}, 34.0, 10.0, 5.0, 90.0, 1.2,
                          std::chrono::system_clock::now());
  platform::Environment::current().mainQueue()->sync([&] {
    for (auto _ : state) queue.saveLocationData(position, "M", false, 4);
  });
  if (queuedRowCount().value_or(-1) - before != state.iterations()) {
    state.SkipWithError("not every position was stored");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LibraryQueueInsert)->Arg(0)->Arg(100'000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void RawQueueInsert(benchmark::State& state) {
  // A file of its own with the queue's table as the library's store defines it.
  std::string schema;
  {
    sqlite3* store = nullptr;
    sqlite3_open(storeFile().c_str(), &store);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(store, "SELECT sql FROM sqlite_schema WHERE name = 'MqttLocationData'", -1,
                       &query, nullptr);
    if (sqlite3_step(query) == SQLITE_ROW) {
      schema = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
    }
    sqlite3_finalize(query);
    sqlite3_close(store);
  }
  const auto file = platform::Environment::current().sandbox()->root() / "raw-queue.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  const bool ready =
      !schema.empty() &&
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                   nullptr) == SQLITE_OK &&
      sqlite3_exec(db, (schema + ";").c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  bool stored = ready;
  {
    RowInserter inserter(db);
    const auto row = queuedRow(1);
    for (auto _ : state) stored = inserter.insert(row) && stored;
  }
  sqlite3_close(db);
  std::filesystem::remove(file);
  if (!stored) state.SkipWithError("raw SQLite refused a row");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(tableEntry("baseline", kMeasure, "items_per_second"));
}
BENCHMARK(RawQueueInsert)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvolin::bench

int main(int argc, char** argv) {
  return tarvolin::bench::runInSandbox(argc, argv);
}
