#include "platform/storage/DatabaseFile.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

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
    // A link moved aside stays a link: what it points to keeps its mode.
    narrowMode(aside);
    // The journal files belong to the old file: a new file must never pick them up.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      if (renameNoReplace(file.string() + suffix, aside + suffix)) narrowMode(aside + suffix);
    }
    return aside;
  }
  problem = "no free name beside it";
  return std::nullopt;
}

DatabaseOpening openMovingDamageAside(const std::filesystem::path& file, const std::string& title,
                                      const std::string& afresh,
                                      const std::function<DatabaseVerdict(std::string&)>& open) {
  static std::mutex opening;
  std::optional<std::string> line;
  DatabaseOpening outcome{DatabaseVerdict::Usable, {}};
  {
    std::lock_guard lock(opening);
    // A second round only after the first file was moved aside (or replaced meanwhile).
    for (int round = 0; round < 2; ++round) {
      const auto found = identity(file);
      std::string problem;
      outcome.verdict = open(problem);
      if (outcome.verdict == DatabaseVerdict::Usable) break;
      outcome.problem = "could not be opened (" + problem + ")";
      if (outcome.verdict == DatabaseVerdict::Unavailable || round > 0) break;
      // Another process may have moved it and made a new one since: that one is tried as it is.
      if (identity(file) != found) continue;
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
