// The replay of the offline queue against a link that acknowledges every publish from a thread
// of its own, as a broker's client does: rows per second, and the process's peak memory after
// replaying backlogs of growing length (it stays flat when the replay reads in pages). The
// baseline reads every row at once and deletes each by its row id, the least a replay does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "messaging/MQTTManager.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {
namespace {

// Takes every publish and acknowledges it on its own thread, in order.
class AcknowledgingLink final : public MQTTManager {
 public:
  AcknowledgingLink() : thread_([this] { run(); }) { connected = true; }
  ~AcknowledgingLink() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void publish(const std::string&, PublishCompletion completion,
               AcknowledgementHandler acknowledged) override {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(acknowledged));
    }
    changed_.notify_all();
    completion(true);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) return;
      auto handler = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      if (handler) handler(true);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<AcknowledgementHandler> pending_;
  bool stop_ = false;
  std::thread thread_;
};

std::filesystem::path storeFile() {
  return platform::Environment::current().sandbox()->documents() / CoreDataStack::kStoreFileName;
}

// Fills the queue straight through SQLite, so that seeding costs the process no memory.
void seed(std::int64_t rows) {
  CoreDataStack().managedObjectContext();  // makes the file and its tables
  sqlite3* db = nullptr;
  sqlite3_open(storeFile().c_str(), &db);
  sqlite3_busy_timeout(db, 10'000);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO MqttLocationData (latitude, longitude, location_id, recorded_at, "
                     "activity, tracking_mode, user_id, app_id) VALUES (?1, 13.4, ?2, "
                     "'2026-01-01T00:00:00.000Z', 'M', 'active', 'user-1', 'app-1')",
                     -1, &insert, nullptr);
  for (std::int64_t i = 0; i < rows; ++i) {
    const auto id = "65a0c0de" + std::to_string(1'000'000'000'000'000 + i);
    sqlite3_bind_double(insert, 1, 52.0 + static_cast<double>(i) / 1e6);
    sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Replay(benchmark::State& state) {
  auto link = std::make_shared<AcknowledgingLink>();
  MQTTManager::setSharedForTesting(link);
  MQTTDataStorageManager::setSharedForTesting(std::make_shared<MQTTDataStorageManager>());
  auto& replayer = MqttOfflineLocationUtils::sharedInstance();
  for (auto _ : state) {
    state.PauseTiming();
    seed(state.range(0));
    state.ResumeTiming();
    replayer.replayStoredMessages();
    while (replayer.isReplaying()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["peak_rss_mb"] = peakMegabytes();
  MQTTManager::setSharedForTesting(nullptr);
}
BENCHMARK(BM_Replay)->Arg(1'000)->Arg(10'000)->Arg(100'000)->UseRealTime()->Unit(
    benchmark::kMillisecond);

void BM_RawFetchAllThenDeleteEachByRowId(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    seed(state.range(0));
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open(storeFile().c_str(), &db);
    std::vector<std::int64_t> pks;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM MqttLocationData", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) pks.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM MqttLocationData WHERE pk = ?1", -1, &remove, nullptr);
    for (const auto pk : pks) {
      sqlite3_bind_int64(remove, 1, pk);
      sqlite3_step(remove);
      sqlite3_reset(remove);
    }
    sqlite3_finalize(remove);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RawFetchAllThenDeleteEachByRowId)
    ->UseRealTime()
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvolin

int main(int argc, char** argv) {
  // A sandbox of the benchmark's own, removed at the end.
  std::string folder = (std::filesystem::temp_directory_path() / "tarvolin-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 2;
  ::setenv("TARVOLIN_HOME", folder.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(folder);
  return 0;
}
