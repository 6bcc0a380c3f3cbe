// What a settings write, a log call and the logout wipe cost, beside a bare SQLite upsert (WAL,
// synchronous NORMAL, one prepared statement, one transaction per write). The argument is the
// length of the diagnostic history the suite holds when the measurement starts. The write
// measured is the one every position makes, of the last position's latitude: a key the suite
// keeps apart in its slot file (one write call, no transaction), not in its SQLite file, so the
// table's row names both sides.
//
// The memory rows: a process that opens the settings holding a history of 100,000 entries and
// logs against one whose history holds 1,000. Each is a process of its own (this program started
// again in a role), so that its resident size is its own: one writes the history, a second one,
// started afresh, opens the settings, logs 1,000 messages and reads its resident size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/AppUtilisReset.hpp"
#include "foundation/LoggerManager.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "peers/ChildProcess.hpp"
#include "peers/Loopback.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/Value.hpp"
#include "support/BenchRun.hpp"

namespace {

using namespace tarvolin;
using platform::Value;

constexpr char kHistoryKey[] = "savelocationServerLogs";

std::filesystem::path benchRoot() {
  return platform::Environment::current().sandbox()->root();
}

std::string writeMeasure(std::int64_t history) {
  return std::string("Settings write of the last position, history of ") +
         (history == 1 ? "1" : "100,000") + ": slot file vs SQLite upsert (CPU)";
}

Value historyEntry(std::int64_t i) {
  return Value(Value::Dictionary{
      {"timeStamp", Value("2026-01-01 05:30:00")},
      {"response",
       Value("Location received: 52.520008, 13.404954 accuracy 5.0 #" + std::to_string(i))},
  });
}

/// Puts a history of `entries` entries into the suite: all but the last in one write, the last
/// appended, so it is kept as the logger's appends keep it.
void setHistory(std::int64_t entries) {
  Value::List history;
  history.reserve(static_cast<std::size_t>(entries));
  for (std::int64_t i = 0; i + 1 < entries; ++i) history.push_back(historyEntry(i));
  auto suite = SharedUtil::userDefaultValue();
  suite->set(kHistoryKey, Value(std::move(history)));
  suite->append(kHistoryKey, historyEntry(entries - 1));
}

/// The settings a tracking user holds besides the history.
void setTypicalSettings() {
  SharedUtil::setDefaultString("pk_live_0123456789", kPublishKey);
  SharedUtil::setDefaultString("0a0b0c0d", kDeviceToken);
  SharedUtil::setDefaultString("user-0123456789", kUserId);
  SharedUtil::setDefaultString("app-0123456789", kUserAppId);
  SharedUtil::setDefaultString("account-0123456789", kAccountId);
  SharedUtil::setDefaultString("project-0123456789", kProjectId);
  for (const char* flag : kLocationPublishFieldKeys) SharedUtil::setDefaultBoolean(true, flag);
  for (const char* flag : {kGeofenceEvents, kTripEvents, kNearbyEvents, kLocationEvents,
                           kEventListener, kLocationListener, kLocationTrackingState, kPubSubState,
                           kIsLocationTracking, kOfflineTracking, kLoggingEnabled}) {
    SharedUtil::setDefaultBoolean(true, flag);
  }
  SharedUtil::setDefaultInteger(2, kTrackingOption);
  SharedUtil::setDefaultDouble(52.520008, kOrvaneLatitude);
  SharedUtil::setDefaultDouble(13.404954, kOrvaneLongitude);
  SharedUtil::setDefaultDictionary({{"gps", Value(true)}, {"at", Value("now")}}, kGPSStatus);
}

void BM_BareSqliteUpsert(benchmark::State& state) {
  const auto file = benchRoot() / "bare.sqlite";
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE kv (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* upsert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO kv (key, value) VALUES (?1, ?2) "
                     "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                     -1, &upsert, nullptr);
  double latitude = 52.0;
  for (auto _ : state) {
    sqlite3_bind_text(upsert, 1, kOrvaneLatitude, -1, SQLITE_STATIC);
    sqlite3_bind_double(upsert, 2, latitude += 0.000001);
    if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError("upsert failed");
    sqlite3_reset(upsert);
  }
  sqlite3_finalize(upsert);
  sqlite3_close(db);
  state.SetLabel(bench::tableEntry("baseline", writeMeasure(1), "cpu_time") + ";" +
                 bench::tableEntry("baseline", writeMeasure(100'000), "cpu_time"));
}
BENCHMARK(BM_BareSqliteUpsert);

void BM_SettingWrite(benchmark::State& state) {
  setHistory(state.range(0));
  double latitude = 52.0;
  for (auto _ : state) SharedUtil::setDefaultDouble(latitude += 0.000001, kOrvaneLatitude);
  if (state.range(0) == 1 || state.range(0) == 100'000) {
    state.SetLabel(bench::tableEntry("library", writeMeasure(state.range(0)), "cpu_time"));
  }
}
BENCHMARK(BM_SettingWrite)->Arg(1)->Arg(5'000)->Arg(100'000);

void BM_LogCall(benchmark::State& state) {
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  setHistory(state.range(0));
  std::int64_t i = 0;
  for (auto _ : state) {
    LoggerManager::sharedInstance().writeLocationToFile(
        "Location received: 52.520008, 13.404954 accuracy 5.0 #" + std::to_string(++i));
  }
}
BENCHMARK(BM_LogCall)->Arg(1)->Arg(5'000)->Arg(100'000);

// The suite's share of a log call: one entry added to the history.
void BM_HistoryAppend(benchmark::State& state) {
  setHistory(state.range(0));
  auto suite = SharedUtil::userDefaultValue();
  std::int64_t i = 0;
  for (auto _ : state) suite->append(kHistoryKey, historyEntry(++i));
}
BENCHMARK(BM_HistoryAppend)->Arg(1)->Arg(5'000)->Arg(100'000);

void BM_Wipe(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    setTypicalSettings();
    setHistory(state.range(0));
    state.ResumeTiming();
    benchmark::DoNotOptimize(AppUtilis::resetDefaults());
  }
}
BENCHMARK(BM_Wipe)->Arg(1)->Arg(5'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// ---- Resident memory against the history's length ----

const std::string kHistoryMemory = "Settings RSS MB, log history of 100,000 entries vs 1,000";
// The option that starts this program in a role: "write <entries>" or "log".
constexpr char kHistoryRole[] = "--history-host";
constexpr int kLoggedMessages = 1'000;

// In a role, in the sandbox TARVOLIN_HOME names: writes a history of the given length, or opens
// the settings, logs and prints its resident size on standard output.
int runHistoryHost(const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && arguments[0] == "write") {
    setTypicalSettings();
    setHistory(std::stoll(arguments[1]));
    return SharedUtil::userDefaultValue()->flush() ? 0 : 3;
  }
  if (arguments.size() != 1 || arguments[0] != "log") return 2;
  auto& logger = LoggerManager::sharedInstance();
  for (int i = 0; i < kLoggedMessages; ++i) {
    logger.writeLocationToFile("Location received: 52.520008, 13.404954 accuracy 5.0 #" +
                               std::to_string(i));
  }
  std::cout << bench::residentMegabytes() << '\n';
  return std::cout ? 0 : 3;
}

// The resident size of a process that logs against a history of that length; absent when a
// role failed.
std::optional<double> historyHostMegabytes(std::int64_t entries) {
  static auto& folder = *new peers::ScratchFolder("tarvolin-bench-history");
  static auto& written = *new std::map<std::int64_t, std::filesystem::path>;
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto home = folder.path() / std::to_string(entries);
  const auto run = [&](const std::vector<std::string>& role, const std::string& name) {
    peers::ChildProcess child;
    std::vector<std::string> arguments = {self, kHistoryRole};
    arguments.insert(arguments.end(), role.begin(), role.end());
    if (!child.start(arguments, home / (name + ".out"), home / (name + ".err"),
                     {"TARVOLIN_HOME=" + home.string()})) {
      return false;
    }
    return child.wait() == 0;
  };
  if (!written.count(entries)) {
    std::error_code made;
    std::filesystem::create_directories(home, made);
    if (made || !run({"write", std::to_string(entries)}, "write")) return std::nullopt;
    written.emplace(entries, home);
  }
  std::filesystem::remove(home / "log.out");
  if (!run({"log"}, "log")) return std::nullopt;
  std::ifstream out(home / "log.out");
  double megabytes = 0;
  if (!(out >> megabytes)) return std::nullopt;
  return megabytes;
}

void BM_HistoryMemory(benchmark::State& state) {
  state.SetLabel(state.range(0) == 100'000
                     ? bench::tableEntry("library", kHistoryMemory, "rss_mb", "<= +2")
                     : bench::tableEntry("baseline", kHistoryMemory, "rss_mb"));
  std::optional<double> megabytes;
  for (auto _ : state) {
    megabytes = historyHostMegabytes(state.range(0));
    if (!megabytes) {
      state.SkipWithError("a history host failed");
      return;
    }
  }
  state.counters["rss_mb"] = *megabytes;
}
BENCHMARK(BM_HistoryMemory)->Arg(1'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kHistoryRole) {
    return runHistoryHost(std::vector<std::string>(argv + 2, argv + argc));
  }
  return tarvolin::bench::runInSandbox(argc, argv);
}
