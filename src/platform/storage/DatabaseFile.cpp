#include "platform/storage/DatabaseFile.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Environment.hpp"
#include "platform/runtime/Process.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

// How long a check waits for another connection that keeps the file from being read.
constexpr int kCheckBusyTimeoutMs = 10'000;
// How long an opening waits for another process that holds the lock beside the file.
constexpr std::chrono::seconds kLockWait{10};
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

struct OpeningMutexes {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<std::mutex>> byFile;
};

/// One mutex per database file for the openings of this process; kept for good.
std::mutex& openingMutex(const std::filesystem::path& file) {
  static auto& mutexes = *new OpeningMutexes();
  std::lock_guard lock(mutexes.mutex);
  auto& found = mutexes.byFile[file.string()];
  if (!found) found = std::make_unique<std::mutex>();
  return *found;
}

/// The lock on "<file>.lock" across processes (flock: one per open file description, so two
/// openings in this process exclude each other too), until destroyed. Where that file cannot be
/// made or is not a plain file, nothing is locked and the opening goes on as it would without.
class BesideLock {
 public:
  BesideLock(const std::filesystem::path& file, bool exclusive) {
    FileRefusal refusal = FileRefusal::None;
    fd_ = openRegularFile(file.string() + ".lock", O_RDWR | O_CREAT, LinkAtName::Refuse, refusal);
    if (fd_ < 0) return;
    const int kind = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_, kind) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return;  // no locks here: on without
      if (std::chrono::steady_clock::now() >= deadline) {
        held_ = false;
        return;
      }
      // As SQLite's own busy wait: another process's opening or move ends soon.
      if (errno == EWOULDBLOCK) std::this_thread::sleep_for(kLockPoll);
    }
  }
  ~BesideLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  BesideLock(const BesideLock&) = delete;
  BesideLock& operator=(const BesideLock&) = delete;

  /// False when another process kept the lock past the wait.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = true;
};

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
constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix) {
  auto path = file;
  path += suffix;
  return path;
}

/// False only when nothing is at the name.
bool nameTaken(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

/// The names the file may be moved aside to, in turn: "<file>.unreadable-<UTC time>", then with
/// "-<n>" added.
std::filesystem::path asideName(const std::filesystem::path& file, int n) {
  const std::string base = file.string() + ".unreadable-" + utcStamp();
  return n == 0 ? base : base + "-" + std::to_string(n);
}
constexpr int kAsideNames = 1000;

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

/// Moves the -wal, -shm and -journal files at the file's name to the same names beside `aside`:
/// they belong to the old file, and a new file at the name must never pick them up (SQLite
/// would apply an old log to it). False, with the reason, when one stays.
bool moveJournals(const std::filesystem::path& file, const std::filesystem::path& aside,
                  std::string& problem) {
  for (const char* suffix : kJournalSuffixes) {
    const auto journal = withSuffix(file, suffix);
    if (!nameTaken(journal)) continue;
    if (!renameNoReplace(journal, withSuffix(aside, suffix))) {
      problem = journal.string() + " could not be moved (" + std::strerror(errno) + ")";
      return false;
    }
    narrowMode(withSuffix(aside, suffix));
  }
  return true;
}

/// Removes the file and its -wal, -shm and -journal files (a link there, not what it points to).
void removeWithJournals(const std::filesystem::path& file) {
  ::unlink(file.c_str());
  for (const char* suffix : kJournalSuffixes) ::unlink(withSuffix(file, suffix).c_str());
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
/// name, makes it durable, and renames it to the file's name, where nothing is.
bool buildInPlace(const std::filesystem::path& file, const std::filesystem::path& aside,
                  const OpenFunction& open, Carry& carry) {
  const auto into = withSuffix(file, kCarryInto);
  // What a carry cut short left there is never used: the new file starts empty.
  removeWithJournals(into);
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
    if (nameTaken(*aside)) {
      // A FIFO or a device where the carry opens a file would hold the opening up for good, and
      // a link would lead it out of the folder: the record goes and the opening makes the file
      // afresh, while the file aside stays as it is.
      auto irregular = irregularDatabaseFile(*aside);
      if (!irregular) irregular = irregularDatabaseFile(withSuffix(file, kCarryInto));
      if (irregular) {
        carry.refused = irregular->path.string() + " " + refusalText(irregular->refusal);
      } else if (!buildInPlace(file, *aside, open, carry)) {
        return false;
      }
    }
  }
  removeWithJournals(withSuffix(file, kCarryInto));
  ::unlink(withSuffix(file, kCarryRecord).c_str());
  // A record found again after a crash, with the new file in place, is only let go again.
  syncFolderInBackground(file.parent_path());
  return true;
}

/// Moves the damaged file aside and builds the new file in its place, crash-safe: see the
/// header. False, with the reason (and where the file went, when it left its name), otherwise.
bool moveAndCarry(const std::filesystem::path& file, const OpenFunction& open, Carry& carry) {
  std::optional<std::filesystem::path> aside;
  for (int n = 0; n < kAsideNames && !aside; ++n) {
    auto name = asideName(file, n);
    bool taken = nameTaken(name);
    for (const char* suffix : kJournalSuffixes) {
      taken = taken || nameTaken(withSuffix(name, suffix));
    }
    if (!taken) aside = std::move(name);
  }
  if (!aside) {
    carry.problem = "no free name beside it";
    return false;
  }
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
  const bool damaged = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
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
  for (int n = 0; n < kAsideNames; ++n) {
    const auto aside = asideName(file, n);
    if (!moveFileTo(file, aside, problem)) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    std::string journalProblem;
    moveJournals(file, aside, journalProblem);
    return aside;
  }
  problem = "no free name beside it";
  return std::nullopt;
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

DatabaseOpening openMovingDamageAside(const std::filesystem::path& file, const std::string& title,
                                      const std::string& afresh,
                                      const std::function<DatabaseVerdict(OpenAttempt&)>& open) {
  std::optional<std::string> line;
  DatabaseOpening outcome{DatabaseVerdict::Usable, {}};
  const auto say = [&](const std::string& damage, const Carry& carry) {
    line = title + " " + file.string() + " could not be read (" + oneLine(damage) + "); moved to " +
           carry.aside->string() + ", " + afresh;
    if (carry.carried == 0) {
      line->append(" empty");
    } else {
      line->append(" with the " + std::to_string(carry.carried) +
                   (carry.carried == 1 ? " row that still reads" : " rows that still read"));
    }
    if (!carry.refused.empty()) line->append("; " + carry.refused + ", so nothing was carried");
  };
  {
    std::lock_guard lock(openingMutex(file));
    OpenAttempt attempt;
    attempt.file = file;
    // Held alone from a move, or a carry finished, until the new file is open.
    std::optional<BesideLock> alone;
    // The file at the name is the one a move left there: it is tried as it is, never moved.
    bool replaced = false;
    for (;;) {
      std::optional<BesideLock> opening;
      if (!alone) opening.emplace(file, false);
      if (carryPending(file)) {
        // A carry that a kill cut short comes to its end before the file is opened.
        opening.reset();
        if (!alone) alone.emplace(file, true);
        Carry carry;
        if (!alone->held()) carry.problem = "another process holds it";
        if (!alone->held() || !finishCarry(file, open, carry)) {
          outcome = {DatabaseVerdict::Unavailable, "could not be opened (" + carry.problem + ")"};
          break;
        }
        if (carry.built || !carry.refused.empty()) {
          say("found so by an opening that was cut short", carry);
          replaced = true;
        }
        continue;
      }
      const auto found = identity(file);
      attempt.problem.clear();
      outcome.verdict = open(attempt);
      opening.reset();
      if (outcome.verdict == DatabaseVerdict::Usable) break;
      outcome.problem = "could not be opened (" + attempt.problem + ")";
      if (outcome.verdict == DatabaseVerdict::Unavailable || replaced) break;
      replaced = true;
      // Another process may have moved it and made a new one since: that one is tried as it is.
      if (identity(file) != found) continue;
      alone.emplace(file, true);
      if (!alone->held()) {
        outcome.problem = "could not be read (" + attempt.problem +
                          ") nor moved aside (another process holds it)";
        break;
      }
      if (identity(file) != found || carryPending(file)) {
        alone.reset();
        continue;
      }
      Carry carry;
      if (!moveAndCarry(file, open, carry)) {
        outcome.problem = "could not be read (" + attempt.problem + ")";
        outcome.problem += carry.aside ? " and was moved to " + carry.aside->string() +
                                             "; its rows wait there for the next opening (" +
                                             carry.problem + ")"
                                       : " nor moved aside (" + carry.problem + ")";
        break;
      }
      say(attempt.problem, carry);
    }
  }
  // Printed outside the lock: a console may write to a file of its own.
  if (line) Environment::current().console()->printLine(*line);
  return outcome;
}

void setCarryHookForTesting(std::function<void(CarryStep)> hook) {
  carryHook() = std::move(hook);
}

}  // namespace tarvolin::platform
