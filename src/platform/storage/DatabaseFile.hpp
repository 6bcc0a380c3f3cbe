// Opening a SQLite database file that may be damaged: a file that cannot be read is moved aside
// for inspection, never deleted, overwritten or tried again as it is, and a new file takes its
// place with the rows of the old one that still read.
//
// The carry survives a kill at any moment: a record beside the file ("<file>.carry-from", naming
// the file aside) reaches the disk before the damaged file leaves its name; the new file is built
// under a temporary name ("<file>.carry-into") and put in place whole, synced; the record goes
// once the new file is in place. An opening (in any process) that finds the record finishes what
// it says before it opens the file: while nothing is at the name, it moves the damaged file's
// -wal, -shm and -journal files, which may still be at theirs, aside with it and builds the new
// file again from the file aside; with the new file in place, it only lets the record go. So
// every row that still reads ends up in the store exactly once.
//
// Each file is checked whole at most once per process, off the thread of its first user where
// that user can start the check early enough. Openings of one file in this process run one at a
// time, and wait for no other file.
//
// Across processes, a lock on a file beside it ("<file>.lock", flock) is held shared by a process
// for as long as one of its connections has the file open (FileInUse), and alone by a move aside
// or a carry, which the process takes only while none of its own connections has the file open.
// So a damaged file is moved only when no connection of any process has it open: one that still
// has it goes on using the file at its name, and what it stores there is carried with the rest.
// The lock also keeps an opening from meeting a file half moved, and a move from taking away the
// new file that another process has just made in place of the damaged one. Where the lock cannot
// be made (something other than a regular file at its name, no room), nothing is moved and no
// carry finished: the file is opened as it is, or not at all while a carry waits.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
/// (SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_TOOBIG); Unavailable for any other error.
DatabaseVerdict verdictOf(int sqliteResult);

/// The text on one line, for the console: each line break, with the blanks around it, becomes
/// "; " (SQLite's reports of damage span several lines).
std::string oneLine(std::string_view text);

/// Moves the file and its -wal, -shm and -journal files to a new name beside it,
/// "<file>.unreadable-<UTC time>" (a number added while that or one of those files' names beside
/// it is taken), never replacing anything there; each is left mode 0600 (a link is moved as it is:
/// what it points to keeps its mode). What the whole-file check found of the file is forgotten. The
/// new name, or absent with the reason.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               std::string& problem);

/// What the whole-file check of a database file found: Usable when it is whole (or there is no
/// file), Unreadable when it is damaged, Unavailable when the check could not run; unless usable,
/// the reason in `problem` and SQLite's result code in `code` (SQLITE_CORRUPT for a check that
/// found damage).
struct FileCheck {
  DatabaseVerdict verdict = DatabaseVerdict::Usable;
  std::string problem;
  int code = 0;
};

/// The whole-file check of the file as it is now (the file on disk, whatever its name later):
/// kept from an earlier check in this process, waited for while another thread runs it, or run
/// on this thread. A check that could not run is not kept. A kept verdict belongs to that one
/// file: a new file never inherits it, even one that the file system gives the same number after
/// the checked file was deleted or moved aside. After the check of a whole file, a checkpoint
/// moves what its write-ahead log holds into it, so that the first write does not.
FileCheck checkOnce(const std::filesystem::path& file);
/// Runs checkOnce for the file on the background queue and hands what it found to `done` there,
/// so that the file's first user finds the check done, or its user learns of damage without
/// waiting for the check. Without `done`, nothing is started for a file this process checks or
/// checked already. Where the check ran already, or in a forked child (which must not start
/// threads), checkOnce and `done` run on this thread.
void checkInBackground(const std::filesystem::path& file,
                       std::function<void(const FileCheck&)> done = {});
/// What checkOnce found for the file as it is now, when it ran in this process already.
std::optional<FileCheck> checkedAlready(const std::filesystem::path& file);
/// Records the file as it is now as whole, without a check: one this process has just made.
void markWhole(const std::filesystem::path& file);

/// True when a carry of rows into the file was cut short (the record beside it is there): the
/// next openMovingDamageAside finishes it, even where nothing is at the file's name meanwhile.
bool carryPending(const std::filesystem::path& file);

/// While it lives, this process has the database file in use: the lock beside the file stays
/// held shared, so that no process moves the file aside meanwhile. The connection that an
/// opening leaves open keeps the one the opening handed it (OpenAttempt::inUse) for as long as it
/// is open, and lets it go only once it is closed. Every one of a process's uses of a file shares
/// one open file description of the lock: flock's locks belong to the description, so two of
/// them in one process would exclude each other. A forked child closes its copy of the
/// description as it starts (openKeptFromChildren, Process.hpp), so that it holds nothing of its
/// parent's lock, and leaves the uses it inherited alone.
class FileInUse {
 public:
  /// What this process holds of the lock beside one file (DatabaseFile.cpp).
  struct Lock;

  /// Holds nothing.
  FileInUse() = default;
  /// One more use of the lock, which the caller holds, with its mutex.
  explicit FileInUse(Lock& lock);
  FileInUse(FileInUse&& other) noexcept;
  FileInUse& operator=(FileInUse&& other) noexcept;
  FileInUse(const FileInUse&) = delete;
  FileInUse& operator=(const FileInUse&) = delete;
  ~FileInUse();

 private:
  void release();

  Lock* lock_ = nullptr;
};

/// One attempt of openMovingDamageAside to open a file.
struct OpenAttempt {
  /// The file to open: the database file itself or, while rows are carried, the new file under
  /// its temporary name.
  std::filesystem::path file;
  /// Given when the attempt builds the new file: the file moved aside, whose rows that still
  /// read the attempt carries into the new one (carryRows, RowCarry.hpp); it then closes the new
  /// file again, which is renamed into place.
  std::optional<std::filesystem::path> carryFrom;
  /// Out: why the file is not usable (a new file into which the rows could not be committed is
  /// not usable).
  std::string problem;
  /// Out: the rows carried.
  std::size_t carried = 0;
  /// The use of the file while `open` runs on it: a connection that `open` leaves open takes it
  /// and keeps it until it is closed. Empty while rows are carried into the new file.
  FileInUse inUse;
};

/// How long an opening waits for another process that holds the lock beside the file.
enum class LockWait {
  /// A bounded while (below): for a first opening, which its user needs.
  Bounded,
  /// Not at all: each lock the opening needs is tried once. For an opening that is tried again
  /// at intervals anyway, on a thread that an exit of the process waits for.
  TryOnce,
};

struct DatabaseOpening {
  DatabaseVerdict verdict;
  /// Unless usable, why, as the rest of a sentence naming the file: "could not be opened
  /// (<reason>)", "could not be read (<reason>) nor moved aside (<reason>)", or "could not be
  /// read (<reason>) and was moved to <new name>; its rows wait there for the next opening
  /// (<reason>)"; on one line.
  std::string problem;
  /// The file could not be read and stays at its name because another connection, of this
  /// process or another, has it open; the opening said so on the console, once for as long as
  /// that lasts.
  bool heldElsewhere = false;
};

/// Opens the database file through `open`, which answers what it found and has closed the file
/// again unless it is usable. A file found unreadable is moved aside (as moveAside does), a new
/// file with the rows of the old one that still read is built under a temporary name by `open`
/// and renamed into place, and `open` runs once more, on the new file; then one console line
/// says so: "<title> <file> could not be read (<reason>); moved to <new name>, <afresh> empty" or
/// "..., <afresh> with the <n> rows that still read" (the reason on one line). A carry that a
/// kill cut short, in this process or another, is finished first, with such a line when it
/// builds the new file. Before a carry looks at the file aside, it moves the damaged file's -wal,
/// -shm and -journal files that are still at the file's name to theirs beside the file aside,
/// removing first anything other than a regular file there (a link, not what it points to); where
/// one cannot be moved (a folder or a file at its name there), the record stays and the opening
/// fails, saying why, without making a file at the name, so no new file ever picks the journal
/// up. A carry never opens the file aside while something other than a regular file is at its
/// name or at a journal's beside it (irregularDatabaseFile, Files.hpp), and it clears the new
/// file's temporary name and its journals' before it builds there (a link goes, not what it
/// points to). With something in the way (at the file aside's names, anything other than a
/// regular file; at the new file's, what cannot be removed, a folder), it carries nothing and lets
/// its record go; the file aside stays as it is, with the journals beside it (those it moved there
/// among them), and the line ends "; <that name> <what it is>, so nothing was carried" (or "; <that
/// name> could not be removed (<reason>), so nothing was carried"). Where the record of a carry
/// cannot be removed once the new file is in place, the opening ends as Unavailable, "could not be
/// opened (<file>.carry-from could not be removed (<reason>))", and so does each later one until
/// it can: none finishes the carry twice, and none waits.
/// Waits for the other openings of the same file in this process, and (at most a bounded while) for
/// another process that moves the file or finishes a carry; with LockWait::TryOnce, for no other
/// process at all: where one holds the lock, the opening ends at its first try as one that gave up
/// waiting does. `open` runs with the file in use (OpenAttempt::inUse), and never while a carry
/// waits: one that another process began while this opening waited for the lock is finished first.
/// A move or a carry holds the lock beside the file alone until the new file is in place, then
/// shares it as any opening does before `open` runs on the new file; it moves nothing when the file
/// at the name is no longer the one found unreadable (another process moved it already). While
/// another connection has it open, a file found unreadable is not moved: the opening fails as
/// Unavailable with `heldElsewhere`, and the first such opening says so in one line, "<title>
/// <file> could not be read (<reason>); another process has it open, so it stays at its name until
/// that one lets it go" (or "another connection of this process has it open, ..."); an opening
/// after that one let go moves it. A move waits up to a second for another process's opening to
/// end, and not at all once an opening found the file held (nor with LockWait::TryOnce). Where the
/// lock cannot be made, one line says so ("Tarvolin: <file>.lock <why>; ...", once until that
/// changes) and the file is opened without it: a file found unreadable stays at its name, and a
/// carry cut short waits, the opening failing. Each later opening of the file in this process tries
/// to make the lock again, and from then on it covers every connection.
DatabaseOpening openMovingDamageAside(const std::filesystem::path& file, const std::string& title,
                                      const std::string& afresh,
                                      const std::function<DatabaseVerdict(OpenAttempt&)>& open,
                                      LockWait wait = LockWait::Bounded);

/// The steps of a carry, in order: the record of it is on disk; the damaged file has left its
/// name (its -wal, -shm and -journal files not yet); the new file holds the rows under its
/// temporary name, synced; the new file is at the name (the record not yet gone).
enum class CarryStep { Recorded, MovedAside, Built, InPlace };
/// Has every carry of this process call `hook` at each step from now on (none when empty), so
/// that a test can stop a process there. Set it before any opening runs.
void setCarryHookForTesting(std::function<void(CarryStep)> hook);
/// Has every opening of this process call `hook` each time it finds the lock beside a file held
/// by another process, before it waits or gives up (none when empty), so that a test can count
/// an opening's tries and stop a process there. Set it before any opening runs.
void setHeldLockHookForTesting(std::function<void()> hook);

}  // namespace tarvolin::platform
