#include "platform/storage/DatabaseFile.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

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

/// The file's identity on disk; absent when it does not exist.
std::optional<std::pair<dev_t, ino_t>> identity(const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) return std::nullopt;
  return std::pair(status.st_dev, status.st_ino);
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
    const std::string path = file.string() + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat status {};
    if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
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

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               std::string& problem) {
  const std::string base = file.string() + ".unreadable-" + utcStamp();
  for (int n = 0; n < 1000; ++n) {
    const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
    if (!renameNoReplace(file, aside)) {
      if (errno == EEXIST) continue;
      problem = std::strerror(errno);
      return std::nullopt;
    }
    ::chmod(aside.c_str(), 0600);
    // The journal files belong to the old file: a new file must never pick them up.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      if (renameNoReplace(file.string() + suffix, aside + suffix)) {
        ::chmod((aside + suffix).c_str(), 0600);
      }
    }
    return aside;
  }
  problem = "no free name beside it";
  return std::nullopt;
}

DatabaseOpening openMovingDamageAside(const std::filesystem::path& file, const std::string& title,
                                      const std::string& afresh,
                                      const std::function<DatabaseVerdict(std::string&)>& open) {
  std::optional<std::string> line;
  DatabaseOpening outcome{DatabaseVerdict::Usable, {}};
  {
    std::lock_guard lock(openingMutex(file));
    // Held alone from the move until the new file is open.
    std::optional<BesideLock> moving;
    // A second round only after the first file was moved aside (or replaced meanwhile).
    for (int round = 0; round < 2; ++round) {
      const auto found = identity(file);
      std::string problem;
      {
        std::optional<BesideLock> opening;
        if (!moving) opening.emplace(file, false);
        outcome.verdict = open(problem);
      }
      if (outcome.verdict == DatabaseVerdict::Usable) break;
      outcome.problem = "could not be opened (" + problem + ")";
      if (outcome.verdict == DatabaseVerdict::Unavailable || round > 0) break;
      // Another process may have moved it and made a new one since: that one is tried as it is.
      if (identity(file) != found) continue;
      moving.emplace(file, true);
      if (!moving->held()) {
        outcome.problem =
            "could not be read (" + problem + ") nor moved aside (another process holds it)";
        break;
      }
      if (identity(file) != found) {
        moving.reset();
        continue;
      }
      std::string moveProblem;
      const auto aside = moveAside(file, moveProblem);
      if (!aside) {
        outcome.problem =
            "could not be read (" + problem + ") nor moved aside (" + moveProblem + ")";
        break;
      }
      line = title + " " + file.string() + " could not be read (" + problem + "); moved to " +
             aside->string() + ", " + afresh;
    }
  }
  // Printed outside the lock: a console may write to a file of its own.
  if (line) Environment::current().console()->printLine(*line);
  return outcome;
}

}  // namespace tarvolin::platform
