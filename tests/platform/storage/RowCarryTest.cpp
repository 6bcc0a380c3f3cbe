// The rows carried out of a damaged database file into a new one are the rows that still read
// one by one, whichever pages around them are damaged: in a table with row ids, close together
// or far apart, and in a table without row ids, by its keys. Pages that claim more than the
// bytes there hold cost the carry no more than a healthy file of the same size.
#include "platform/storage/RowCarry.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/CraftedPages.hpp"
#include "support/DamagedPage.hpp"
#include "support/FreshSandbox.hpp"

namespace tarvolin::platform {
namespace {

/// A file's only table, "t": its schema, the column its rows are read by, and its rows in order,
/// each a key (a row id or a text) with the length of its body.
struct Table {
  const char* schema;
  const char* key;
  std::vector<std::pair<std::string, std::size_t>> rows;

  std::vector<std::string> keys() const {
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.push_back(row.first);
    return keys;
  }
};

constexpr char kWithRowIds[] = "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)";
// As the queue's rows are numbered.
constexpr char kNumbered[] = "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT)";
constexpr char kWithKeys[] = "CREATE TABLE t (key TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID";

sqlite3* openWith(const std::filesystem::path& file, const char* schema) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
  return db;
}

/// The body a row is written with: its key, then as many more bytes as make its length.
std::string bodyOf(const std::string& key, std::size_t length) {
  return (key + "-" + std::string(length, 'b')).substr(0, length);
}

/// Writes the rows in order into a new file, each body beginning with its key.
void write(const std::filesystem::path& file, const Table& table) {
  sqlite3* db = openWith(file, table.schema);
  sqlite3_stmt* insert = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2)", -1, &insert, nullptr);
  for (const auto& [key, length] : table.rows) {
    const auto body = bodyOf(key, length);
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << key;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

/// Row ids from 1 to `last`, each row's body as long as `length` says.
std::vector<std::pair<std::string, std::size_t>> rowIds(
    int last, const std::function<std::size_t(int)>& length) {
  std::vector<std::pair<std::string, std::size_t>> rows;
  for (int id = 1; id <= last; ++id) rows.emplace_back(std::to_string(id), length(id));
  return rows;
}

/// Row lengths from 50 to 549 bytes, in a fixed pseudo-random order.
std::function<std::size_t(int)> scatteredLengths() {
  auto state = std::make_shared<std::uint32_t>(2'654'435'762u);
  return [state](int) {
    *state = *state * 1'103'515'245u + 12'345u;
    return std::size_t{50} + (*state >> 8) % 500;
  };
}

/// 600 keys, as the settings hold them.
std::vector<std::pair<std::string, std::size_t>> settingsKeys() {
  std::vector<std::pair<std::string, std::size_t>> rows;
  for (int n = 0; n < 600; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "tarvolin.key%03d", n);
    rows.emplace_back(key, 60);
  }
  return rows;
}

/// 120 keys of 1,500 bytes that share their first 1,490: longer than a page holds of a key.
std::vector<std::pair<std::string, std::size_t>> longKeys() {
  std::vector<std::pair<std::string, std::size_t>> rows;
  for (int n = 0; n < 120; ++n) {
    char end[16];
    std::snprintf(end, sizeof end, "%010d", n);
    rows.emplace_back(std::string(1'490, 'k') + end, 20);
  }
  return rows;
}

/// A carry of a table's rows out of a damaged file into a new one, as the new file shows it.
struct Carried {
  std::size_t stillRead = 0;  // the rows of the damaged file that read one by one
  std::optional<std::size_t> counted;
  std::size_t rows = 0;  // in the new file: those of the keys written
  std::size_t all = 0;   // in the new file: all of them (a damaged row may read, its key garbled)
  /// Rows that read one by one in the damaged file and are not in the new one as they read.
  std::vector<std::string> missing;
  /// Rows in the new file that differ from what was written.
  std::vector<std::string> unwritten;
  /// Rows in the new file that differ from what was written and from what reads alone in the
  /// damaged file.
  std::vector<std::string> invented;
};

Carried carry(const std::filesystem::path& damaged, const Table& table, CarryWork* work = nullptr) {
  const auto keys = table.keys();
  const auto stillRead = testing::rowsReadingOneByOne(damaged, "t", table.key, "body", keys);
  const auto newFile = damaged.parent_path() / "new.sqlite";
  std::filesystem::remove(newFile);
  sqlite3* into = openWith(newFile, table.schema);
  Carried carried;
  carried.counted = carryRows(into, damaged, {"t"}, work);
  sqlite3_close(into);
  const auto rows = testing::rowsReadingOneByOne(newFile, "t", table.key, "body", keys);
  const std::map<std::string, std::string> taken(rows.begin(), rows.end());
  for (const auto& [key, body] : stillRead) {
    if (const auto found = taken.find(key); found == taken.end() || found->second != body) {
      carried.missing.push_back(key);
    }
  }
  const std::map<std::string, std::string> read(stillRead.begin(), stillRead.end());
  for (const auto& [key, length] : table.rows) {
    if (const auto found = taken.find(key);
        found != taken.end() && found->second != bodyOf(key, length)) {
      carried.unwritten.push_back(key);
      if (const auto asRead = read.find(key);
          asRead == read.end() || asRead->second != found->second) {
        carried.invented.push_back(key);
      }
    }
  }
  carried.stillRead = stillRead.size();
  carried.rows = rows.size();
  testing::withQuery(newFile, "SELECT count(*) FROM t", [&](sqlite3_stmt* query) {
    if (sqlite3_step(query) == SQLITE_ROW) {
      carried.all = static_cast<std::size_t>(sqlite3_column_int64(query, 0));
    }
  });
  return carried;
}

/// Carries the table's rows out of the damaged file into a new one, and checks them: every row
/// that still reads one by one is carried as it was, and each row carried is one that was
/// written. A carry may take more rows than read one by one (a scan goes past a row that a search
/// by key for its neighbours meets damaged), never fewer; it counts each row it took.
void expectCarried(const std::filesystem::path& damaged, const Table& table) {
  const auto carried = carry(damaged, table);
  ASSERT_LT(carried.stillRead, table.rows.size());
  ASSERT_GT(carried.stillRead, table.rows.size() / 3);
  EXPECT_EQ(carried.missing, std::vector<std::string>{});
  EXPECT_EQ(carried.unwritten, std::vector<std::string>{});
  EXPECT_GE(carried.rows, carried.stillRead);
  EXPECT_EQ(carried.counted, carried.all);
  EXPECT_EQ(carried.all, carried.rows);
}

TEST(RowCarry, EveryRowThatStillReadsIsCarriedWhateverPagesAroundItAreDamaged) {
  // Runs of 20 rows, each run filling a leaf of its own, 1.25 x 2^40 row ids apart; the seventh
  // follows the sixth 2^36 apart, so its leaf spans few row ids among many.
  std::vector<std::pair<std::string, std::size_t>> farApart;
  std::int64_t start = 0;
  for (int run = 0; run < 12; ++run) {
    start += run == 6 ? std::int64_t{1} << 36 : std::int64_t{5} << 38;
    for (int n = 0; n < 20; ++n) farApart.emplace_back(std::to_string(start + n), 185);
  }
  const struct {
    const char* name;
    Table table;
    /// The pages to damage, given the file's leaves; or what it damages itself.
    std::function<std::vector<std::int64_t>(const std::filesystem::path&,
                                            const std::vector<testing::Leaf>&)>
        damaged;
  } cases[] = {
      {"row ids: two damaged pages around a readable one",
       // Short rows, but two long ones that make a leaf of few row ids.
       {kWithRowIds, "id", rowIds(3'000, [](int id) { return id / 2 == 750 ? 1'900 : 20; })},
       [](const auto&, const auto& leaves) { return testing::aroundTheSmallestLeaf(leaves); }},
      {"row ids: every other page damaged",
       {kWithRowIds, "id", rowIds(2'000, [](int id) { return 10 + id * 7'919 % 500; })},
       [](const auto&, const auto& leaves) {
         std::vector<std::int64_t> odd;
         for (std::size_t i = 1; i < leaves.size(); i += 2) odd.push_back(leaves[i].page);
         return odd;
       }},
      {"row ids: the first and the last page damaged",
       {kWithRowIds, "id", rowIds(3'000, [](int) { return 20; })},
       [](const auto&, const auto& leaves) {
         return std::vector<std::int64_t>{leaves.front().page, leaves.back().page};
       }},
      {"row ids far apart: two damaged pages around a readable one",
       {kWithRowIds, "id", farApart},
       [](const auto&, const auto& leaves) {
         EXPECT_EQ(leaves.size(), 12u);
         for (const auto& leaf : leaves) EXPECT_EQ(leaf.rows, 20) << "a leaf for each run";
         return std::vector<std::int64_t>{leaves.at(5).page, leaves.at(7).page};
       }},
      {"row ids as the queue numbers them: every other page damaged, the last among them",
       // A dozen to a page, as queued positions' rows are, each of its own length.
       {kNumbered, "id", rowIds(10'000, scatteredLengths())},
       [](const auto&, const auto& leaves) { return testing::everyOtherFromTheLast(leaves); }},
      {"row ids: a damaged row on a page that reads",
       {kWithRowIds, "id", rowIds(2'000, [](int) { return 40; })},
       [](const auto& file, const auto& leaves) {
         testing::damageRowOn(file, leaves.at(3).page, leaves.at(3).rows / 2);
         return std::vector<std::int64_t>{};
       }},
      {"keys: the first page damaged",
       {kWithKeys, "key", settingsKeys()},
       [](const auto&, const auto& leaves) {
         return std::vector<std::int64_t>{leaves.front().page};
       }},
      {"keys: every other page damaged, the last among them",
       {kWithKeys, "key", settingsKeys()},
       [](const auto&, const auto& leaves) { return testing::everyOtherFromTheLast(leaves); }},
      {"keys: a damaged row on a page that reads",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& file, const auto& leaves) {
         testing::damageRowOn(file, leaves.at(2).page, leaves.at(2).rows / 2);
         return std::vector<std::int64_t>{};
       }},
      {"keys longer than a page holds: every other page damaged, the last among them",
       {kWithKeys, "key", longKeys()},
       [](const auto&, const auto& leaves) { return testing::everyOtherFromTheLast(leaves); }},
      {"keys: a damaged page in the middle",
       {kWithKeys, "key", settingsKeys()},
       [](const auto&, const auto& leaves) {
         return std::vector<std::int64_t>{leaves[leaves.size() / 2].page};
       }},
      {"keys: two damaged pages around a readable one",
       {kWithKeys, "key", settingsKeys()},
       [](const auto&, const auto& leaves) {
         return std::vector<std::int64_t>{leaves[leaves.size() / 2 - 1].page,
                                          leaves[leaves.size() / 2 + 1].page};
       }},
  };
  for (const auto& c : cases) {
    const auto folder = testing::freshFolder();
    const auto damagedFile = folder / "damaged.sqlite";
    write(damagedFile, c.table);
    testing::damagePages(damagedFile, c.damaged(damagedFile, testing::leavesOf(damagedFile, "t")));
    SCOPED_TRACE(c.name);
    expectCarried(damagedFile, c.table);
  }
}

TEST(RowCarry, GarbageAnywhereOnThePagesCostsOnlyWhatNoLongerReads) {
  // Runs of random bytes written anywhere past the file's first page, over inner pages, leaves,
  // overflow pages and free space alike: the carry reads whatever pages it meets without harm,
  // and every row that still reads one by one is carried as it reads.
  const Table tables[] = {
      {kNumbered, "id", rowIds(2'000, scatteredLengths())},
      {kWithKeys, "key", longKeys()},
      {kWithKeys, "key", settingsKeys()},
  };
  std::uint32_t state = 12'345;
  const auto next = [&state] {
    state = state * 1'103'515'245u + 12'345u;
    return state >> 8;
  };
  for (const auto& table : tables) {
    SCOPED_TRACE(table.schema);
    const auto folder = testing::freshFolder();
    const auto written = folder / "written.sqlite";
    write(written, table);
    const auto size = std::filesystem::file_size(written);
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      const auto file = folder / "damaged.sqlite";
      std::filesystem::copy_file(written, file, std::filesystem::copy_options::overwrite_existing);
      std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
      for (auto runs = 1 + next() % 20; runs > 0; --runs) {
        io.seekp(static_cast<std::streamoff>(4'096 + next() % (size - 4'096)));
        for (auto bytes = 1 + next() % 64; bytes > 0; --bytes) io.put(static_cast<char>(next()));
      }
      io.close();
      const auto carried = carry(file, table);
      EXPECT_EQ(carried.missing, std::vector<std::string>{});
      EXPECT_EQ(carried.counted, carried.all);
    }
  }
}

/// All a carry did, in one number: the pages it read, the scans and reads by key it made, the
/// rows SQLite handed back.
std::size_t workOf(const CarryWork& work) {
  return work.treePages + work.overflowPages + work.scans + work.pointQueries + work.rowsStepped +
         work.sqlitePages;
}

TEST(RowCarry, PagesThatClaimMoreThanIsThereCostWhatAHealthyFileOfTheSameSizeDoes) {
  // Each file is written healthy and carried, then crafted from the healthy one and carried
  // again: the crafted carry does at most four times the work of the healthy one (SQLite's page
  // reads among it: a record read around a loop would show there), and still carries every row
  // that reads one by one. A key that no search gets by costs each of the keys under it a read
  // alone that fails at once.
  const auto rowsOf200Bytes = [](int last) { return rowIds(last, [](int) { return 200; }); };
  std::vector<std::pair<std::string, std::size_t>> farIds;  // each key in three bytes
  for (int id = 1 << 14; id < (1 << 14) + 10'000; ++id) farIds.emplace_back(std::to_string(id), 40);
  const std::string widePages =
      std::string("PRAGMA page_size = 65536; ") + kWithRowIds;  // a page holds 300 rows
  const std::string loggedKeys = std::string("PRAGMA journal_mode = WAL; ") + kWithKeys;
  const struct {
    const char* name;
    Table table;
    std::function<void(const std::filesystem::path&)> craft;
    /// The rows read one by one are garbage past what the file holds: only some are carried.
    bool garbled = false;
  } cases[] = {
      {"row ids: every child of the root on one leaf, every pointer of it on one cell",
       {kWithRowIds, "id", rowsOf200Bytes(400)},
       [](const auto& file) { testing::fanOntoOneCell(file, "t"); }},
      {"keys: every child of the root on one leaf, every pointer of it on one cell",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& file) { testing::fanOntoOneCell(file, "t"); }},
      {"row ids in pages of 64 KB: every child on one leaf, every pointer on one cell",
       {widePages.c_str(), "id", rowsOf200Bytes(6'000)},
       [](const auto& file) { testing::fanOntoOneCell(file, "t"); }},
      {"keys: a leaf whose cells share a record overflowing into a page that points to itself",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& file) { testing::loopingRecord(file, "t", std::uint64_t{1} << 30); }},
      {"row ids: a leaf whose cells share a record overflowing into a page that points to itself",
       {kWithRowIds, "id", rowsOf200Bytes(400)},
       [](const auto& file) {
         // A record SQLite reads whole, around the loop, as it claims no more than the file.
         testing::loopingRecord(file, "t", std::filesystem::file_size(file) - 4'096);
       }},
      {"keys: the first page and a commit of the log claim 100,000,000 pages",
       {loggedKeys.c_str(), "key", settingsKeys()},
       [](const auto& file) {
         // A record SQLite still reads to compare keys with it, where the count is not held.
         testing::inflatedInTheLog(file, "t", 100'000'000, std::uint64_t{1} << 18);
       }},
      {"keys: the file stretched to 1 GiB with a hole, its first page claiming all of it",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& file) {
         testing::stretchedWithAHole(file, "t", std::uintmax_t{1} << 30,
                                     (std::uint64_t{1} << 31) - 1);
       }},
      {"row ids: the root's keys jumping between 0 and the largest row id",
       {kWithRowIds, "id", farIds},
       [](const auto& file) {
         testing::jumpingKeys(file, testing::rootPageOf(file, "t"), (1 << 14) + 10'000);
       }},
      {"row ids: the last leaf cells eight bytes apart, each a row of 1,000 bytes over the next",
       {kWithRowIds, "id", rowsOf200Bytes(400)},
       [](const auto& file) { testing::overlappingRows(file, "t", 1'000, 401); }},
      {"row ids: a cell whose first number ends on the page's last byte",
       {kWithRowIds, "id", rowsOf200Bytes(400)},
       [](const auto& file) { testing::cellOnTheLastByte(file, "t"); }},
      {"keys: the root one cell whose record overflows into a page that points to itself, "
       "the key in its first bytes",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& file) {
         testing::loopingRootKey(file, "t", std::filesystem::file_size(file), false);
       }},
      {"keys: the root one cell whose record overflows into a page that points to itself, "
       "the key all of it",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& file) {
         testing::loopingRootKey(file, "t", std::filesystem::file_size(file), true);
       }},
      {"keys: the same, the file stretched to 1 GiB with a hole, its first page claiming all",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& file) {
         testing::loopingRootKey(file, "t", std::uint64_t{1} << 20, true);
         testing::stretchWithAHole(file, std::uintmax_t{1} << 30);
       }},
      {"keys: the same, with a log of 1 GiB, a hole but for one commit claiming 512,000 pages",
       {loggedKeys.c_str(), "key", settingsKeys()},
       [](const auto& file) {
         testing::loopingRootKey(file, "t", std::uint64_t{1} << 20, true);
         testing::sparseLogClaiming(file, 512'000, std::uintmax_t{1} << 30);
       }},
      {"row ids: every row's record claiming the file's size, all overflowing into one page that "
       "points to itself",
       {kWithRowIds, "id", rowIds(400, [](int) { return 600; })},
       [](const auto& file) { testing::loopingRows(file, "t", std::filesystem::file_size(file)); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = testing::freshFolder();
    const auto healthy = folder / "healthy.sqlite";
    write(healthy, c.table);
    CarryWork healthyWork;
    sqlite3* into = openWith(folder / "into.sqlite", c.table.schema);
    ASSERT_EQ(carryRows(into, healthy, {"t"}, &healthyWork), c.table.rows.size());
    sqlite3_close(into);

    const auto crafted = folder / "crafted.sqlite";
    std::filesystem::copy_file(healthy, crafted);
    c.craft(crafted);
    std::uintmax_t there = std::filesystem::file_size(crafted);
    if (std::filesystem::exists(crafted.string() + "-wal")) {
      there += std::filesystem::file_size(crafted.string() + "-wal");
    }
    CarryWork craftedWork;
    const auto carried = carry(crafted, c.table, &craftedWork);
    if (!c.garbled) {
      EXPECT_EQ(carried.missing, std::vector<std::string>{});
    }
    EXPECT_EQ(carried.counted, carried.all);
    // What SQLite read of rows, and so what went into the new file.
    EXPECT_LE(craftedWork.rowBytes, 2 * there);
    EXPECT_LE(workOf(craftedWork), 4 * workOf(healthyWork))
        << craftedWork.treePages << " pages, " << craftedWork.overflowPages << " overflow pages, "
        << craftedWork.scans << " scans, " << craftedWork.pointQueries << " reads by key, "
        << craftedWork.rowsStepped << " rows, " << craftedWork.sqlitePages << " pages SQLite read";
  }
}

TEST(RowCarry, EachTableWalksItsOwnPagesWhereAnotherTablesTreePointsIntoIt) {
  // One four-byte write makes the first child of the root of "t" the root of "u": "t" now holds
  // "u"'s tree as well, and "u"'s own tree is whole. Every row of either that reads alone is
  // carried, whichever table the carry takes first.
  for (const auto& order :
       {std::vector<std::string>{"t", "u"}, std::vector<std::string>{"u", "t"}}) {
    SCOPED_TRACE(order.front() + " first");
    const auto folder = testing::freshFolder();
    const auto file = folder / "two.sqlite";
    const Table t{kWithRowIds, "id", rowIds(2'000, [](int) { return 60; })};
    write(file, t);
    ASSERT_TRUE(testing::execute(file,
                                 "CREATE TABLE u (id INTEGER PRIMARY KEY, body TEXT);"
                                 "INSERT INTO u SELECT id, body FROM t"));
    testing::pointedIntoAnotherTree(file, "t", "u");
    const auto keys = t.keys();
    const auto stillRead = [&](const char* table) {
      return testing::rowsReadingOneByOne(file, table, "id", "body", keys);
    };
    const auto readT = stillRead("t"), readU = stillRead("u");
    ASSERT_EQ(readU.size(), keys.size());
    sqlite3* into = openWith(folder / "new.sqlite",
                             "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT);"
                             "CREATE TABLE u (id INTEGER PRIMARY KEY, body TEXT)");
    const auto carried = carryRows(into, file, order);
    sqlite3_close(into);
    const auto newFile = folder / "new.sqlite";
    EXPECT_EQ(testing::rowsReadingOneByOne(newFile, "u", "id", "body", keys), readU);
    const auto carriedT = testing::rowsReadingOneByOne(newFile, "t", "id", "body", keys);
    for (const auto& row : readT) {
      EXPECT_NE(std::find(carriedT.begin(), carriedT.end(), row), carriedT.end()) << row.first;
    }
    EXPECT_GE(carried.value_or(0), readT.size() + readU.size());
  }
}

TEST(RowCarry, ALastPageTheFileHoldsInPartReadsAsSQLiteReadsIt) {
  // A file in write-ahead log mode whose last page the file holds only in part (a disk that
  // lost its end), while a commit of the log claims every page: SQLite reads that page with
  // zeros where the bytes are missing, and the rows whose cells lie before the cut still read.
  for (const std::uintmax_t cut : {1'000u, 2'000u, 3'000u}) {
    SCOPED_TRACE(cut);
    const auto folder = testing::freshFolder();
    const auto file = folder / "cut.sqlite";
    const Table table{kWithRowIds, "id", rowIds(2'000, [](int) { return 40; })};
    write(file, table);
    // A later commit, of the first page only, stays in the log.
    ASSERT_TRUE(testing::execute(
        file, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; PRAGMA user_version = 7",
        true));
    ASSERT_GT(std::filesystem::file_size(file.string() + "-wal"), 0u);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) - cut);
    // A row whose cell the cut went through reads with zeros in it, and is carried so.
    const auto carried = carry(file, table);
    EXPECT_EQ(carried.missing, std::vector<std::string>{});
    EXPECT_EQ(carried.invented, std::vector<std::string>{});
    EXPECT_EQ(carried.counted, carried.all);
  }
}

TEST(RowCarry, RowsWhoseOverflowPagesLoopCostOnlyThemselves) {
  // Two long rows among short ones, each made to claim about the file's size and to overflow
  // into its own first overflow page, which points to itself: SQLite reads each whole around
  // the loop. They are left out; every other row is carried, and what SQLite read of rows holds
  // no more bytes than the file's own rows, however many of them loop.
  const auto folder = testing::freshFolder();
  const auto file = folder / "looping.sqlite";
  const Table table{kWithRowIds, "id",
                    rowIds(2'002, [](int id) { return id == 3 || id == 4 ? 200'000 : 40; })};
  write(file, table);
  const auto size = std::filesystem::file_size(file);
  testing::loopingLongRows(file, testing::leavesOf(file, "t"), {3, 4}, size - 10'000);
  CarryWork work;
  const auto carried = carry(file, table, &work);
  EXPECT_EQ(carried.stillRead, 2'002u) << "the looping rows read, garbled";
  EXPECT_EQ(carried.missing, (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(carried.rows, 2'000u);
  EXPECT_EQ(carried.unwritten, std::vector<std::string>{});
  EXPECT_EQ(carried.counted, carried.all);
  EXPECT_LE(work.rowBytes, size);
}

TEST(RowCarry, TheCarryWritesNothingBesideTheFile) {
  // The index of a log, beside the file ("-shm"), where a link to a file elsewhere may have been
  // planted, is never opened: the carry keeps the index in its own memory. A file in log mode
  // without a log gets none made beside it.
  for (const bool logged : {true, false}) {
    SCOPED_TRACE(logged ? "a log, a link at its index" : "no log");
    const auto folder = testing::freshFolder();
    const auto file = folder / "logged.sqlite";
    const Table table{kWithRowIds, "id", rowIds(500, [](int) { return 40; })};
    write(file, table);
    ASSERT_TRUE(
        testing::execute(file, "PRAGMA journal_mode = WAL; PRAGMA user_version = 7", logged));
    const auto index = std::filesystem::path(file.string() + "-shm");
    std::filesystem::remove(index);
    ASSERT_EQ(std::filesystem::exists(file.string() + "-wal"), logged);
    const auto elsewhere = folder / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string theirs(40'000, 'u');
    std::ofstream(elsewhere / "theirs") << theirs;
    if (logged) std::filesystem::create_hard_link(elsewhere / "theirs", index);

    // Carried before anything else opens the file (SQLite's own reading makes both files).
    sqlite3* into = openWith(folder / "new.sqlite", table.schema);
    EXPECT_EQ(carryRows(into, file, {"t"}), table.rows.size());
    sqlite3_close(into);
    std::ifstream in(elsewhere / "theirs", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), theirs);
    EXPECT_EQ(std::filesystem::exists(file.string() + "-wal"), logged);
    EXPECT_EQ(std::filesystem::exists(index), logged);
  }
}

TEST(RowCarry, TheTreeIsReadAsTheWriteAheadLogLeavesIt) {
  // The file's root page has a newer copy in the log, which the writer never moved into the file
  // (a process killed): the copy in the file is the one damaged, as is a leaf in the middle.
  // SQLite reads the root from the log, and so must the walk that finds the leaves past the
  // damaged one.
  const auto folder = testing::freshFolder();
  const auto file = folder / "logged.sqlite";
  const Table table{kNumbered, "id", rowIds(6'100, [](int) { return 40; })};
  sqlite3* db = openWith(file, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0");
  sqlite3_exec(db, table.schema, nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& [key, length] : table.rows) {
    const auto sql = "INSERT INTO t VALUES (" + key + ", '" + bodyOf(key, length) + "')";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    if (key == "6000") {
      sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); BEGIN", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  const std::int64_t root = testing::rootPageOf(file, "t");
  const auto leaves = testing::leavesOf(file, "t");
  sqlite3_close(db);
  ASSERT_GT(std::filesystem::file_size(folder / "logged.sqlite-wal"), 0u);
  ASSERT_GT(leaves.size(), 10u);
  testing::damagePages(file, {root, leaves[leaves.size() / 2].page});
  expectCarried(file, table);
}

TEST(RowCarry, OnlyARowTheTableRefusesIsLeftOutAnyOtherFailedWriteCommitsNothing) {
  // A trigger in the new file fails the insert of row 5: by the table's refusal, or by a write
  // past the file's page limit, which fails as a full disk does and leaves the transaction open.
  const struct {
    const char* name;
    const char* failure;
    std::optional<std::size_t> carried;
  } cases[] = {
      {"the table refuses the row", "SELECT RAISE(ABORT, 'refused')", 9},
      {"the disk is full", "INSERT INTO filler VALUES (zeroblob(100000))", std::nullopt},
  };
  const Table table{kWithRowIds, "id", rowIds(10, [](int) { return 20; })};
  const auto keys = table.keys();
  for (const auto& c : cases) {
    const auto folder = testing::freshFolder();
    write(folder / "old.sqlite", table);
    const auto newFile = folder / "new.sqlite";
    sqlite3* into = openWith(newFile, table.schema);
    sqlite3_extended_result_codes(into, 1);  // as the stores' connections have them
    const auto trigger =
        "CREATE TABLE filler (b BLOB); PRAGMA max_page_count = 8;"
        "CREATE TRIGGER fail AFTER INSERT ON t WHEN NEW.id = 5 BEGIN " +
        std::string(c.failure) + "; END";
    ASSERT_EQ(sqlite3_exec(into, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
    const auto carried = carryRows(into, folder / "old.sqlite", {"t"});
    sqlite3_close(into);
    EXPECT_EQ(carried, c.carried) << c.name;
    auto expected = testing::rowsReadingOneByOne(folder / "old.sqlite", "t", "id", "body", keys);
    if (c.carried) {
      std::erase_if(expected, [](const auto& row) { return row.first == "5"; });
    } else {
      expected.clear();
    }
    EXPECT_EQ(testing::rowsReadingOneByOne(newFile, "t", "id", "body", keys), expected) << c.name;
  }
}

TEST(RowCarryFileSystem, ACarryReadsThroughSQLitesOwnFileSystemWhateverTheDefault) {
  // A host's file system, the default when the process's first carry runs, then taken away and
  // freed, leaves later carries reading as before: they find SQLite's own by its name.
  const auto folder = testing::freshFolder();
  const auto file = folder / "rows.sqlite";
  const Table table{kWithRowIds, "id", rowIds(300, [](int) { return 40; })};
  write(file, table);
  {
    auto hosts = std::make_unique<sqlite3_vfs>(*sqlite3_vfs_find(nullptr));
    hosts->zName = "a-hosts-file-system";
    ASSERT_EQ(sqlite3_vfs_register(hosts.get(), 1), SQLITE_OK);
    EXPECT_EQ(carry(file, table).rows, table.rows.size());
    sqlite3_vfs_unregister(hosts.get());
  }
  EXPECT_EQ(carry(file, table).rows, table.rows.size());
}

}  // namespace
}  // namespace tarvolin::platform
