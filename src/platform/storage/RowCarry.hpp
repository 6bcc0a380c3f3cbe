// Copying the rows that still read out of a damaged SQLite file into a new one. A damaged page
// costs the rows on it, not the rows around it: a scan that meets one seeks on past it, and
// searches what it passed over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tarvolin::platform {

/// Copies the rows of the tables that still read in the database file `from` into the tables of
/// the same names of `into`, in one transaction, in each table's order. Each table is read by
/// scans of the table itself (never of an index), in row id order, or in key order for a table
/// without row ids (by its first key column, sought as text in byte order, as the settings' keys
/// are). Where a row does not read, seeks go out past it at doubling distances until one finds a
/// row or that none is left; each stretch between two of these seeks is then halved, and a row a
/// seek finds starts a scan from there, until every part is known to hold no row or only pages
/// that do not read. So every row that still reads is copied, but for these limits:
/// - a part between two seeks that both met a damaged page is halved at most d times in a row,
///   d being 6 where the seeks past the damage numbered up to 16 (it spans fewer than 2^15 row
///   ids), and one fewer for each doubling of their number beyond (5 up to 32 seeks, 4 up to
///   64); for keys, 6 always. A page that reads there may be missed where the row ids that lead
///   to it (past the damaged page before it, up to its last row) are fewer than 1/2^d of its
///   distance from the last row read before the damage; never within 2^(d+1) row ids of that row;
/// - where no row reads before the damage (the table's first page is damaged), that distance
///   counts from row id 0 (for a row id below 0, from the least one), or for a table without row
///   ids from the least text: its keys are then found from above, where the table's last page
///   reads, and may all be missed where it does not;
/// - keys count their distances in units of the byte after the last key read, and a search
///   between keys ends after 64 halvings.
/// Past each place where rows stop reading, the search makes at most about 1,700 seeks (up to 64
/// to pass the damage, 1,000 between seeks that met it, 600 to find where it ends), and up to 600
/// more for each page that reads found between damaged ones; in a table without row ids, about
/// 500 for each byte of the last key read, and 2,000 for each page found. The seeks grow with the
/// places where rows stop reading, never with the rows of the table. A row whose key the target
/// holds already is left out, as is one the target refuses (a constraint fails); any other failure
/// to write a row (a full disk, an I/O error) ends the copy uncommitted. Where a table numbers its
/// rows (AUTOINCREMENT), its numbering goes on at least from where it was, so that no number is
/// used twice. Opens `from` read-only and writes nothing to it. The rows copied (0 when
/// nothing reads), or absent when the copy could not be committed: nothing of it is in `into` then.
std::optional<std::size_t> carryRows(sqlite3* into, const std::filesystem::path& from,
                                     const std::vector<std::string>& tables);

}  // namespace tarvolin::platform
