// Table pages overwritten in a database file, or an index's root page, as a failing disk leaves
// them, and the rows of a table read back, by a column or whole: one by one by key (what still
// reads), or all in the table's order.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvolin::testing {

/// Row ids with a column's text.
using TableRows = std::vector<std::pair<std::int64_t, std::string>>;

/// Prepares the query on a connection for `use`.
template <typename Use>
void withQuery(sqlite3* db, const std::string& sql, const Use& use) {
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) use(query);
  sqlite3_finalize(query);
}

/// Prepares the query on the file, opened read-only, for `use`.
template <typename Use>
void withQuery(const std::filesystem::path& file, const std::string& sql, const Use& use) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    withQuery(db, sql, use);
  }
  sqlite3_close(db);
}

/// A file opened read-only for many queries, where withQuery by the file's name opens a connection
/// for each; closed at the end of the scope.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~ReadOnlyFile() { sqlite3_close(db_); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

/// Runs the statements on the file (made where missing); with `keepLog`, what they leave in its
/// write-ahead log stays there, as a process that ends without closing leaves it. False when one
/// failed.
inline bool execute(const std::filesystem::path& file, const std::string& sql,
                    bool keepLog = false) {
  sqlite3* db = nullptr;
  const bool done = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (keepLog) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(db);
  return done;
}

inline std::string textOf(sqlite3_stmt* query, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, column));
  return text ? text : "";
}

/// A leaf page of a table and the count of rows on it.
struct Leaf {
  std::int64_t page = 0;
  int rows = 0;
};

/// The leaf pages of the table (with row ids or without) in the file, in the table's order.
inline std::vector<Leaf> leavesOf(const std::filesystem::path& file, const std::string& table) {
  std::vector<Leaf> leaves;
  withQuery(file,
            "SELECT pageno, ncell FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY path",
            [&](sqlite3_stmt* query) {
              sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
              while (sqlite3_step(query) == SQLITE_ROW) {
                leaves.push_back({sqlite3_column_int64(query, 0), sqlite3_column_int(query, 1)});
              }
            });
  return leaves;
}

/// Overwrites the head of each page of the file, which no connection holds: those pages no
/// longer read, the others still do.
inline void damagePages(const std::filesystem::path& file, const std::vector<std::int64_t>& pages) {
  std::int64_t pageSize = 0;
  withQuery(file, "PRAGMA page_size", [&](sqlite3_stmt* query) {
    if (sqlite3_step(query) == SQLITE_ROW) pageSize = sqlite3_column_int64(query, 0);
  });
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto page : pages) {
    out.seekp((page - 1) * pageSize);
    out << std::string(16, '\xff');
  }
}

/// Overwrites the head of one row's cell on a leaf page of the file (the `index`th by the page's
/// pointers), as a write torn within the page leaves it: the page reads, that row does not. The
/// page's other rows read, where a search for them does not pass that row.
inline void damageRowOn(const std::filesystem::path& file, std::int64_t page, int index) {
  std::int64_t pageSize = 0;
  withQuery(file, "PRAGMA page_size", [&](sqlite3_stmt* query) {
    if (sqlite3_step(query) == SQLITE_ROW) pageSize = sqlite3_column_int64(query, 0);
  });
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  const std::int64_t header = (page - 1) * pageSize + (page == 1 ? 100 : 0);
  unsigned char pointer[2] = {};
  io.seekg(header + 8 + 2 * index);
  io.read(reinterpret_cast<char*>(pointer), 2);
  io.seekp((page - 1) * pageSize + (pointer[0] << 8 | pointer[1]));
  io << std::string(4, '\xff');
}

/// Damages the leaf page in the middle (in row order) of the table in the file. The page's
/// number, or 0 when the table has fewer than three leaves.
inline std::int64_t damageMiddleLeaf(const std::filesystem::path& file, const std::string& table) {
  const auto leaves = leavesOf(file, table);
  if (leaves.size() < 3) return 0;
  const auto page = leaves[leaves.size() / 2].page;
  damagePages(file, {page});
  return page;
}

/// The pages of the leaves on either side of the one (but for the first and the last) that holds
/// the fewest rows: around a leaf of long rows, which spans few row ids among leaves of many.
inline std::vector<std::int64_t> aroundTheSmallestLeaf(const std::vector<Leaf>& leaves) {
  if (leaves.size() < 3) return {};
  std::size_t smallest = 1;
  for (std::size_t i = 1; i + 1 < leaves.size(); ++i) {
    if (leaves[i].rows < leaves[smallest].rows) smallest = i;
  }
  return {leaves[smallest - 1].page, leaves[smallest + 1].page};
}

/// The pages of every other leaf, the last among them: the page a torn write most likely hits.
inline std::vector<std::int64_t> everyOtherFromTheLast(const std::vector<Leaf>& leaves) {
  std::vector<std::int64_t> pages;
  for (std::size_t i = leaves.size(); i >= 1; i -= std::min<std::size_t>(i, 2)) {
    pages.push_back(leaves[i - 1].page);
  }
  return pages;
}

/// What each key reads as when its row is read alone from the table (by a row id, or the value of
/// a key column) in a file (by its name, or a connection to it): for each key whose row reads,
/// what `read` makes of the row the query stands at, which holds `columns` and then the key.
template <typename Source, typename Key, typename Read>
std::vector<std::pair<Key, std::string>> eachReadingAlone(
    const Source& file, const std::string& table, const std::string& keyColumn,
    const std::string& columns, const std::vector<Key>& keys, const Read& read) {
  std::vector<std::pair<Key, std::string>> rows;
  // A search that a damaged key sends astray finds another row: only the row of the key counts.
  withQuery(
      file,
      "SELECT " + columns + ", " + keyColumn + " FROM " + table + " WHERE " + keyColumn + " = ?1",
      [&](sqlite3_stmt* query) {
        const int key = sqlite3_column_count(query) - 1;
        for (const auto& wanted : keys) {
          if constexpr (std::is_integral_v<Key>) {
            sqlite3_bind_int64(query, 1, wanted);
          } else {
            sqlite3_bind_text(query, 1, wanted.data(), static_cast<int>(wanted.size()),
                              SQLITE_TRANSIENT);
          }
          if (sqlite3_step(query) == SQLITE_ROW) {
            bool found = false;
            if constexpr (std::is_integral_v<Key>) {
              found = sqlite3_column_int64(query, key) == wanted;
            } else {
              found = textOf(query, key) == wanted;
            }
            if (found) rows.emplace_back(wanted, read(query));
          }
          sqlite3_reset(query);
        }
      });
  return rows;
}

/// The rows of the table that read when each is read alone by its key (a row id, or the value
/// of a key column), with a column's text.
template <typename Key>
std::vector<std::pair<Key, std::string>> rowsReadingOneByOne(const std::filesystem::path& file,
                                                             const std::string& table,
                                                             const std::string& keyColumn,
                                                             const std::string& column,
                                                             const std::vector<Key>& keys) {
  return eachReadingAlone(file, table, keyColumn, column, keys,
                          [](sqlite3_stmt* query) { return textOf(query, 0); });
}

/// The first `columns` values of the row the query stands at, each with its type and exactly (a
/// real number by its bits, a text or blob with its length), as one text: two rows hold the same
/// values where their texts are the same.
inline std::string rowText(sqlite3_stmt* query, int columns) {
  std::string row;
  for (int c = 0; c < columns; ++c) {
    switch (sqlite3_column_type(query, c)) {
      case SQLITE_INTEGER:
        row += "i" + std::to_string(sqlite3_column_int64(query, c));
        break;
      case SQLITE_FLOAT: {
        const double real = sqlite3_column_double(query, c);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &real, sizeof bits);
        row += "r" + std::to_string(bits);
        break;
      }
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        const bool text = sqlite3_column_type(query, c) == SQLITE_TEXT;
        const void* bytes = text ? static_cast<const void*>(sqlite3_column_text(query, c))
                                 : sqlite3_column_blob(query, c);
        const auto length = static_cast<std::size_t>(sqlite3_column_bytes(query, c));
        row += (text ? "t" : "b") + std::to_string(length) + ":";
        if (bytes) row.append(static_cast<const char*>(bytes), length);
        break;
      }
      default:
        row += "n";
    }
    row += ';';
  }
  return row;
}

/// Overwrites the head of the root page of an index on the table in the file: the whole-file
/// check fails, while an index of a table that holds no row is never read by a query nor written
/// by a write to another table, so every row still reads and connections that have the file open
/// go on writing. The page's number, or 0 when the table has no index.
inline std::int64_t damageIndexOf(const std::filesystem::path& file, const std::string& table) {
  std::int64_t root = 0;
  withQuery(file, "SELECT rootpage FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1",
            [&](sqlite3_stmt* query) {
              sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
              if (sqlite3_step(query) == SQLITE_ROW) root = sqlite3_column_int64(query, 0);
            });
  if (root != 0) damagePages(file, {root});
  return root;
}

/// The rows of the table that read when each is read alone, by its row id from 1 to `lastRowId`.
inline TableRows rowsReadingOneByOne(const std::filesystem::path& file, const std::string& table,
                                     const std::string& column, std::int64_t lastRowId) {
  std::vector<std::int64_t> rowIds(static_cast<std::size_t>(lastRowId));
  std::iota(rowIds.begin(), rowIds.end(), 1);
  return rowsReadingOneByOne(file, table, "rowid", column, rowIds);
}

/// Every row of the table, in row order (none when it does not read to the end).
inline TableRows rowsOf(const std::filesystem::path& file, const std::string& table,
                        const std::string& column) {
  TableRows rows;
  withQuery(file, "SELECT rowid, " + column + " FROM " + table + " ORDER BY rowid",
            [&](sqlite3_stmt* query) {
              int step;
              while ((step = sqlite3_step(query)) == SQLITE_ROW) {
                rows.emplace_back(sqlite3_column_int64(query, 0), textOf(query, 1));
              }
              if (step != SQLITE_DONE) rows.clear();
            });
  return rows;
}

/// The column a table's rows are read by alone: "rowid", or the first key column of a table
/// without row ids.
template <typename Source>
std::string keyColumnOf(const Source& file, const std::string& table) {
  std::string column = "rowid";
  withQuery(file,
            "SELECT name FROM pragma_table_info(?1) WHERE pk = 1 AND "
            "(SELECT wr FROM pragma_table_list WHERE name = ?1)",
            [&](sqlite3_stmt* query) {
              sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
              if (sqlite3_step(query) == SQLITE_ROW) column = textOf(query, 0);
            });
  return column;
}

/// Every row of the table, whole (rowText), with the text of its key (read by `keyColumn`), in
/// the order of a scan of the table, as far as it reads.
template <typename Source>
std::vector<std::pair<std::string, std::string>> wholeRowsOf(const Source& file,
                                                             const std::string& table,
                                                             const std::string& keyColumn) {
  std::vector<std::pair<std::string, std::string>> rows;
  withQuery(file, "SELECT *, " + keyColumn + " FROM " + table, [&](sqlite3_stmt* query) {
    const int key = sqlite3_column_count(query) - 1;
    while (sqlite3_step(query) == SQLITE_ROW) {
      rows.emplace_back(textOf(query, key), rowText(query, key));
    }
  });
  return rows;
}

}  // namespace tarvolin::testing
