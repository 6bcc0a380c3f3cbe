#include "platform/storage/RowCarry.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

constexpr std::int64_t kFirstRowId = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLastRowId = std::numeric_limits<std::int64_t>::max();

/// A name in SQL text, quoted.
std::string quotedName(std::string_view name) {
  std::string text(1, '"');
  for (char c : name) {
    text += c;
    if (c == '"') text += '"';
  }
  text += '"';
  return text;
}

/// One prepared statement, finalized at the end of the scope; null when it could not be made.
struct Prepared {
  Prepared(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      statement = nullptr;
    }
  }
  ~Prepared() { sqlite3_finalize(statement); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sqlite3_stmt* statement = nullptr;
};

/// True when the scan from the row id on reads its first row (or finds none left).
bool readsFrom(sqlite3_stmt* rows, std::int64_t rowId) {
  sqlite3_reset(rows);
  sqlite3_bind_int64(rows, 1, rowId);
  const int step = sqlite3_step(rows);
  sqlite3_reset(rows);
  return step == SQLITE_ROW || step == SQLITE_DONE;
}

/// The least row id after `failed` (where the scan does not read) from which it reads again, or
/// absent when nothing after it does. A seek into a damaged page fails like the scan did, so
/// seeks go out at doubling distances until one reads, then narrow back by halves to where the
/// damage ends: at most about 2 x 64 seeks, whatever the row ids. (With two damaged pages within
/// one distance, the rows between them may be passed over.)
std::optional<std::int64_t> pastDamage(sqlite3_stmt* rows, std::int64_t failed) {
  // In unsigned arithmetic, which wraps where a row id's would overflow.
  const auto from = static_cast<std::uint64_t>(failed);
  const std::uint64_t room = static_cast<std::uint64_t>(kLastRowId) - from;
  std::uint64_t bad = from, good = from;
  for (std::uint64_t distance = 1;; distance = distance > room / 2 ? room : distance * 2) {
    if (room == 0) return std::nullopt;
    good = from + std::min(distance, room);
    if (readsFrom(rows, static_cast<std::int64_t>(good))) break;
    if (distance >= room) return std::nullopt;
    bad = good;
  }
  while (good - bad > 1) {
    const std::uint64_t middle = bad + (good - bad) / 2;
    (readsFrom(rows, static_cast<std::int64_t>(middle)) ? good : bad) = middle;
  }
  return static_cast<std::int64_t>(good);
}

/// Copies the table's rows that read; the rows copied. False in `going` when the transaction of
/// `into` ended meanwhile.
std::size_t carryTable(sqlite3* from, sqlite3* into, const std::string& table, bool& going) {
  const std::string name = quotedName(table);
  // A scan of the table itself, never of an index: an index may be what is damaged.
  Prepared byRowId(
      from, "SELECT *, rowid FROM " + name + " NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid");
  // A table without row ids has nothing to seek past a damaged page by.
  Prepared inOrder(from, byRowId.statement ? "SELECT 1" : "SELECT * FROM " + name + " NOT INDEXED");
  sqlite3_stmt* rows = byRowId.statement ? byRowId.statement : inOrder.statement;
  if (!rows) return 0;
  const int columns = sqlite3_column_count(rows) - (byRowId.statement ? 1 : 0);
  std::string names, marks;
  for (int c = 0; c < columns; ++c) {
    names += (c == 0 ? "" : ", ") + quotedName(sqlite3_column_name(rows, c));
    marks += (c == 0 ? "?" : ", ?") + std::to_string(c + 1);
  }
  Prepared insert(into,
                  "INSERT OR IGNORE INTO " + name + " (" + names + ") VALUES (" + marks + ")");
  if (!insert.statement) return 0;
  std::size_t carried = 0;
  const auto copyRow = [&] {
    for (int c = 0; c < columns; ++c) {
      sqlite3_bind_value(insert.statement, c + 1, sqlite3_column_value(rows, c));
    }
    // A row the table refuses (a value its checks reject) is left out.
    if (sqlite3_step(insert.statement) == SQLITE_DONE && sqlite3_changes(into) > 0) ++carried;
    sqlite3_reset(insert.statement);
    going = !sqlite3_get_autocommit(into);
  };
  if (!byRowId.statement) {
    while (going && sqlite3_step(rows) == SQLITE_ROW) copyRow();
    return carried;
  }
  std::optional<std::int64_t> next = kFirstRowId;
  while (going && next) {
    sqlite3_reset(rows);
    sqlite3_bind_int64(rows, 1, *next);
    int step = SQLITE_DONE;
    std::optional<std::int64_t> last;
    while (going && (step = sqlite3_step(rows)) == SQLITE_ROW) {
      last = sqlite3_column_int64(rows, columns);
      copyRow();
    }
    if (step == SQLITE_ROW || step == SQLITE_DONE) break;
    if (last == kLastRowId) break;
    // The row after the last one read does not read. A seek just past that one may still read
    // (the scan went there by the pages' links, a seek goes from the root); where it does not
    // either, the scan goes on past the damage.
    next = last ? std::optional(*last + 1) : pastDamage(rows, *next);
  }
  return carried;
}

/// Keeps each table's row numbering (AUTOINCREMENT) in `into` at least where it was in `from`.
void carrySequences(sqlite3* from, sqlite3* into, const std::vector<std::string>& tables) {
  Prepared sequences(from, "SELECT name, seq FROM sqlite_sequence");
  Prepared raise(into, "UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2");
  Prepared add(into,
               "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 "
               "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?1)");
  if (!sequences.statement || !raise.statement || !add.statement) return;
  while (sqlite3_step(sequences.statement) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(sequences.statement, 0));
    if (!name || std::find(tables.begin(), tables.end(), name) == tables.end()) continue;
    for (auto* statement : {raise.statement, add.statement}) {
      sqlite3_bind_value(statement, 1, sqlite3_column_value(sequences.statement, 0));
      sqlite3_bind_value(statement, 2, sqlite3_column_value(sequences.statement, 1));
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
  }
}

}  // namespace

std::optional<std::size_t> carryRows(sqlite3* into, const std::filesystem::path& from,
                                     const std::vector<std::string>& tables) {
  sqlite3* source = nullptr;
  if (sqlite3_open_v2(noFollowName(from).c_str(), &source,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(source);
    return 0;
  }
  std::optional<std::size_t> carried;
  if (sqlite3_exec(into, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    std::size_t copied = 0;
    bool going = true;
    for (const auto& table : tables) {
      if (going) copied += carryTable(source, into, table, going);
    }
    if (going) carrySequences(source, into, tables);
    if (going && sqlite3_exec(into, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      carried = copied;
    } else if (!sqlite3_get_autocommit(into)) {
      sqlite3_exec(into, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_close_v2(source);
  return carried;
}

}  // namespace tarvolin::platform
