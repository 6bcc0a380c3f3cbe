// The benchmark table (scripts/bench-table) fed with the JSON records a benchmark program
// writes: what went wrong shows in the table and fails a strict run, never vanishes from it.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "peers/ChildProcess.hpp"
#include "peers/Loopback.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;

const std::string kTable = TARVOLIN_TEST_SOURCE_DIR "/../../scripts/bench-table";

/// One repetition's record; a non-empty `error` makes it a run that ended in that error.
json run(const std::string& name, const std::string& label, double realTime,
         const std::string& error = {}) {
  json record = {{"name", name},      {"run_name", name},      {"run_type", "iteration"},
                 {"iterations", 1},   {"real_time", realTime}, {"cpu_time", realTime},
                 {"time_unit", "ms"}, {"label", label}};
  if (!error.empty()) {
    record["error_occurred"] = true;
    record["error_message"] = error;
  }
  return record;
}

json median(json record) {
  record["name"] = record["run_name"].get<std::string>() + "_median";
  record["run_type"] = "aggregate";
  record["aggregate_name"] = "median";
  return record;
}

std::string records(const std::vector<json>& runs) {
  return json{{"context", json::object()}, {"benchmarks", runs}}.dump();
}

/// One run of the table over the files (name and text) under TARVOLIN_BENCH_STRICT=1, in a
/// folder of its own; several run at once, as each takes the interpreter's start-up.
class TableRun {
 public:
  TableRun(const std::vector<std::pair<std::string, std::string>>& files,
           const std::vector<std::string>& failedPrograms) {
    const auto results = folder_.path() / "results";
    std::filesystem::create_directories(results);
    for (const auto& [name, text] : files) {
      EXPECT_TRUE(peers::writeReadableFile(results / name, text));
    }
    std::vector<std::string> arguments = {kTable, results.string()};
    arguments.insert(arguments.end(), failedPrograms.begin(), failedPrograms.end());
    EXPECT_TRUE(child_.start(arguments, folder_.path() / "out", folder_.path() / "err",
                             {"TARVOLIN_BENCH_STRICT=1"}));
  }
  /// Waits for it to end: its exit status.
  int status() { return child_.wait(); }
  std::string table() const { return peers::readWholeFile(folder_.path() / "out"); }

 private:
  peers::ScratchFolder folder_{"tarvolin-bench-table"};
  peers::ChildProcess child_;
};

/// The table's line of the measure; empty when it has none.
std::string line(const std::string& table, const std::string& measure) {
  std::istringstream lines(table);
  for (std::string text; std::getline(lines, text);) {
    if (text.rfind("| " + measure + " ", 0) == 0) return text;
  }
  return {};
}

TEST(BenchTableTest, NothingThatWentWrongLeavesTheTableAndEachFailsAStrictRun) {
  const std::string library = "library|Replay|real_time|<= 1.5";
  const std::string baseline = "baseline|Replay|real_time";
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> failedPrograms;
    std::string measure;             // the row to look at
    std::vector<std::string> shown;  // what its line holds
    std::string said;                // what the table's notes say, if anything
    int status;                      // of the strict run
  };
  const std::vector<Case> cases = {
      {"a goal met",
       {{"a.json", records({run("Library", library, 12), run("Raw", baseline, 10)})}},
       {},
       "Replay",
       {"12.0 ms", "10.0 ms", "1.20", "<= 1.5 met"},
       "",
       0},
      {"a goal missed",
       {{"a.json", records({run("Library", library, 20), run("Raw", baseline, 10)})}},
       {},
       "Replay",
       {"2.00", "<= 1.5 MISSED"},
       "",
       1},
      {"the library's run ended in an error",
       {{"a.json", records({run("Library", library, 0, "the replay did not empty the queue"),
                            run("Raw", baseline, 10)})}},
       {},
       "Replay",
       {"| error ", "10.0 ms", "<= 1.5 ERROR"},
       "ERROR Replay: library: the replay did not empty the queue",
       1},
      {"one repetition of three ended in an error",
       {{"a.json", records({run("Library", library, 12), run("Library", library, 0, "timed out"),
                            run("Library", library, 12), median(run("Library", library, 12)),
                            run("Raw", baseline, 10)})}},
       {},
       "Replay",
       {"<= 1.5 ERROR"},
       "ERROR Replay: library: timed out",
       1},
      {"an errored run without a label",
       {{"a.json", records({run("Unlabelled/100000", "", 0, "no peer")})}},
       {},
       "Unlabelled/100000",
       {"ERROR"},
       "ERROR Unlabelled/100000: no peer",
       1},
      {"a goal without the figure to judge it",
       {{"a.json", records({run("Library", library, 12)})}},
       {},
       "Replay",
       {"12.0 ms", "<= 1.5 MISSED (not judged"},
       "",
       1},
      {"a label entry that cannot be read (a measure holding the separator)",
       {{"a.json", records({run("Library", "library|Replay; slow|real_time", 12)})}},
       {},
       "Library",
       {"ERROR"},
       "ERROR Library: a label entry that cannot be read",
       1},
      {"a record that cannot be read",
       {{"a.json", "{\"benchmarks\": [{\"name\": "}},
       {},
       "a.json",
       {"ERROR"},
       "ERROR a.json: the record cannot be read",
       1},
      {"a program that failed",
       {},
       {"bench_Crashed"},
       "bench_Crashed",
       {"ERROR"},
       "ERROR bench_Crashed: the program failed",
       1},
  };
  std::vector<std::unique_ptr<TableRun>> runs;
  for (const auto& c : cases) runs.push_back(std::make_unique<TableRun>(c.files, c.failedPrograms));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const int status = runs[i]->status();
    const auto table = runs[i]->table();
    EXPECT_EQ(status, c.status) << table;
    const auto shown = line(table, c.measure);
    EXPECT_FALSE(shown.empty()) << table;
    for (const auto& text : c.shown) {
      EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
    }
    EXPECT_NE(table.find(c.said), std::string::npos) << table;
  }
}

}  // namespace
}  // namespace tarvolin
