// Copying the rows that still read out of a damaged SQLite file into a new one. A damaged page
// costs the rows on it, not the rows around it: the table's own tree says where each leaf's rows
// lie, and each leaf is read on its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tarvolin::platform {

/// Copies the rows of the tables that still read in the database file `from` into the tables of
/// the same names of `into`, in one transaction. A table is read leaf by leaf (by row id, or by
/// key for a table without row ids, in its first key column): its tree is walked from its
/// root page as SQLite reads the file (a page's latest committed copy in the write-ahead log, else
/// the file's own), and each leaf's rows are read through SQLite, by a scan of the table itself
/// (never of an index) over the keys that the pages above the leaf give it; then each key written
/// on the leaf that the scan did not reach is read alone. So every row that SQLite still reads by
/// its key is carried, and the cost grows with the table's pages, as a scan's does. A row goes in
/// with its row id (in a table without row ids, its key), so one read twice goes in once; one whose
/// key the target holds already is left out, as is one the target refuses (a constraint fails);
/// any other failure to write a row (a full disk, an I/O error) ends the copy uncommitted. Where a
/// table numbers its rows (AUTOINCREMENT), its numbering goes on at least from where it was, so
/// that no number is used twice. Opens `from` read-only and writes nothing to it. The rows copied
/// (0 when nothing reads), or absent when the copy could not be committed: nothing of it is in
/// `into` then.
std::optional<std::size_t> carryRows(sqlite3* into, const std::filesystem::path& from,
                                     const std::vector<std::string>& tables);

}  // namespace tarvolin::platform
