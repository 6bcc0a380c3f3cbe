// The rows carried out of a damaged database file into a new one are the rows that still read
// one by one, whichever pages around them are damaged: in a table with row ids, close together
// or far apart, and in a table without row ids, by its keys.
#include "platform/storage/RowCarry.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
constexpr char kWithKeys[] = "CREATE TABLE t (key TEXT PRIMARY KEY, body TEXT) WITHOUT ROWID";

sqlite3* openWith(const std::filesystem::path& file, const char* schema) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
  return db;
}

/// Writes the rows in order into a new file, each body beginning with its key.
void write(const std::filesystem::path& file, const Table& table) {
  sqlite3* db = openWith(file, table.schema);
  sqlite3_stmt* insert = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2)", -1, &insert, nullptr);
  for (const auto& [key, length] : table.rows) {
    const auto body = (key + "-" + std::string(length, 'b')).substr(0, length);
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

/// The keys of the rows that are not the same in both.
std::vector<std::string> differing(const std::vector<std::pair<std::string, std::string>>& some,
                                   const std::vector<std::pair<std::string, std::string>>& others) {
  const std::map<std::string, std::string> left(some.begin(), some.end());
  const std::map<std::string, std::string> right(others.begin(), others.end());
  std::vector<std::string> keys;
  for (const auto& [key, body] : left) {
    if (const auto found = right.find(key); found == right.end() || found->second != body) {
      keys.push_back(key);
    }
  }
  for (const auto& [key, body] : right) {
    if (!left.contains(key)) keys.push_back(key);
  }
  return keys;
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
    std::function<std::vector<std::int64_t>(const std::vector<testing::Leaf>&)> damaged;
  } cases[] = {
      {"row ids: two damaged pages around a readable one",
       // Short rows, but two long ones that make a leaf of few row ids.
       {kWithRowIds, "id", rowIds(3'000, [](int id) { return id / 2 == 750 ? 1'900 : 20; })},
       testing::aroundTheSmallestLeaf},
      {"row ids: every other page damaged",
       {kWithRowIds, "id", rowIds(2'000, [](int id) { return 10 + id * 7'919 % 500; })},
       [](const auto& leaves) {
         std::vector<std::int64_t> odd;
         for (std::size_t i = 1; i < leaves.size(); i += 2) odd.push_back(leaves[i].page);
         return odd;
       }},
      {"row ids: the first and the last page damaged",
       {kWithRowIds, "id", rowIds(3'000, [](int) { return 20; })},
       [](const auto& leaves) {
         return std::vector<std::int64_t>{leaves.front().page, leaves.back().page};
       }},
      {"row ids far apart: two damaged pages around a readable one",
       {kWithRowIds, "id", farApart},
       [](const auto& leaves) {
         EXPECT_EQ(leaves.size(), 12u);
         for (const auto& leaf : leaves) EXPECT_EQ(leaf.rows, 20) << "a leaf for each run";
         return std::vector<std::int64_t>{leaves.at(5).page, leaves.at(7).page};
       }},
      {"keys: a damaged page in the middle",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& leaves) {
         return std::vector<std::int64_t>{leaves[leaves.size() / 2].page};
       }},
      {"keys: two damaged pages around a readable one",
       {kWithKeys, "key", settingsKeys()},
       [](const auto& leaves) {
         return std::vector<std::int64_t>{leaves[leaves.size() / 2 - 1].page,
                                          leaves[leaves.size() / 2 + 1].page};
       }},
  };
  for (const auto& c : cases) {
    const auto folder = testing::freshFolder();
    const auto damagedFile = folder / "damaged.sqlite";
    write(damagedFile, c.table);
    testing::damagePages(damagedFile, c.damaged(testing::leavesOf(damagedFile, "t")));
    const auto keys = c.table.keys();
    const auto stillRead =
        testing::rowsReadingOneByOne(damagedFile, "t", c.table.key, "body", keys);
    ASSERT_LT(stillRead.size(), keys.size()) << c.name;
    ASSERT_GT(stillRead.size(), keys.size() / 3) << c.name;

    const auto newFile = folder / "new.sqlite";
    sqlite3* into = openWith(newFile, c.table.schema);
    const auto carried = carryRows(into, damagedFile, {"t"});
    sqlite3_close(into);
    EXPECT_EQ(carried, stillRead.size()) << c.name;
    EXPECT_EQ(
        differing(testing::rowsReadingOneByOne(newFile, "t", c.table.key, "body", keys), stillRead),
        std::vector<std::string>{})
        << c.name;
  }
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

}  // namespace
}  // namespace tarvolin::platform
