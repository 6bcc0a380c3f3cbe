// Copying the rows that still read out of a damaged SQLite file into a new one. A damaged page
// costs the rows on it, not the rows behind it: a scan that meets one goes on past it by row id.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tarvolin::platform {

/// Copies the rows of the tables that still read in the database file `from` into the tables of
/// the same names of `into`, in one transaction. Each table is read by a scan of the table itself
/// (never of an index) in row id order; where a row does not read, the scan goes on from the
/// first row id past it that reads again, so a damaged page costs only its own rows (a table
/// without row ids is read in key order up to its first row that does not read). A row whose key
/// the target holds already is left out, as is one the target refuses. Where a table numbers its
/// rows (AUTOINCREMENT), its numbering goes on at least from where it was, so that no number is
/// used twice. Opens `from` read-only and writes nothing to it. The rows copied (0 when nothing
/// reads), or absent when the copy could not be committed: nothing of it is in `into` then.
std::optional<std::size_t> carryRows(sqlite3* into, const std::filesystem::path& from,
                                     const std::vector<std::string>& tables);

}  // namespace tarvolin::platform
