// The host's look at the offline queue, DeliveryMonitor::queuedLocationIds, with 100,000 rows
// queued: its time and how far it lifts the process's resident size, against raw SQLite reading
// the same ids (one prepared SELECT of the id column in row order into a list of texts).
//
// Memory: the peak resident size during one call less the resident size before it, the peak
// reset first and what earlier calls freed handed back to the kernel; the ids returned count, as
// the host holds them.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/BenchRun.hpp"
#include "support/QueueRows.hpp"
#include "tarvolin/DeliveryMonitor.hpp"

namespace tarvolin::bench {
namespace {

constexpr std::int64_t kRows = 100'000;
const std::string kTime = "Queued ids, 100,000 rows: time per call (vs raw SQLite SELECT)";
const std::string kMemory = "Queued ids, 100,000 rows: RSS growth MB (vs raw SQLite SELECT)";

bool queueFilled() {
  static const bool filled = seedQueue(0, kRows);
  return filled;
}

/// Times each call of `read` (which answers the ids it read) and keeps its resident growth.
void measure(benchmark::State& state, const std::function<std::vector<std::string>()>& read) {
  using Clock = std::chrono::steady_clock;
  if (!queueFilled()) {
    state.SkipWithError("the queue could not be filled");
    return;
  }
  double growth = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    resetPeakResident();
    const double before = residentMegabytes();
    const auto start = Clock::now();
    auto ids = read();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    growth = std::max(growth, peakResidentMegabytes() - before);
    if (ids.size() != static_cast<std::size_t>(kRows)) {
      state.SkipWithError("not every queued id was read");
      return;
    }
  }
  state.counters["rss_growth_mb"] = growth;
}

void LibraryQueuedIds(benchmark::State& state) {
  state.SetLabel(tableEntry("library", kTime, "real_time", "<= 2") + ";" +
                 tableEntry("library", kMemory, "rss_growth_mb", "<= +2"));
  measure(state, [] { return DeliveryMonitor::queuedLocationIds(); });
}
BENCHMARK(LibraryQueuedIds)->UseManualTime()->Unit(benchmark::kMillisecond);

void RawQueuedIds(benchmark::State& state) {
  state.SetLabel(tableEntry("baseline", kTime, "real_time") + ";" +
                 tableEntry("baseline", kMemory, "rss_growth_mb"));
  measure(state, [] {
    std::vector<std::string> ids;
    Connection store(storeFile());
    sqlite3_stmt* select = nullptr;
    if (store.db &&
        sqlite3_prepare_v2(store.db, "SELECT location_id FROM MqttLocationData ORDER BY pk", -1,
                           &select, nullptr) == SQLITE_OK) {
      while (sqlite3_step(select) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(select, 0);
        ids.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(select);
    return ids;
  });
}
BENCHMARK(RawQueuedIds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvolin::bench

int main(int argc, char** argv) {
  return tarvolin::bench::runInSandbox(argc, argv);
}
