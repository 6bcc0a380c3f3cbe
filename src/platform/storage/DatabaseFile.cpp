#include "platform/storage/DatabaseFile.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/runtime/Process.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

// The lock beside one database file as this process holds it: shared for as long as a use of the
// file is alive; alone while an opening moves the file or finishes a carry, which it does only
// while no use is alive, and on until the opening takes the new file in use.
struct FileInUse::Lock {
  explicit Lock(std::filesystem::path name) : path(std::move(name)) {}

  const std::filesystem::path path;              // "<file>.lock"
  const unsigned generation = forkGeneration();  // of the process it belongs to
  std::mutex openings;  // the openings of the file in this process, one at a time
  std::mutex mutex;     // guards what follows
  int fd = -1;          // open while anything is held
  std::size_t uses = 0;
  bool alone = false;
  // Touched by openings only.
  bool toldHeld = false;  // another connection was found to keep the damaged file, and said so

  /// Closes the lock file, which lets the lock go; under `mutex`.
  void letGoLocked() {
    if (fd >= 0) closeKeptFromChildren(fd);
    fd = -1;
    alone = false;
  }
};

FileInUse::FileInUse(Lock& lock) : lock_(&lock) {
  ++lock.uses;
}

FileInUse::FileInUse(FileInUse&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}

FileInUse& FileInUse::operator=(FileInUse&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

FileInUse::~FileInUse() {
  release();
}

void FileInUse::release() {
  auto* lock = std::exchange(lock_, nullptr);
  // A forked child leaves its parent's lock as it is: a thread of the parent may have held its
  // mutex at the fork.
  if (!lock || lock->generation != forkGeneration()) return;
  std::lock_guard guard(lock->mutex);
  if (--lock->uses == 0) lock->letGoLocked();
}

namespace {

// How long a check waits for another connection that keeps the file from being read.
constexpr int kCheckBusyTimeoutMs = 10'000;
// How long an opening waits to take the lock beside the file: shared, while another process
// moves the file or finishes a carry; alone, to finish a carry cut short, while the openings of
// other processes end (none keeps the file open while a carry waits). An opening that tries once
// (LockWait::TryOnce) waits neither this nor kMoveWait: it comes back at intervals anyway.
constexpr std::chrono::seconds kLockWait{10};
// How long the first move of a file found damaged waits for the other connections to the file to
// let it go: long enough for another process's opening to end, not for a connection that stays
// open. Once the file was found held, a move tries once without waiting: the callers try again
// at intervals, under locks that a position's path or every settings read may wait for.
constexpr std::chrono::seconds kMoveWait{1};
constexpr std::chrono::milliseconds kLockPoll{5};

std::string utcStamp() {
  const auto now = std::chrono::system_clock::to_time_t(Environment::current().clock()->now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
  return buffer;
}

using Identity = std::pair<dev_t, ino_t>;

/// The file's identity on disk; absent when it does not exist.
std::optional<Identity> identity(const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return std::nullopt;
  return Identity(status.st_dev, status.st_ino);
}

/// A descriptor that holds the file's inode, with the file's identity: opened with O_PATH, it
/// reads nothing and follows no link, and closing it drops none of the locks that the process's
/// connections hold on the file.
class InodePin {
 public:
  explicit InodePin(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {
    struct stat status {};
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0) {
      identity_ = Identity(status.st_dev, status.st_ino);
      pinned_ = true;
    }
  }
  ~InodePin() {
    if (fd_ >= 0) ::close(fd_);
  }
  InodePin(const InodePin&) = delete;
  InodePin& operator=(const InodePin&) = delete;

  /// The pinned file's identity; absent when nothing could be pinned.
  std::optional<Identity> identity() const {
    return pinned_ ? std::optional<Identity>(identity_) : std::nullopt;
  }
  /// True when the file pinned is the one of that identity.
  bool pins(const Identity& file) const { return pinned_ && identity_ == file; }
  /// The descriptor, which the caller closes from now on.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  Identity identity_{};
  bool pinned_ = false;
};

// The checks of this process, by file. A forked child has its own: what its parent's threads
// were doing at the fork is not its to wait for. Both are made before any fork and kept for
// good (the background queue may still check while the process exits).
//
// A verdict is kept together with an InodePin of its file: while that is open, the file's inode
// is not freed, so no new file gets its number, and (device, inode) names the checked file alone
// for as long as its verdict is kept. That is exact and costs nothing at an opening; a key on
// size or times would check again, at every opening, a file this process keeps writing to, and
// birth times are not on every file system. A verdict goes with its pin when this process moves
// its file aside, and when its file is found deleted as another verdict is kept, so that no pin
// holds on to the space of a deleted file for long.
struct FileChecks {
  struct Entry {
    bool running = false;
    std::optional<FileCheck> kept;
    int pin = -1;  // open while a verdict is kept
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<Identity, Entry> byFile;

  void keepLocked(Entry& entry, const FileCheck& check, InodePin& pin) {
    forgetLocked(entry);
    entry.kept = check;
    entry.pin = pin.release();
    for (auto& [file, other] : byFile) {
      struct stat status {};
      if (other.pin >= 0 && !other.running && ::fstat(other.pin, &status) == 0 &&
          status.st_nlink == 0) {
        forgetLocked(other);
      }
    }
  }
  void forgetLocked(Entry& entry) {
    if (entry.pin >= 0) ::close(entry.pin);
    entry.pin = -1;
    entry.kept.reset();
  }
};

FileChecks& fileChecks(bool* forked = nullptr) {
  static const ForkTwins<FileChecks> registries{new FileChecks(), new FileChecks()};
  return registries.current(forked);
}

/// Forgets what was checked of the file that had the identity (unless a check of it runs).
void forgetCheck(const Identity& file) {
  auto& checks = fileChecks();
  std::lock_guard lock(checks.mutex);
  const auto entry = checks.byFile.find(file);
  if (entry != checks.byFile.end() && !entry->second.running) checks.forgetLocked(entry->second);
}

/// Checks the file through a connection of its own, which never makes the file; then, when it
/// is whole, moves what its log holds into it.
FileCheck runCheck(const std::filesystem::path& file) {
  FileCheck check;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(noFollowName(file).c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  std::string result;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kCheckBusyTimeoutMs);
    // Closing must not checkpoint into a file that is about to be moved aside.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Each page is read once: a small cache, soon reused, spares the memory (and SQLite's
    // allocator, which every connection of the process shares) the churn of a large one.
    sqlite3_exec(db, "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);
    rc = quickCheck(db, result);
  }
  if (rc != SQLITE_OK) {
    check.verdict = verdictOf(rc);
    check.problem = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    check.code = rc;
  } else if (result != "ok") {
    check.verdict = DatabaseVerdict::Unreadable;
    check.problem = "integrity check: " + result;
    check.code = SQLITE_CORRUPT;
  } else {
    // Another connection that reads or writes meanwhile only makes it do less.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
  return check;
}

// The locks of this process, by file. A forked child has its own: its parent's threads may have
// held the mutexes at the fork, and the descriptions it inherited keep its parent's locks. Both
// are made before any fork and kept for good (a connection may close while the process exits).
struct BesideLocks {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<FileInUse::Lock>> byFile;
};

FileInUse::Lock& besideLock(const std::filesystem::path& file) {
  static const ForkTwins<BesideLocks> registries{new BesideLocks(), new BesideLocks()};
  auto& locks = registries.current();
  std::lock_guard guard(locks.mutex);
  auto& found = locks.byFile[file.string()];
  if (!found) found = std::make_unique<FileInUse::Lock>(file.string() + ".lock");
  return *found;
}

/// What runs each time an opening finds the lock held by another process (a test's count), when
/// set.
std::function<void()>& heldLockHook() {
  static auto& hook = *new std::function<void()>();
  return hook;
}

/// Takes flock `kind` on the descriptor, trying again while another process holds what
/// conflicts, until the deadline or until `stop` says to: 0 once taken, EWOULDBLOCK when it gave
/// up waiting, another errno when the file system keeps no such locks.
int lockWithin(int fd, int kind, std::chrono::steady_clock::time_point deadline,
               const std::function<bool()>& stop = {}) {
  for (;;) {
    if (::flock(fd, kind | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (heldLockHook()) heldLockHook()();
    if (std::chrono::steady_clock::now() >= deadline || (stop && stop())) return EWOULDBLOCK;
    // As SQLite's own busy wait: another process's opening or move ends soon.
    std::this_thread::sleep_for(kLockPoll);
  }
}

/// What runs each step of a carry (a test's stop), when set.
std::function<void(CarryStep)>& carryHook() {
  static auto& hook = *new std::function<void(CarryStep)>();
  return hook;
}

void reached(CarryStep step) {
  if (carryHook()) carryHook()(step);
}

// Beside the file while its rows are carried: the record that names the file aside, and the new
// file under its temporary name.
constexpr char kCarryRecord[] = ".carry-from";
constexpr char kCarryInto[] = ".carry-into";
constexpr std::size_t kCarryRecordBytes = 4096;

std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix) {
  auto path = file;
  path += suffix;
  return path;
}

constexpr int kAsideNames = 1000;

/// The name to move the file aside to: "<file>.unreadable-<UTC time>", with "-<n>" added while
/// that or the name of one of SQLite's files beside it is taken. Absent, with the reason, when
/// none is free.
std::optional<std::filesystem::path> freeAsideName(const std::filesystem::path& file,
                                                   std::string& problem) {
  const std::string base = file.string() + ".unreadable-" + utcStamp();
  for (int n = 0; n < kAsideNames; ++n) {
    const std::filesystem::path name = n == 0 ? base : base + "-" + std::to_string(n);
    if (std::ranges::none_of(kDatabaseSuffixes, [&](const char* suffix) {
          return nameTaken(withSuffix(name, suffix));
        })) {
      return name;
    }
  }
  problem = "no free name beside it";
  return std::nullopt;
}

/// Moves the file to the free name `aside`, mode 0600 there (a link stays a link: what it points
/// to keeps its mode); what was checked of it is forgotten.
bool moveFileTo(const std::filesystem::path& file, const std::filesystem::path& aside,
                std::string& problem) {
  if (!renameNoReplace(file, aside)) {
    const int error = errno;
    problem = std::strerror(error);
    errno = error;
    return false;
  }
  if (const auto moved = identity(aside)) forgetCheck(*moved);
  narrowMode(aside);
  return true;
}

/// Removes what is at the name (a link, not what it points to); false, with the reason in
/// `problem` when given, when something stays there (a folder).
bool removeName(const std::filesystem::path& path, std::string* problem) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (problem) *problem = path.string() + " could not be removed (" + std::strerror(errno) + ")";
  return false;
}

/// Removes the file and its -wal, -shm and -journal files (a link there, not what it points to);
/// false, with the reason in `problem` when given, when something stays at one of the names.
bool removeWithJournals(const std::filesystem::path& file, std::string* problem = nullptr) {
  bool removed = true;
  for (const char* suffix : kDatabaseSuffixes) {
    if (!removeName(withSuffix(file, suffix), problem)) removed = false;
  }
  return removed;
}

/// Moves the -wal, -shm and -journal files at the file's name to the same names beside `aside`:
/// they belong to the old file, and a new file at the name must never pick them up (SQLite
/// would apply an old log to it). Something other than a regular file at one of those names
/// beside `aside` is none of the old file's: it goes first (a link, not what it points to).
/// False, with the reason, when a journal stays (a folder or a file at its name there).
bool moveJournals(const std::filesystem::path& file, const std::filesystem::path& aside,
                  std::string& problem) {
  for (const char* suffix : kJournalSuffixes) {
    const auto journal = withSuffix(file, suffix);
    if (!nameTaken(journal)) continue;
    const auto to = withSuffix(aside, suffix);
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !removeName(to, &problem)) {
      return false;
    }
    if (!renameNoReplace(journal, to)) {
      problem = journal.string() + " could not be moved (" + std::strerror(errno) + ")";
      return false;
    }
    narrowMode(to);
  }
  return true;
}

/// Makes what was written to the file durable; false when that failed. Only for a file that no
/// connection of this process holds: closing the descriptor drops the process's locks on it.
bool syncFileNow(const std::filesystem::path& file) {
  FileRefusal refusal = FileRefusal::None;
  const int fd = openRegularFile(file, O_RDONLY, LinkAtName::Refuse, refusal);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

/// The file aside that the record of a carry into the file names; absent when there is no
/// record or it names nothing of the file's (nothing outside its folder is ever touched).
std::optional<std::filesystem::path> recordedAside(const std::filesystem::path& file) {
  auto name = readRegularFile(withSuffix(file, kCarryRecord), kCarryRecordBytes, nullptr,
                              LinkAtName::Refuse);
  if (!name) return std::nullopt;
  while (!name->empty() && name->back() == '\n') name->pop_back();
  const std::string prefix = file.filename().string() + ".unreadable-";
  if (!name->starts_with(prefix) || !isSafeFileName(name->substr(prefix.size()))) {
    return std::nullopt;
  }
  return file.parent_path() / *name;
}

/// A carry of rows out of a damaged file: where the file went, the rows the new file took, or
/// why it did not come to an end.
struct Carry {
  std::optional<std::filesystem::path> aside;
  /// The new file was built and put in place.
  bool built = false;
  std::size_t carried = 0;
  std::string problem;
  /// Why nothing was carried although the file aside is there: which of the names the carry
  /// opens holds something other than a regular file, and what.
  std::string refused;
};

using OpenFunction = std::function<DatabaseVerdict(OpenAttempt&)>;

/// Builds the new file with the rows that still read of the file aside under the temporary
/// name, which inTheWay cleared, makes it durable, and renames it to the file's name, where
/// nothing is.
bool buildInPlace(const std::filesystem::path& file, const std::filesystem::path& aside,
                  const OpenFunction& open, Carry& carry) {
  const auto into = withSuffix(file, kCarryInto);
  OpenAttempt building;
  building.file = into;
  building.carryFrom = aside;
  if (open(building) != DatabaseVerdict::Usable) {
    carry.problem = building.problem;
    removeWithJournals(into);
    return false;
  }
  // Its last connection closed, its log is in the file; a log left beside it would stay behind.
  for (const char* suffix : {"-wal", "-journal"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(withSuffix(into, suffix), error);
    if (!error && size > 0) {
      carry.problem = "the log of the new file stayed beside it";
      return false;
    }
  }
  for (const char* suffix : kJournalSuffixes) ::unlink(withSuffix(into, suffix).c_str());
  // Whole on the disk, and its name too, before it takes the file's name.
  if (!syncFileNow(into)) {
    carry.problem = "the new file could not be synced";
    return false;
  }
  syncFolderNow(file.parent_path());
  reached(CarryStep::Built);
  if (!renameNoReplace(into, file)) {
    carry.problem =
        std::string("the new file could not be put in place (") + std::strerror(errno) + ")";
    return false;
  }
  // In place on the disk before the record goes.
  syncFolderNow(file.parent_path());
  carry.built = true;
  carry.carried = building.carried;
  reached(CarryStep::InPlace);
  return true;
}

/// True, with what and where in `why`, when something keeps the carry from the file aside or
/// from the names it builds the new file under. A FIFO or a device where the carry opens a file
/// would hold the opening up for good, and a link would lead it out of the folder. The new file's
/// names are the carry's own: what a carry cut short, or anything else, left there goes (a link,
/// not what it points to), and only what cannot go (a folder) is in the way.
bool inTheWay(const std::filesystem::path& file, const std::filesystem::path& aside,
              std::string& why) {
  if (const auto irregular = irregularDatabaseFile(aside)) {
    why = irregular->path.string() + " " + refusalText(irregular->refusal);
    return true;
  }
  return !removeWithJournals(withSuffix(file, kCarryInto), &why);
}

/// Finishes the carry that the record beside the file describes, if any: moves what is left of
/// the damaged file at the name aside and builds the new file from the file aside, unless the new
/// file is in place already; then lets the record go. Run while the lock beside the file is held
/// alone. False, with the reason, when the record stays for a later opening.
bool finishCarry(const std::filesystem::path& file, const OpenFunction& open, Carry& carry) {
  if (!carryPending(file)) return true;  // another process finished it
  // The damaged file left the name before anything else did: while nothing is at the name, the
  // new file is not in place yet.
  const auto aside = recordedAside(file);
  if (aside && !nameTaken(file)) {
    carry.aside = aside;
    if (!moveJournals(file, *aside, carry.problem)) return false;
    // With something in the way, the record goes and the opening makes the file afresh, while
    // the file aside stays as it is, with its journals.
    if (nameTaken(*aside) && !inTheWay(file, *aside, carry.refused) &&
        !buildInPlace(file, *aside, open, carry)) {
      return false;
    }
  }
  removeWithJournals(withSuffix(file, kCarryInto));
  // A record that stays would have every opening finish the carry again: the opening ends
  // instead, saying why.
  if (!removeName(withSuffix(file, kCarryRecord), &carry.problem)) return false;
  // A record found again after a crash, with the new file in place, is only let go again.
  syncFolderInBackground(file.parent_path());
  return true;
}

/// Moves the damaged file aside and builds the new file in its place, crash-safe: see the
/// header. False, with the reason (and where the file went, when it left its name), otherwise.
bool moveAndCarry(const std::filesystem::path& file, const OpenFunction& open, Carry& carry) {
  const auto aside = freeAsideName(file, carry.problem);
  if (!aside) return false;
  const auto record = withSuffix(file, kCarryRecord);
  removeStaleTemporaries(file.parent_path(), record.filename().string());
  if (!writeFileAtomically(record, aside->filename().string() + "\n", 0600, FileSync::Now)) {
    carry.problem = "the move could not be recorded beside it";
    return false;
  }
  reached(CarryStep::Recorded);
  if (!moveFileTo(file, *aside, carry.problem)) {
    ::unlink(record.c_str());
    return false;
  }
  carry.aside = aside;
  reached(CarryStep::MovedAside);
  return finishCarry(file, open, carry);
}

}  // namespace

int quickCheck(sqlite3* db, std::string& result) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(statement, 0);
    result = text ? reinterpret_cast<const char*>(text) : "";
    rc = SQLITE_OK;
  }
  sqlite3_finalize(statement);
  sqlite3_db_release_memory(db);
  return rc;
}

DatabaseVerdict verdictOf(int sqliteResult) {
  const int primary = sqliteResult & 0xFF;
  // A value longer than SQLite takes is one no connection wrote: damage, as much as a page that
  // does not read.
  const bool damaged =
      primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_TOOBIG;
  return damaged ? DatabaseVerdict::Unreadable : DatabaseVerdict::Unavailable;
}

std::string oneLine(std::string_view text) {
  std::string line;
  bool breaking = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      breaking = true;
      continue;
    }
    if (breaking && (c == ' ' || c == '\t')) continue;
    if (breaking) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (!line.empty()) line += "; ";
      breaking = false;
    }
    line += c;
  }
  return line;
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               std::string& problem) {
  const auto aside = freeAsideName(file, problem);
  if (!aside || !moveFileTo(file, *aside, problem)) return std::nullopt;
  std::string journalProblem;
  moveJournals(file, *aside, journalProblem);
  return aside;
}

FileCheck checkOnce(const std::filesystem::path& file) {
  auto& checks = fileChecks();
  FileCheck outcome;
  // A file replaced while it was checked is checked again, as the new file it is.
  for (int tries = 0; tries < 3; ++tries) {
    const auto found = identity(file);
    if (!found) return {};
    std::unique_lock lock(checks.mutex);
    auto& entry = checks.byFile[*found];
    checks.changed.wait(lock, [&] { return !entry.running; });
    if (entry.kept) return *entry.kept;
    entry.running = true;
    lock.unlock();
    // Held from before the check: the inode checked cannot go, nor its number pass to another.
    InodePin pin(file);
    outcome = runCheck(file);
    const bool same = pin.pins(*found) && identity(file) == found;
    lock.lock();
    entry.running = false;
    // One that could not run is tried again by the next user.
    if (same && outcome.verdict != DatabaseVerdict::Unavailable) {
      checks.keepLocked(entry, outcome, pin);
    }
    checks.changed.notify_all();
    lock.unlock();
    if (same) break;
  }
  return outcome;
}

void checkInBackground(const std::filesystem::path& file,
                       std::function<void(const FileCheck&)> done) {
  bool forked = false;
  auto& checks = fileChecks(&forked);
  const auto found = identity(file);
  bool known = !found;
  if (found) {
    std::lock_guard lock(checks.mutex);
    const auto entry = checks.byFile.find(*found);
    known = entry != checks.byFile.end() && entry->second.kept;
    if (!done && entry != checks.byFile.end() && entry->second.running) return;
  }
  if (known || forked) {
    const auto check = checkOnce(file);
    if (done) done(check);
    return;
  }
  Environment::current().backgroundQueue()->async([file, done = std::move(done)] {
    const auto check = checkOnce(file);
    if (done) done(check);
  });
}

std::optional<FileCheck> checkedAlready(const std::filesystem::path& file) {
  auto& checks = fileChecks();
  const auto found = identity(file);
  if (!found) return std::nullopt;
  std::lock_guard lock(checks.mutex);
  const auto entry = checks.byFile.find(*found);
  if (entry == checks.byFile.end()) return std::nullopt;
  return entry->second.kept;
}

void markWhole(const std::filesystem::path& file) {
  auto& checks = fileChecks();
  InodePin pin(file);
  if (!pin.identity()) return;
  std::lock_guard lock(checks.mutex);
  auto& entry = checks.byFile[*pin.identity()];
  if (!entry.running) checks.keepLocked(entry, FileCheck{}, pin);
}

bool carryPending(const std::filesystem::path& file) {
  struct stat status {};
  return ::lstat(withSuffix(file, kCarryRecord).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

namespace {

/// One opening of a database file (openMovingDamageAside), step by step.
class Opening {
 public:
  Opening(const std::filesystem::path& file, const std::string& title, const std::string& afresh,
          const OpenFunction& open, LockWait wait)
      : file_(file),
        title_(title),
        afresh_(afresh),
        open_(open),
        wait_(wait),
        lock_(besideLock(file)) {
    attempt_.file = file;
  }

  DatabaseOpening run() {
    {
      std::lock_guard openings(lock_.openings);
      while ((carryPending(file_) ? finishCarryCutShort() : openOrMove()) == Next::Again) {
      }
      letGoAlone();
    }
    // SQLite's reports of damage span several lines; the caller prints the reason in one.
    outcome_.problem = oneLine(outcome_.problem);
    // Printed outside the lock: a console may write to a file of its own.
    for (const auto& line : lines_) Environment::current().console()->printLine(line);
    return outcome_;
  }

 private:
  // Whether the opening is over, with its outcome, or goes on with the file now at the name.
  enum class Next { Done, Again };
  // What came of taking the lock beside the file.
  enum class Taken { Held, NotMade, HeldHere, HeldElsewhere, FileChanged };

  /// Finishes a carry that a kill cut short, in this process or another, before the file is
  /// opened.
  Next finishCarryCutShort() {
    const auto taken = takeAlone(upTo(kLockWait), [&] { return !carryPending(file_); });
    if (taken == Taken::FileChanged) return Next::Again;  // another process finished it
    Carry carry;
    carry.problem = whyNotAlone(taken);
    const bool finished = taken == Taken::Held && finishCarry(file_, open_, carry);
    if (carry.built || (finished && !carry.refused.empty())) {
      say("found so by an opening that was cut short", carry);
      replaced_ = true;
    }
    if (!finished) {
      outcome_ = {DatabaseVerdict::Unavailable, "could not be opened (" + carry.problem + ")"};
      return Next::Done;
    }
    return Next::Again;
  }

  /// Opens the file at the name as it is; moves it aside when it does not read.
  Next openOrMove() {
    const auto found = identity(file_);
    attempt_.problem.clear();
    if (takeInUse() == Taken::HeldElsewhere) {
      outcome_ = {DatabaseVerdict::Unavailable,
                  "could not be opened (another process holds the lock beside it)"};
      return Next::Done;
    }
    // Another process may have begun a carry while this opening waited for the lock, and been
    // cut short: it is finished before anything is made at the name.
    if (carryPending(file_)) {
      attempt_.inUse = FileInUse();
      return Next::Again;
    }
    const auto verdict = open_(attempt_);
    attempt_.inUse = FileInUse();  // the opening's own use goes; a connection keeps its own
    outcome_ = {verdict, {}};
    if (verdict == DatabaseVerdict::Usable) {
      lock_.toldHeld = false;
      return Next::Done;
    }
    outcome_.problem = "could not be opened (" + attempt_.problem + ")";
    if (verdict == DatabaseVerdict::Unavailable || replaced_) return Next::Done;
    // The file at the name is from now on one a move left there: it is tried as it is, never
    // moved.
    replaced_ = true;
    // Another process may have moved it and made a new one since: that one is tried as it is.
    if (identity(file_) != found) return Next::Again;
    return moveDamagedAside(found);
  }

  /// Moves the damaged file aside and builds the new file in its place, while no other
  /// connection has it open; the next round opens the new file.
  Next moveDamagedAside(const std::optional<Identity>& found) {
    // Once the file was found held, it is tried again without waiting (kMoveWait).
    const auto wait = lock_.toldHeld ? std::chrono::seconds(0) : upTo(kMoveWait);
    const auto taken =
        takeAlone(wait, [&] { return identity(file_) != found || carryPending(file_); });
    if (taken == Taken::FileChanged) return Next::Again;
    if (taken != Taken::Held) {
      outcome_.problem = "could not be read (" + attempt_.problem + ") nor moved aside (" +
                         whyNotAlone(taken) + ")";
      if (taken == Taken::HeldHere || taken == Taken::HeldElsewhere) tellHeld(taken);
      return Next::Done;
    }
    Carry carry;
    const bool carried = moveAndCarry(file_, open_, carry);
    if (carry.built) say(attempt_.problem, carry);
    if (carried) return Next::Again;
    if (carry.built) {
      // The new file is in place, but the record of its carry stays beside it.
      outcome_ = {DatabaseVerdict::Unavailable, "could not be opened (" + carry.problem + ")"};
    } else {
      outcome_.problem = "could not be read (" + attempt_.problem + ")";
      outcome_.problem += carry.aside ? " and was moved to " + carry.aside->string() +
                                            "; its rows wait there for the next opening (" +
                                            carry.problem + ")"
                                      : " nor moved aside (" + carry.problem + ")";
    }
    return Next::Done;
  }

  /// Gives the attempt the file in use: one more use of the lock this process holds shared, or
  /// the lock taken shared, waiting while another process holds it alone. What a move or carry
  /// held alone is shared from here on: the new file is in place, and only its use needs the
  /// lock. Where the lock cannot be made, the use holds nothing, yet counts: no move of this
  /// process meets it, and each later opening tries to make the lock again.
  Taken takeInUse() {
    FileInUse use;
    auto taken = Taken::Held;
    {
      std::lock_guard guard(lock_.mutex);
      if (lock_.alone || lock_.fd < 0) {
        // flock turns a lock in two steps on Linux (let go, then taken), so another process may
        // take it in between: this waits, and may fail, as any opening's taking does.
        lock_.alone = false;
        taken = lockLocked(LOCK_SH, upTo(kLockWait), {});
      }
      if (taken != Taken::HeldElsewhere) use = FileInUse(lock_);
    }
    // Outside the mutex: a use let go here takes it.
    attempt_.inUse = std::move(use);
    return taken;
  }

  /// Takes the lock alone, to move the file or finish a carry: never while a use of this
  /// process is alive; waiting at most `wait` for other processes, or until `changed` says the
  /// file at the name is no longer the one it was wanted for.
  Taken takeAlone(std::chrono::seconds wait, const std::function<bool()>& changed) {
    std::lock_guard guard(lock_.mutex);
    if (lock_.alone) return Taken::Held;
    if (lock_.uses > 0) return Taken::HeldHere;
    const auto taken = lockLocked(LOCK_EX, wait, changed);
    if (taken == Taken::NotMade) return taken;
    if (changed()) {
      lock_.letGoLocked();
      return Taken::FileChanged;
    }
    lock_.alone = taken == Taken::Held;
    return taken;
  }

  /// Takes the lock as `kind` while this process holds nothing of it, or turns what it holds
  /// into `kind` (under its mutex): opens the lock file, made when missing, and waits at most
  /// `wait` for other processes, or until `changed` says to stop.
  Taken lockLocked(int kind, std::chrono::seconds wait, const std::function<bool()>& changed) {
    if (lock_.fd < 0) {
      FileRefusal refusal = FileRefusal::None;
      // A forked child's copy of the description would hold this process's lock for its life.
      lock_.fd = openKeptFromChildren([&] {
        return openRegularFile(lock_.path, O_RDWR | O_CREAT, LinkAtName::Refuse, refusal);
      });
      if (lock_.fd < 0) return notMade(refusalText(refusal));
    }
    const int error = lockWithin(lock_.fd, kind, std::chrono::steady_clock::now() + wait, changed);
    if (error == 0) {
      forgetRefusal(lock_.path);
      return Taken::Held;
    }
    lock_.letGoLocked();
    if (error == EWOULDBLOCK) return Taken::HeldElsewhere;
    return notMade(std::string("cannot be locked (") + std::strerror(error) + ")");
  }

  /// How long to wait for another process's lock, at most `bound`: not at all for an opening
  /// that tries once.
  std::chrono::seconds upTo(std::chrono::seconds bound) const {
    return wait_ == LockWait::Bounded ? bound : std::chrono::seconds(0);
  }

  /// The lock cannot be made: said once until that changes.
  Taken notMade(const std::string& why) {
    lockProblem_ = lock_.path.string() + " " + why;
    if (auto line = refusalToSay(lock_.path, why,
                                 "the database beside it is used without it, never moved aside")) {
      lines_.push_back(std::move(*line));
    }
    return Taken::NotMade;
  }

  /// Lets go of the lock that a move or carry held alone and that came to no use of the file.
  void letGoAlone() {
    std::lock_guard guard(lock_.mutex);
    if (lock_.alone) lock_.letGoLocked();
  }

  std::string whyNotAlone(Taken taken) const {
    switch (taken) {
      case Taken::NotMade:
        return lockProblem_;
      case Taken::HeldHere:
        return "another connection of this process has it open";
      case Taken::HeldElsewhere:
        return "another process has it open";
      case Taken::Held:
      case Taken::FileChanged:
        break;
    }
    return {};
  }

  /// The file stays at its name while another connection has it open: said once for as long
  /// as that lasts.
  void tellHeld(Taken taken) {
    outcome_.verdict = DatabaseVerdict::Unavailable;
    outcome_.heldElsewhere = true;
    if (std::exchange(lock_.toldHeld, true)) return;
    lines_.push_back(title_ + " " + file_.string() + " could not be read (" +
                     oneLine(attempt_.problem) + "); " + whyNotAlone(taken) +
                     ", so it stays at its name until that one lets it go");
  }

  void say(const std::string& damage, const Carry& carry) {
    std::string line = title_ + " " + file_.string() + " could not be read (" + oneLine(damage) +
                       "); moved to " + carry.aside->string() + ", " + afresh_;
    if (carry.carried == 0) {
      line.append(" empty");
    } else {
      line.append(" with the " + std::to_string(carry.carried) +
                  (carry.carried == 1 ? " row that still reads" : " rows that still read"));
    }
    if (!carry.refused.empty()) line.append("; " + carry.refused + ", so nothing was carried");
    lines_.push_back(std::move(line));
  }

  const std::filesystem::path& file_;
  const std::string& title_;
  const std::string& afresh_;
  const OpenFunction& open_;
  const LockWait wait_;
  FileInUse::Lock& lock_;
  OpenAttempt attempt_;
  DatabaseOpening outcome_{DatabaseVerdict::Usable, {}};
  // The file at the name is the one a move left there: it is tried as it is, never moved.
  bool replaced_ = false;
  std::string lockProblem_;  // why the lock could not be made
  std::vector<std::string> lines_;
};

}  // namespace

DatabaseOpening openMovingDamageAside(const std::filesystem::path& file, const std::string& title,
                                      const std::string& afresh,
                                      const std::function<DatabaseVerdict(OpenAttempt&)>& open,
                                      LockWait wait) {
  return Opening(file, title, afresh, open, wait).run();
}

void setCarryHookForTesting(std::function<void(CarryStep)> hook) {
  carryHook() = std::move(hook);
}

void setHeldLockHookForTesting(std::function<void()> hook) {
  heldLockHook() = std::move(hook);
}

}  // namespace tarvolin::platform
