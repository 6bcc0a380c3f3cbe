// Opening a SQLite database file that may be damaged: a file that cannot be read is moved aside
// for inspection, never deleted, overwritten or tried again as it is, and a new file takes its
// place.
//
// Openings of one file in this process run one at a time, and wait for no other file; across
// processes a lock on a file beside it ("<file>.lock") keeps an opening from meeting a file half
// moved, and a move from taking away the new file that another process has just made in place
// of the damaged one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

struct sqlite3;

namespace tarvolin::platform {

/// SQLite's quick check of the whole file: SQLITE_OK with `result` "ok" when it is whole, or
/// with what the check found; another code when the check could not run. The pages it read
/// are given back, so a long file does not stay in the connection's memory afterwards.
int quickCheck(sqlite3* db, std::string& result);

/// What one attempt to open a database file found.
enum class DatabaseVerdict {
  Usable,
  /// Damaged, cut short, or not a file of its kind: it will never open as it is.
  Unreadable,
  /// Not opened for a reason that may pass (no room, no access, a folder in its place).
  Unavailable,
};

/// Unreadable for a SQLite result code (extended or not) that a damaged file gives
/// (SQLITE_CORRUPT, SQLITE_NOTADB); Unavailable for any other error.
DatabaseVerdict verdictOf(int sqliteResult);

/// Moves the file and its -wal, -shm and -journal files to a new name beside it,
/// "<file>.unreadable-<UTC time>" (a number added while that is taken), never replacing
/// anything there; each is left mode 0600. The new name, or absent with the reason.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               std::string& problem);

struct DatabaseOpening {
  DatabaseVerdict verdict;
  /// Unless usable, why, as the rest of a sentence naming the file: "could not be opened
  /// (<reason>)" or "could not be read (<reason>) nor moved aside (<reason>)".
  std::string problem;
};

/// Opens the database file through `open`, which answers what it found (the reason in its
/// argument unless usable) and has closed the file again unless it is usable. A file found
/// unreadable is moved aside (moveAside) with one console line, "<title> <file> could not be
/// read (<reason>); moved to <new name>, <afresh>", and `open` runs once more, on a new file.
/// Waits for the other openings of the same file in this process and, while `open` runs, holds
/// the lock beside the file shared; a move holds it alone, and moves nothing when the file at the
/// name is no longer the one found unreadable (another process moved it already).
DatabaseOpening openMovingDamageAside(const std::filesystem::path& file, const std::string& title,
                                      const std::string& afresh,
                                      const std::function<DatabaseVerdict(std::string&)>& open);

}  // namespace tarvolin::platform
