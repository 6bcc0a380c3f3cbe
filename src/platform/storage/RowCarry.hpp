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

/// What a carry did, for a caller that bounds it: the pages it read of the tables' trees and of
/// the pages their keys overflow to, the scans and the reads by key it made, and the rows SQLite
/// handed back to them.
struct CarryWork {
  std::size_t treePages = 0;
  std::size_t overflowPages = 0;
  std::size_t scans = 0;
  std::size_t pointQueries = 0;
  std::size_t rowsStepped = 0;
  /// The bytes of the texts and blobs of the rows read.
  std::size_t rowBytes = 0;
  /// The pages SQLite read of the file and its log, from its cache or the file.
  std::size_t sqlitePages = 0;
  /// Cells served with less payload than they claim, their overflow pages not their own, and
  /// cells left off a leaf as not its own.
  std::size_t cutCells = 0;
  std::size_t droppedCells = 0;
};

/// Copies the rows of the tables that still read in the database file `from` into the tables of
/// the same names of `into`, in one transaction. A table is read leaf by leaf (by row id, or by
/// key for a table without row ids, in its first key column): its tree is walked from its
/// root page as SQLite reads the file (a page's latest committed copy in the write-ahead log, else
/// the file's own), and each leaf's rows are read through SQLite, by a scan of the table itself
/// (never of an index) over the keys that the pages above the leaf give it; then each key written
/// on the tree's pages that no scan read is read alone; last, the rows from the table's last one
/// back, until one already read. So every row that SQLite still reads by its key is carried. A row
/// goes in with its row id (in a table without row ids, its key), so one read twice goes in once;
/// one whose key the target holds already is left out, as is one the target refuses (a constraint
/// fails); any other failure to write a row (a full disk, an I/O error) ends the copy uncommitted.
/// Where a table numbers its rows (AUTOINCREMENT), its numbering goes on at least from where it
/// was, so that no number is used twice. Opens `from` read-only and writes nothing to it nor
/// beside it (the log's index stays in memory). The rows copied (0 when nothing reads), or absent
/// when the copy could not be committed: nothing of it is in `into` then.
///
/// Nothing the pages claim is trusted beyond the bytes there (the file and its log on disk; a
/// hole holds none). A page is there where the file holds any of its bytes (a partial last page
/// reads zero-filled, as SQLite reads it) or a commit of the log holds it. Each table walks and
/// remembers its own pages: each page of its tree is read once for it, a child's keys stay within
/// its parent's and past its left siblings', a scan ends at the first row out of order (and passes
/// over a key that two cells of its leaf give, which is read alone), and a key is read alone at
/// most once. Before SQLite reads a row, each table's tree is walked once more to serve SQLite
/// every page as its own bytes hold it, changing no byte of a cell but the cell's own: every cell
/// with no more payload than the overflow pages it has to itself hold (a chain ends at a page
/// that this table's tree holds or that another of its chains took first, as SQLite ends one at a
/// page that is not there), and a leaf whose cells together take more than four pages (damage
/// laid them over one another; SQLite lays no two cells over the same bytes) with the shortest
/// only. So a row costs its own bytes, never what the others need: a row whose overflow pages
/// loop or are another's is served as far as its own go, and left out where its record then does
/// not read (counted in `work`); a key that loops costs a search its own bytes once; no text or
/// blob is longer than the file and its log; a carry costs a small multiple of what a healthy file
/// of the same size costs, and its new file holds a small multiple of the source's bytes. `work`,
/// where given, receives what the carry did.
std::optional<std::size_t> carryRows(sqlite3* into, const std::filesystem::path& from,
                                     const std::vector<std::string>& tables,
                                     CarryWork* work = nullptr);

}  // namespace tarvolin::platform
