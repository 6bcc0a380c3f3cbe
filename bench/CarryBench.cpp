// What a carry out of a damaged file costs where its pages claim more than the bytes there hold
// or are damaged as a failing disk or an attacker leaves them, beside a carry out of the healthy
// file it was crafted from (the same size on disk): each shape of tests/support/CraftedPages.hpp.
// Each carry runs in a process of its own (this program started again in a role), which reports
// its time, its peak resident memory and the rows it carried, so that all are the carry's own.
//
// The roles also serve a measurement by hand:
//   bench_CarryBench --make <n> <folder>         writes the nth shape (from 0) into
//                                                <folder>/healthy.sqlite and crafted.sqlite
//   bench_CarryBench --carry <file>              carries the file's tables into a new file beside
//                                                it; prints milliseconds, peak RSS in KB, rows
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "peers/ChildProcess.hpp"
#include "peers/Loopback.hpp"
#include "platform/storage/RowCarry.hpp"
#include "support/BenchRun.hpp"
#include "support/CraftedPages.hpp"

namespace {

using namespace tarvolin;
namespace fs = std::filesystem;

constexpr char kWithRowIds[] = "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)";
constexpr char kWithKeys[] = "CREATE TABLE t (key TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID";

/// A table "t" of `rows` rows (row ids from `firstId`, or keys as the settings hold them), each
/// body `body` bytes long (or as long as `length` says of the nth row), written into a file made
/// with `schema` and finished by `after` (both the healthy file and the one crafted from it, with
/// its log), then crafted.
struct Shape {
  const char* name;
  std::string schema;
  bool keys;
  int rows;
  std::size_t body;
  std::function<void(const fs::path&)> craft;
  std::int64_t firstId = 1;
  std::function<std::size_t(int)> length = {};
  std::function<void(const fs::path&)> after = {};
};

/// A table without row ids whose root is one cell whose key overflows into a page that points
/// to itself, claiming as many bytes as the file holds (CraftedPages.hpp).
Shape loopingRootKey(const char* name, int rows, bool longKey) {
  return {name, kWithKeys, true, rows, 60, [longKey](const fs::path& file) {
            testing::loopingRootKey(file, "t", fs::file_size(file), longKey);
          }};
}

/// The main file of a file in log mode cut by `bytes`, a commit of the log claiming its pages.
Shape cutFile(const char* name, std::uintmax_t bytes) {
  return {name,
          kWithRowIds,
          false,
          2'000,
          40,
          [bytes](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - bytes); },
          1,
          {},
          [](const fs::path& file) {
            testing::execute(file, "PRAGMA journal_mode = WAL; PRAGMA user_version = 7", true);
          }};
}

/// The looping root key (as loopingRootKey's shapes), then the file stretched to `bytes` with a
/// hole, its first page claiming every page of it.
void stretched(const fs::path& file, std::uintmax_t bytes) {
  testing::loopingRootKey(file, "t", fs::file_size(file), true);
  testing::stretchWithAHole(file, bytes);
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"fan-out onto one cell, row ids, 86 KB", kWithRowIds, false, 400, 200,
       [](const fs::path& file) { testing::fanOntoOneCell(file, "t"); }},
      {"fan-out onto one cell, keys, 57 KB", kWithKeys, true, 600, 60,
       [](const fs::path& file) { testing::fanOntoOneCell(file, "t"); }},
      {"fan-out onto one cell, pages of 64 KB, 1.3 MB",
       std::string("PRAGMA page_size = 65536; ") + kWithRowIds, false, 6'000, 200,
       [](const fs::path& file) { testing::fanOntoOneCell(file, "t"); }},
      {"looping record under a leaf's cells, keys, 1.1 MB", kWithKeys, true, 14'000, 60,
       [](const fs::path& file) { testing::loopingRecord(file, "t", std::uint64_t{1} << 30); }},
      {"looping record under a leaf's cells, row ids, 86 KB", kWithRowIds, false, 400, 200,
       [](const fs::path& file) {
         testing::loopingRecord(file, "t", fs::file_size(file) - 4'096);
       }},
      {"100,000,000 pages claimed by page 1 and the log, 49 KB + 12 KB log",
       std::string("PRAGMA journal_mode = WAL; ") + kWithKeys, true, 600, 60,
       [](const fs::path& file) {
         testing::inflatedInTheLog(file, "t", 100'000'000, std::uint64_t{1} << 30);
       }},
      {"stretched to 1 GiB with a hole, keys", kWithKeys, true, 600, 60,
       [](const fs::path& file) {
         testing::stretchedWithAHole(file, "t", std::uintmax_t{1} << 30,
                                     (std::uint64_t{1} << 31) - 1);
       }},
      {"inner keys jumping between 0 and the largest row id, 200,000 rows", kWithRowIds, false,
       200'000, 40,
       [](const fs::path& file) {
         // An inner page above the leaves: the root's first child.
         testing::FileImage image(file);
         const auto page = image.child(testing::rootPageOf(file, "t"), 0);
         testing::jumpingKeys(file, page, (1 << 14) + 200'000);
       },
       1 << 14},
      {"every row's record looping through one page, row ids, 276 KB", kWithRowIds, false, 400, 600,
       [](const fs::path& file) { testing::loopingRows(file, "t", fs::file_size(file)); }},
      {"a child of one table's root pointing at another's root, 2 x 3,000 rows",
       kWithRowIds,
       false,
       3'000,
       60,
       [](const fs::path& file) { testing::pointedIntoAnotherTree(file, "t", "u"); },
       1,
       {},
       [](const fs::path& file) {
         testing::execute(
             file,
             "CREATE TABLE u (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO u SELECT * FROM t");
       }},
      cutFile("main file of a log's commit cut by 1,000 bytes, 2,000 rows", 1'000),
      cutFile("main file of a log's commit cut by 2,000 bytes, 2,000 rows", 2'000),
      cutFile("main file of a log's commit cut by 3,000 bytes, 2,000 rows", 3'000),
      {"two rows of 2.2 MB overflowing into a page that points to itself, claiming 9.3 MB, among "
       "20,000",
       kWithRowIds, false, 20'002, 250,
       [](const fs::path& file) {
         testing::loopingLongRows(file, testing::leavesOf(file, "t"), {3, 4}, 9'300'000);
       },
       1, [](int n) -> std::size_t { return n == 2 || n == 3 ? 2'200'000 : 250; }},
      loopingRootKey("the root's one key in its first bytes, overflowing into a page that points "
                     "to itself, 1 MB",
                     11'000, false),
      loopingRootKey("the root's one key all of its record, overflowing into a page that points "
                     "to itself, 1 MB",
                     11'000, true),
      loopingRootKey("the root's one key looping, all of its record, 10 MB", 110'000, true),
      loopingRootKey("the root's one key looping, all of its record, 30 MB", 330'000, true),
      {"the root's one key looping, 1 MB, and a hole of 100 MB its first page claims", kWithKeys,
       true, 11'000, 60, [](const fs::path& file) { stretched(file, 100 << 20); }},
      {"the root's one key looping, 1 MB, and a hole of 1 GiB its first page claims", kWithKeys,
       true, 11'000, 60, [](const fs::path& file) { stretched(file, std::uintmax_t{1} << 30); }},
      {"the root's one key looping, 1 MB, and a log of 2 GiB, a hole but for a commit claiming "
       "512,000 pages",
       std::string("PRAGMA journal_mode = WAL; ") + kWithKeys, true, 11'000, 60,
       [](const fs::path& file) {
         testing::loopingRootKey(file, "t", fs::file_size(file), true);
         testing::sparseLogClaiming(file, 512'000, std::uintmax_t{2} << 30);
       }},
  };
  return all;
}

void writeTable(const fs::path& file, const Shape& shape) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, shape.schema.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2)", -1, &insert, nullptr);
  for (int n = 0; n < shape.rows; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "tarvolin.key%06d", n);
    if (shape.keys) {
      sqlite3_bind_text(insert, 1, key, -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int64(insert, 1, shape.firstId + n);
    }
    const std::size_t length = shape.length ? shape.length(n) : shape.body;
    const std::string body = (std::string(key) + "-" + std::string(length, 'b')).substr(0, length);
    sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

/// Writes the shape's healthy file and the crafted one into the folder.
bool make(const Shape& shape, const fs::path& folder) {
  std::error_code made;
  fs::create_directories(folder, made);
  const auto healthy = folder / "healthy.sqlite", crafted = folder / "crafted.sqlite";
  writeTable(healthy, shape);
  if (shape.after) shape.after(healthy);
  for (const char* end : {"", "-wal"}) {
    if (!fs::exists(healthy.string() + end)) continue;
    fs::copy_file(healthy.string() + end, crafted.string() + end,
                  fs::copy_options::overwrite_existing, made);
    if (made) return false;
  }
  shape.craft(crafted);
  // The target of a carry gets the healthy file's tables.
  std::string schema;
  testing::withQuery(healthy, "SELECT sql FROM sqlite_schema WHERE type = 'table'",
                     [&](sqlite3_stmt* tables) {
                       while (sqlite3_step(tables) == SQLITE_ROW) {
                         schema += testing::textOf(tables, 0) + ";\n";
                       }
                     });
  std::ofstream(folder / "schema.sql") << schema;
  return true;
}

/// In a role: carries the file's tables into a new file beside it (made with the schema kept
/// beside it) and prints the carry's milliseconds, the process's peak resident KB and the rows
/// carried.
int carryRole(const fs::path& from) {
  const auto into = from.parent_path() / (from.stem().string() + ".carried.sqlite");
  fs::remove(into);
  std::ifstream schemaFile(from.parent_path() / "schema.sql");
  const std::string schema((std::istreambuf_iterator<char>(schemaFile)), {});
  sqlite3* db = nullptr;
  if (sqlite3_open(into.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return 3;
  }
  std::vector<std::string> tables;
  testing::withQuery(db, "SELECT name FROM sqlite_schema WHERE type = 'table'",
                     [&](sqlite3_stmt* names) {
                       while (sqlite3_step(names) == SQLITE_ROW) {
                         tables.push_back(testing::textOf(names, 0));
                       }
                     });
  const auto start = std::chrono::steady_clock::now();
  const auto carried = platform::carryRows(db, from, tables);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  sqlite3_close(db);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << took.count() << ' ' << usage.ru_maxrss << ' ' << carried.value_or(0) << '\n';
  return carried ? 0 : 4;
}

constexpr char kMakeRole[] = "--make";
constexpr char kCarryRole[] = "--carry";

/// The time (ms) and peak resident size (MB) of a carry of the shape's healthy or crafted file,
/// each in a process of its own; absent when a role failed.
std::optional<std::pair<double, double>> measured(const Shape& shape, bool crafted) {
  // Removed as the program ends: the shapes take some 50 MB.
  static const peers::ScratchFolder folder("tarvolin-bench-carry");
  static std::map<std::string, bool> made;
  const auto self = fs::read_symlink("/proc/self/exe").string();
  const auto home = folder.path() / std::to_string(&shape - shapes().data());
  const auto run = [&](const std::vector<std::string>& role) {
    peers::ChildProcess child;
    std::vector<std::string> arguments = {self};
    arguments.insert(arguments.end(), role.begin(), role.end());
    fs::remove(home / "role.out");
    return child.start(arguments, home / "role.out", home / "role.err") && child.wait() == 0;
  };
  if (!made[shape.name]) {
    fs::create_directories(home);
    if (!run({kMakeRole, std::to_string(&shape - shapes().data()), home.string()})) {
      return std::nullopt;
    }
    made[shape.name] = true;
  }
  const auto file = home / (crafted ? "crafted.sqlite" : "healthy.sqlite");
  if (!run({kCarryRole, file.string()})) return std::nullopt;
  std::ifstream out(home / "role.out");
  double milliseconds = 0, kilobytes = 0;
  if (!(out >> milliseconds >> kilobytes)) return std::nullopt;
  return std::make_pair(milliseconds, kilobytes / 1024.0);
}

void BM_Carry(benchmark::State& state) {
  const auto& shape = shapes().at(static_cast<std::size_t>(state.range(0)));
  const bool crafted = state.range(1) == 1;
  const std::string side = crafted ? "library" : "baseline";
  const std::string measure = std::string("Carry, ") + shape.name + ": crafted vs healthy";
  state.SetLabel(
      bench::tableEntry(side, measure + " (ms)", "carry_ms", crafted ? "<= 3" : "") + ";" +
      bench::tableEntry(side, measure + " (peak RSS MB)", "peak_rss_mb", crafted ? "<= +16" : ""));
  std::optional<std::pair<double, double>> result;
  for (auto _ : state) {
    result = measured(shape, crafted);
    if (!result) {
      state.SkipWithError("a carry's process failed");
      return;
    }
  }
  state.counters["carry_ms"] = result->first;
  state.counters["peak_rss_mb"] = result->second;
}

void shapeArguments(benchmark::internal::Benchmark* benchmark) {
  for (std::size_t i = 0; i < shapes().size(); ++i) {
    for (int crafted : {0, 1}) benchmark->Args({static_cast<std::int64_t>(i), crafted});
  }
}
BENCHMARK(BM_Carry)->Apply(shapeArguments)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == kMakeRole) {
    return make(shapes().at(std::stoul(argv[2])), argv[3]) ? 0 : 3;
  }
  if (argc == 3 && std::string(argv[1]) == kCarryRole) return carryRole(argv[2]);
  return tarvolin::bench::runInSandbox(argc, argv);
}
