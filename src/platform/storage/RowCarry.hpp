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
};

/// Copies the rows of the tables that still read in the database file `from` into the tables of
/// the same names of `into`, in one transaction. A table is read leaf by leaf (by row id, or by
/// key for a table without row ids, in its first key column): its tree is walked from its
/// root page as SQLite reads the file (a page's latest committed copy in the write-ahead log, else
/// the file's own), and each leaf's rows are read through SQLite, by a scan of the table itself
/// (never of an index) over the keys that the pages above the leaf give it; then each key written
/// on the tree's pages that no scan reached is read alone. So every row that SQLite still reads by
/// its key is carried. A row goes in with its row id (in a table without row ids, its key), so one
/// read twice goes in once; one whose key the target holds already is left out, as is one the
/// target refuses (a constraint fails); any other failure to write a row (a full disk, an I/O
/// error) ends the copy uncommitted. Where a table numbers its rows (AUTOINCREMENT), its numbering
/// goes on at least from where it was, so that no number is used twice. Opens `from` read-only
/// and writes nothing to it. The rows copied (0 when nothing reads), or absent when the copy could
/// not be committed: nothing of it is in `into` then.
///
/// Nothing the pages claim is trusted beyond the bytes there (the file and its log on disk): a
/// page reads only where the file or a commit of the log holds it, each page of a tree is read
/// once, a child's keys stay within its parent's and past its left siblings', a scan ends at the
/// first row out of order, a key is read alone at most once, an overflow page serves one chain
/// no longer than its record needs, and the rows read hold no text or blob longer than the file
/// and its log, nor more bytes of them in all than those hold twice over (rows whose overflow
/// pages loop can claim far more). Where cells of a tree by key lie over one another (SQLite never
/// lays them so), a cell's key is read where its bytes hold no other cell's beginning, or else
/// where fewer than two keys of such cells already lie over its first byte. So a carry costs a
/// small multiple of what a healthy file of the same size costs, and a row SQLite reads by its key
/// goes uncarried only where no scan reaches it and damage laid three other cells over its cell or
/// gave its overflow pages to another chain first, or where rows read before it spent the bytes
/// of the file twice over. `work`, where given, receives what the carry did.
std::optional<std::size_t> carryRows(sqlite3* into, const std::filesystem::path& from,
                                     const std::vector<std::string>& tables,
                                     CarryWork* work = nullptr);

}  // namespace tarvolin::platform
