// A table page overwritten in the middle of a database file, or an index's root page, as a failing
// disk leaves one, and the rows of a table read back: one by one by row id (what still reads), or
// all in row order.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvolin::testing {

/// Row ids with a column's text.
using TableRows = std::vector<std::pair<std::int64_t, std::string>>;

/// Prepares the query on the file, opened read-only, for `use`.
template <typename Use>
void withQuery(const std::filesystem::path& file, const std::string& sql, const Use& use) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) use(query);
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
}

inline std::string textOf(sqlite3_stmt* query, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, column));
  return text ? text : "";
}

/// Overwrites the head of one of the pages that the query finds for the name (bound as ?1, one
/// page number a row), as a failing disk leaves it: that page no longer reads. `pick` chooses the
/// page among those found, or none (0). The page's number, or 0.
inline std::int64_t damagePage(
    const std::filesystem::path& file, const std::string& sql, const std::string& name,
    const std::function<std::int64_t(const std::vector<std::int64_t>&)>& pick) {
  std::vector<std::int64_t> pages;
  std::int64_t pageSize = 0;
  withQuery(file, sql, [&](sqlite3_stmt* query) {
    sqlite3_bind_text(query, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(query) == SQLITE_ROW) pages.push_back(sqlite3_column_int64(query, 0));
  });
  withQuery(file, "PRAGMA page_size", [&](sqlite3_stmt* query) {
    if (sqlite3_step(query) == SQLITE_ROW) pageSize = sqlite3_column_int64(query, 0);
  });
  const auto page = pick(pages);
  if (page == 0 || pageSize == 0) return 0;
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp((page - 1) * pageSize);
  out << std::string(16, '\xff');
  return page;
}

/// Overwrites the head of the leaf page in the middle (in row order) of the table in the file,
/// which no connection holds: that page no longer reads, the others still do. The page's number,
/// or 0 when the table has fewer than three leaves.
inline std::int64_t damageMiddleLeaf(const std::filesystem::path& file, const std::string& table) {
  return damagePage(file,
                    "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY path",
                    table, [](const std::vector<std::int64_t>& leaves) -> std::int64_t {
                      return leaves.size() < 3 ? 0 : leaves[leaves.size() / 2];
                    });
}

/// Overwrites the head of the root page of an index on the table in the file: the whole-file
/// check fails, while an index of a table that holds no row is never read by a query nor written
/// by a write to another table, so every row still reads and connections that have the file open
/// go on writing. The page's number, or 0 when the table has no index.
inline std::int64_t damageIndexOf(const std::filesystem::path& file, const std::string& table) {
  return damagePage(file,
                    "SELECT rootpage FROM sqlite_schema WHERE type = 'index' AND tbl_name = ?1",
                    table, [](const std::vector<std::int64_t>& roots) -> std::int64_t {
                      return roots.empty() ? 0 : roots.front();
                    });
}

/// The rows of the table that read when each is read alone, by its row id from 1 to `lastRowId`.
inline TableRows rowsReadingOneByOne(const std::filesystem::path& file, const std::string& table,
                                     const std::string& column, std::int64_t lastRowId) {
  TableRows rows;
  withQuery(file, "SELECT " + column + " FROM " + table + " WHERE rowid = ?1",
            [&](sqlite3_stmt* query) {
              for (std::int64_t id = 1; id <= lastRowId; ++id) {
                sqlite3_bind_int64(query, 1, id);
                if (sqlite3_step(query) == SQLITE_ROW) rows.emplace_back(id, textOf(query, 0));
                sqlite3_reset(query);
              }
            });
  return rows;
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

}  // namespace tarvolin::testing
