// Database files that other processes use at the same time: another program (a user's SQLite
// shell, a backup) that opens, reads and closes a file the library holds loses it no commit;
// another process that holds one file keeps no opening of another file waiting; a file that
// another process is moving aside is left to it, with the new file it makes; a process killed
// while it carries rows out of a damaged file leaves the next opening every row that still reads;
// an opening that waited for the lock while such a process was killed finishes its carry; a
// damaged file stays at its name while another connection has it open, and wherever its lock
// cannot be made, until a later opening makes it; what a settings suite writes while such a file
// keeps it from reading ends as on a file nobody held; a settings write waits for another
// process's write transaction only once until one goes through, and one of a replay of writes
// made while unread not at all; a settings retry tries another process's lock once, so an exit
// during it waits for no other process; a forked child holds nothing of its parent's lock; a
// check's verdict stays with the file it checked; and nothing is written through a link at a
// database file's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Environment.hpp"
#include "platform/objectstore/ManagedObjectContext.hpp"
#include "platform/runtime/ProcessExit.hpp"
#include "platform/storage/DatabaseFile.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/CapturingConsole.hpp"
#include "support/DamagedPage.hpp"
#include "support/ExitedChild.hpp"
#include "support/FileReads.hpp"
#include "support/FreshSandbox.hpp"
#include "support/Loopback.hpp"
#include "support/OtherProcess.hpp"
#include "support/QuietFork.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::platform {
namespace {

/// The rows of the table, read through a connection opened and closed as a user's shell does.
int outsideCount(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_stmt* statement = nullptr;
    const auto sql = "SELECT count(*) FROM " + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

std::shared_ptr<const ManagedObjectModel> rowModel() {
  static const auto model = std::make_shared<const ManagedObjectModel>(
      "Items", 1,
      std::vector<EntityDescription>{
          EntityDescription("Item").attribute("tag", AttributeType::Text)});
  return model;
}

/// Writes row number n; true once it reported the row stored.
using Writer = std::function<bool(int)>;

struct Opening {
  const char* name;
  const char* table;  // where each write lands one row
  std::function<Writer(const std::filesystem::path&)> open;
};

const Opening kOpenings[] = {
    {"object store", "Item",
     [](const std::filesystem::path& file) -> Writer {
       auto coordinator = std::make_shared<PersistentStoreCoordinator>(rowModel());
       EXPECT_EQ(coordinator->addSQLiteStore(file), std::nullopt);
       auto context = ManagedObjectContext::make(rowModel(), coordinator);
       return [context](int n) {
         context->insertNewObject("Item")->setText("tag", std::to_string(n));
         return !context->save();
       };
     }},
    {"settings suite", "entries",
     [](const std::filesystem::path& file) -> Writer {
       auto suite = std::make_shared<SqliteDefaultsSuite>(file);
       return [suite](int n) { return suite->set("key" + std::to_string(n), Value(n)); };
     }},
};

TEST(DatabaseFiles, AnOutsideReaderLosesNoCommitAfterTheFileWasOpenedAgain) {
  // The process opens the file a second time while its first connection holds it (the queue
  // and the trip store each open the store), another process reads and closes it, the first
  // connection commits again, and the process is killed.
  const auto loop = testing::installVirtualLoop();
  const auto folder = testing::installFreshSandbox()->documents();
  for (const auto& opening : kOpenings) {
    const auto file = folder / (std::string(opening.table) + ".sqlite");
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = testing::quietFork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      char go = 0;
      const Writer first = opening.open(file);
      bool stored = first(1);
      const Writer second = opening.open(file);
      stored = stored && second(2);
      stored = stored && ::write(toParent[1], "r", 1) == 1 && ::read(toChild[0], &go, 1) == 1;
      stored = stored && first(3);
      if (stored && ::write(toParent[1], "s", 1) == 1) ::kill(::getpid(), SIGKILL);
      ::_exit(3);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    char step = 0;
    ASSERT_EQ(::read(toParent[0], &step, 1), 1) << opening.name;
    for (int read = 0; read < 3; ++read) EXPECT_EQ(outsideCount(file, opening.table), 2);
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    EXPECT_EQ(::read(toParent[0], &step, 1), 1) << opening.name;
    EXPECT_EQ(step, 's') << opening.name;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << opening.name;
    ::close(toParent[0]);
    ::close(toChild[1]);
    EXPECT_EQ(outsideCount(file, opening.table), 3) << opening.name;
  }
}

using testing::OtherProcess;

/// Runs the SQL through a connection of the process's own (not the library's).
void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) ::_exit(4);
}

// The opener below is given this long to reach the other process's lock before the test goes
// on; were it slower, the test would pass without showing anything, never fail.
constexpr std::chrono::milliseconds kReachTheLock{300};

TEST(DatabaseFiles, AnotherProcessHoldingOneFileKeepsNoOpeningOfAnotherWaiting) {
  const auto loop = testing::installVirtualLoop();
  const auto folder = testing::installFreshSandbox()->documents();
  const auto store = folder / "held.sqlite";
  ASSERT_TRUE(kOpenings[0].open(store)(1));
  // It holds the store alone (as a program in exclusive locking mode does), until told to let go.
  sqlite3* db = nullptr;
  OtherProcess holder(
      [&] {
        if (sqlite3_open(store.c_str(), &db) != SQLITE_OK) ::_exit(4);
        exec(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE");
      },
      [&] { exec(db, "COMMIT"); });

  std::atomic<bool> storeOpened{false};
  std::optional<StoreError> storeError;
  std::thread opener([&] {
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(rowModel());
    storeError = coordinator->addSQLiteStore(store);  // waits for the holder
    storeOpened = true;
  });
  std::this_thread::sleep_for(kReachTheLock);
  SqliteDefaultsSuite settings(folder / "settings.sqlite");
  EXPECT_TRUE(settings.set("opened", Value(true)));
  EXPECT_FALSE(storeOpened) << "the settings were opened only once the store gave up waiting";
  EXPECT_TRUE(holder.goOn());
  opener.join();
  EXPECT_EQ(storeError, std::nullopt);
}

TEST(DatabaseFiles, AFileAnotherProcessIsMovingAsideIsLeftToItWithTheNewFileItMakes) {
  const auto loop = testing::installVirtualLoop();
  const auto console = testing::installCapturingConsole();
  const auto folder = testing::installFreshSandbox()->documents();
  const auto store = folder / "moving.sqlite";
  ASSERT_TRUE(writeFileAtomically(store, std::string(8'192, 'x')));
  // It found the file unreadable first and is moving it: it holds the lock beside it, moves it,
  // makes the new file and writes a row there.
  int lock = -1;
  OtherProcess mover(
      [&] {
        lock = ::open((store.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(4);
      },
      [&] {
        std::string problem;
        if (!moveAside(store, problem)) ::_exit(5);
        sqlite3* db = nullptr;
        if (sqlite3_open(store.c_str(), &db) != SQLITE_OK) ::_exit(4);
        exec(db,
             "PRAGMA journal_mode=WAL; CREATE TABLE Item (pk INTEGER PRIMARY KEY AUTOINCREMENT, "
             "tag TEXT); INSERT INTO Item (tag) VALUES ('theirs'); PRAGMA user_version = 1");
        sqlite3_close(db);
      });

  auto coordinator = std::make_shared<PersistentStoreCoordinator>(rowModel());
  std::thread opener([&] { EXPECT_EQ(coordinator->addSQLiteStore(store), std::nullopt); });
  std::this_thread::sleep_for(kReachTheLock);
  EXPECT_TRUE(mover.goOn());
  opener.join();
  auto context = ManagedObjectContext::make(rowModel(), coordinator);
  context->insertNewObject("Item")->setText("tag", std::string("ours"));
  EXPECT_EQ(context->save(), std::nullopt);

  // Both rows in the file at the name, the damaged one moved aside once, by the other process.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  std::vector<std::string> tags;
  sqlite3_exec(
      db, "SELECT tag FROM Item ORDER BY pk",
      [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "NULL");
        return 0;
      },
      &tags, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(tags, (std::vector<std::string>{"theirs", "ours"}));
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    aside += name.starts_with("moving.sqlite.unreadable-") && !name.ends_with("-shm") &&
             !name.ends_with("-wal");
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(console->lines(), std::vector<std::string>{});
}

// The whole-file check reads and checkpoints the file at the database's name, never what a link
// there points to: an outside database whose log still holds a commit keeps it there.
TEST(DatabaseFiles, TheCheckWritesNothingThroughALinkAtTheFilesName) {
  const auto folder = testing::freshFolder();
  const auto outside = folder / "outside.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(outside.c_str(), &db), SQLITE_OK);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "CREATE TABLE t(x); INSERT INTO t VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto sizeBefore = std::filesystem::file_size(outside);
  const auto link = folder / "TarvolinModel.sqlite";
  std::filesystem::create_symlink(outside, link);

  EXPECT_NE(checkOnce(link).verdict, DatabaseVerdict::Usable);

  EXPECT_EQ(std::filesystem::file_size(outside), sizeBefore);
  EXPECT_GT(std::filesystem::file_size(folder / "outside.sqlite-wal"), 0u);
}

/// The store or the settings with rows in one table, damaged in the middle of it, and one
/// opening of the file as the library makes it.
struct DamagedRows {
  const char* name;
  const char* table;
  const char* column;
  /// Writes rows 1 to n through the library, then closes the file.
  std::function<void(const std::filesystem::path&, int)> fill;
  /// Adds a row through a connection of the test's own: SQL taking its text as ?1.
  const char* add;
  /// Opens the file (and lets the check that finds the damage run), then closes it.
  std::function<void(const std::filesystem::path&)> open;
  /// The rows of other tables that the filling wrote.
  std::size_t otherRows;
};

const DamagedRows kDamagedRows[] = {
    {"store", "Item", "tag",
     [](const std::filesystem::path& file, int rows) {
       auto coordinator = std::make_shared<PersistentStoreCoordinator>(rowModel());
       ASSERT_EQ(coordinator->addSQLiteStore(file), std::nullopt);
       auto context = ManagedObjectContext::make(rowModel(), coordinator);
       for (int n = 1; n <= rows; ++n) {
         context->insertNewObject("Item")->setText("tag", "row-" + std::to_string(n));
       }
       ASSERT_EQ(context->save(), std::nullopt);
     },
     "INSERT INTO Item (tag) VALUES (?1)",
     [](const std::filesystem::path& file) {
       PersistentStoreCoordinator coordinator(rowModel());
       coordinator.addSQLiteStore(file);
     },
     0},
    {"settings", "items", "value",
     [](const std::filesystem::path& file, int rows) {
       SqliteDefaultsSuite suite(file);
       for (int n = 1; n <= rows; ++n) {
         ASSERT_TRUE(suite.append("history", Value("row-" + std::to_string(n))));
       }
     },
     "INSERT INTO items (key, kind, value) VALUES ('history', 'text', ?1)",
     [](const std::filesystem::path& file) {
       SqliteDefaultsSuite suite(file);
       // In a forked child the check runs at once; here on the (virtual) background queue.
       if (const auto loop = std::dynamic_pointer_cast<testing::VirtualLoop>(
               Environment::current().backgroundQueue())) {
         loop->runUntilIdle();
       }
     },
     1},  // the entry of the list
};

/// Fills the file, damages a page in the middle of the table and adds rows that stay in the
/// write-ahead log beside it, as an earlier process left it; the rows that still read.
testing::TableRows damageWithRowsInTheLog(const DamagedRows& rows,
                                          const std::filesystem::path& file, int inFile,
                                          int inLog) {
  rows.fill(file, inFile);
  EXPECT_NE(testing::damageMiddleLeaf(file, rows.table), 0) << rows.name;
  testing::leftByAnEarlierProcess(file);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_stmt* add = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, rows.add, -1, &add, nullptr), SQLITE_OK) << rows.name;
  for (int n = inFile + 1; n <= inFile + inLog; ++n) {
    const auto text = "row-" + std::to_string(n);
    sqlite3_bind_text(add, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(add), SQLITE_DONE) << rows.name;
    sqlite3_reset(add);
  }
  sqlite3_finalize(add);
  sqlite3_close(db);
  EXPECT_GT(std::filesystem::file_size(file.string() + "-wal"), 0u) << rows.name;
  return testing::rowsReadingOneByOne(file, rows.table, rows.column, inFile + inLog);
}

/// The names in the folder that start with the file's name, but for the file, its log and lock.
std::vector<std::string> besideTheFile(const std::filesystem::path& file) {
  std::vector<std::string> names;
  const auto prefix = file.filename().string();
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name == prefix || name == prefix + ".lock") continue;
    if (name == prefix + "-wal" || name == prefix + "-shm") continue;
    // The damaged file aside, as one: its log and shared memory went with it.
    if (name.starts_with(prefix + ".unreadable-") &&
        (name.ends_with("-wal") || name.ends_with("-shm"))) {
      continue;
    }
    names.push_back(name.starts_with(prefix + ".unreadable-") ? "aside" : name);
  }
  return names;
}

TEST(DatabaseFiles, AProcessKilledAtAnyStepOfACarryLeavesEveryRowThatStillReadsToTheNextOpening) {
  const auto loop = testing::installVirtualLoop();
  testing::installFreshSandbox();
  constexpr int kInFile = 1'500, kInLog = 20;
  for (const auto& rows : kDamagedRows) {
    for (const auto step :
         {CarryStep::Recorded, CarryStep::MovedAside, CarryStep::Built, CarryStep::InPlace}) {
      const auto at =
          std::string(rows.name) + " killed at step " + std::to_string(static_cast<int>(step));
      const auto file = testing::freshFolder() / "damaged.sqlite";
      const auto stillRead = damageWithRowsInTheLog(rows, file, kInFile, kInLog);
      ASSERT_LT(stillRead.size(), static_cast<std::size_t>(kInFile + kInLog)) << at;
      ASSERT_GT(stillRead.size(), static_cast<std::size_t>(kInFile * 3 / 4)) << at;

      const pid_t child = testing::quietFork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        setCarryHookForTesting([step](CarryStep reached) {
          if (reached == step) ::kill(::getpid(), SIGKILL);
        });
        rows.open(file);
        ::_exit(3);  // the step never came
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << at;

      const auto console = testing::installCapturingConsole();
      rows.open(file);
      EXPECT_EQ(testing::rowsOf(file, rows.table, rows.column), stillRead) << at;
      EXPECT_EQ(besideTheFile(file), std::vector<std::string>{"aside"}) << at;
      // Opened again, as it is.
      rows.open(file);
      EXPECT_EQ(testing::rowsOf(file, rows.table, rows.column), stillRead) << at;
      EXPECT_EQ(besideTheFile(file), std::vector<std::string>{"aside"}) << at;
      const auto lines = console->lines();
      ASSERT_LE(lines.size(), 1u) << at;
      if (step != CarryStep::InPlace) {
        ASSERT_EQ(lines.size(), 1u) << at;
        const auto carried = stillRead.size() + rows.otherRows;
        EXPECT_TRUE(
            lines[0].ends_with("with the " + std::to_string(carried) + " rows that still read"))
            << lines[0];
      }
    }
  }
}

/// Whether a descriptor of this process is open on the file of that device and number, which
/// keeps the file system from giving the number to another file.
bool heldOpen(dev_t device, ino_t number) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == device &&
        status.st_ino == number) {
      return true;
    }
  }
  return false;
}

/// True once this process has the file open.
bool openHere(const std::filesystem::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 && heldOpen(status.st_dev, status.st_ino);
}

TEST(DatabaseFiles, AnOpeningThatWaitedForTheLockFinishesTheCarryThatWasCutShortMeanwhile) {
  // An opening finds no carry waiting and waits for the lock, which another process holds alone
  // to move the damaged file aside; that one is killed before it carries the rows. The opening
  // finishes that carry rather than make an empty file at the name.
  const auto loop = testing::installVirtualLoop();
  testing::installFreshSandbox();
  const auto& store = kDamagedRows[0];
  const auto file = testing::freshFolder() / "damaged.sqlite";
  const auto stillRead = damageWithRowsInTheLog(store, file, 1'500, 20);
  const auto record = file.string() + ".carry-from";
  const auto hidden = record + ".hidden";
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t mover = testing::quietFork();
  ASSERT_NE(mover, -1);
  if (mover == 0) {
    setCarryHookForTesting([&](CarryStep reached) {
      char go = 0;
      // The record stays out of sight until the opening waits for the lock, as if it had looked
      // just before the record was written.
      if (reached == CarryStep::Recorded &&
          (::rename(record.c_str(), hidden.c_str()) != 0 || ::write(toParent[1], "r", 1) != 1 ||
           ::read(toChild[0], &go, 1) != 1 || ::rename(hidden.c_str(), record.c_str()) != 0)) {
        ::_exit(4);
      }
      if (reached == CarryStep::MovedAside) ::kill(::getpid(), SIGKILL);
    });
    store.open(file);
    ::_exit(3);  // the step never came
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  char step = 0;
  ASSERT_EQ(::read(toParent[0], &step, 1), 1);

  std::thread opening([&] { store.open(file); });
  // It waits for the lock once it has the lock file open.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!openHere(file.string() + ".lock") && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(openHere(file.string() + ".lock"));
  EXPECT_EQ(::write(toChild[1], "g", 1), 1);
  int status = 0;
  EXPECT_EQ(::waitpid(mover, &status, 0), mover);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  opening.join();
  ::close(toParent[0]);
  ::close(toChild[1]);

  EXPECT_EQ(testing::rowsOf(file, store.table, store.column), stillRead);
  EXPECT_EQ(besideTheFile(file), std::vector<std::string>{"aside"});
}

/// Opens the file through openMovingDamageAside as a connection would: a file holding "damaged"
/// does not read, anything else does, and a carry puts "whole" into the new file. A usable
/// opening's use of the file is kept in `kept` when given, as by a connection that stays open.
DatabaseOpening openAsAConnection(const std::filesystem::path& file, FileInUse* kept = nullptr) {
  return openMovingDamageAside(file, "Test file", "it starts", [&](OpenAttempt& attempt) {
    if (attempt.carryFrom) {
      return writeFileAtomically(attempt.file, "whole") ? DatabaseVerdict::Usable
                                                        : DatabaseVerdict::Unavailable;
    }
    if (readFile(attempt.file) == "damaged") {
      attempt.problem = "damaged";
      return DatabaseVerdict::Unreadable;
    }
    if (kept) *kept = std::move(attempt.inUse);
    return DatabaseVerdict::Usable;
  });
}

TEST(DatabaseFiles, ADamagedFileStaysAtItsNameWhileAnotherConnectionHasItOpen) {
  // Another connection that has the file open, in this process, in another, or in the parent of
  // a forked child, keeps it at its name when an opening finds it damaged: the opening moves
  // nothing, fails and says so once; once that connection is gone, the next opening moves the
  // file aside.
  const auto loop = testing::installVirtualLoop();
  testing::installFreshSandbox();
  const struct {
    const char* holder;
    bool holderApart;   // in another process
    bool openingApart;  // the openings run in a forked child of this process
    const char* said;
  } rows[] = {
      {"this process", false, false, "another connection of this process has it open"},
      {"another process", true, false, "another process has it open"},
      {"the parent of a forked child", false, true, "another process has it open"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.holder);
    const auto file = testing::freshFolder() / "held.sqlite";
    ASSERT_TRUE(writeFileAtomically(file, "whole"));
    FileInUse kept;
    std::optional<OtherProcess> holder;
    if (row.holderApart) {
      holder.emplace([&] { openAsAConnection(file, &kept); }, [] {});
    } else {
      ASSERT_EQ(openAsAConnection(file, &kept).verdict, DatabaseVerdict::Usable);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "damaged";

    // Two openings find it damaged: what went otherwise than expected.
    const auto findDamaged = [&] {
      const auto console = testing::installCapturingConsole();
      std::string unexpected;
      for (int n = 0; n < 2; ++n) {
        const auto opening = openAsAConnection(file);
        if (opening.verdict != DatabaseVerdict::Unavailable || !opening.heldElsewhere) {
          unexpected += "opening " + std::to_string(n) + ": " + opening.problem + "\n";
        }
      }
      const auto lines = console->lines();
      if (lines.size() != 1 || lines[0].find(file.string()) == std::string::npos ||
          lines[0].find(row.said) == std::string::npos) {
        unexpected += "said: " + ::testing::PrintToString(lines) + "\n";
      }
      return unexpected;
    };
    if (row.openingApart) {
      const pid_t child = testing::quietFork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        const auto unexpected = findDamaged();
        std::fputs(unexpected.c_str(), stderr);
        ::_exit(unexpected.empty() ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      EXPECT_EQ(findDamaged(), "");
    }
    EXPECT_EQ(readFile(file), "damaged");
    EXPECT_EQ(besideTheFile(file), std::vector<std::string>{});

    if (holder) {
      EXPECT_TRUE(holder->goOn());
    } else {
      kept = FileInUse();
    }
    EXPECT_EQ(openAsAConnection(file).verdict, DatabaseVerdict::Usable);
    EXPECT_EQ(readFile(file), "whole");
    EXPECT_EQ(besideTheFile(file), std::vector<std::string>{"aside"});
  }
}

/// The keys of the settings file's entries, read through a connection of the test's own.
std::set<std::string> keysIn(const std::filesystem::path& file) {
  std::set<std::string> keys;
  testing::withQuery(file, "SELECT key FROM entries", [&](sqlite3_stmt* query) {
    while (sqlite3_step(query) == SQLITE_ROW) keys.insert(testing::textOf(query, 0));
  });
  return keys;
}

TEST(DatabaseFiles, DamagedSettingsAnotherProcessHasOpenStayUntilItLetsGo) {
  // The settings of a host (a forked child) that has the file open while this process finds it
  // damaged, after its values were read and at the opening of a second suite: the file stays at
  // its name, this process says so once and keeps its values in memory, its writes answering
  // false; once the holder is gone, a write a minute later moves the file aside and carries every
  // value either process reported stored, and then the values each suite holds.
  const auto loop = testing::installVirtualLoop();
  const auto file = testing::installFreshSandbox()->preferences() / "held.sqlite";
  ASSERT_TRUE(SqliteDefaultsSuite(file).set("before", Value(0)));
  testing::leftByAnEarlierProcess(file);
  constexpr int kFirst = 3, kThen = 14;
  std::unique_ptr<SqliteDefaultsSuite> theirs;
  // Ends the holder unless each of its values is reported stored.
  const auto store = [&](int from, int to) {
    for (int n = from; n < to; ++n) {
      if (!theirs->set("theirs-" + std::to_string(n), Value(n))) ::_exit(5);
    }
  };
  OtherProcess holder(
      [&] {
        theirs = std::make_unique<SqliteDefaultsSuite>(file);
        theirs->keepApart({"spot"});
        if (!theirs->set("spot", Value("theirs"))) ::_exit(5);
        store(0, kFirst);
      },
      [&] { store(kFirst, kFirst + kThen); });

  ASSERT_NE(testing::damageIndexOf(file, "items"), 0);
  const auto console = testing::installCapturingConsole();
  SqliteDefaultsSuite mine(file);
  loop->runUntilIdle();  // the check that finds the damage
  EXPECT_FALSE(mine.set("mine-0", Value(0)));
  SqliteDefaultsSuite later(file);
  later.keepApart({"spot"});
  EXPECT_FALSE(later.set("spot", Value("later")));
  EXPECT_EQ(besideTheFile(file), std::vector<std::string>{});
  auto lines = console->lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("another process has it open"), std::string::npos) << lines[0];

  EXPECT_TRUE(holder.goOn());
  loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
  EXPECT_TRUE(later.set("later-1", Value(1)));
  EXPECT_TRUE(mine.set("mine-1", Value(1)));
  const auto inFile = keysIn(file);
  std::vector<std::string> lost;
  for (int n = 0; n < kFirst + kThen; ++n) {
    if (!inFile.count("theirs-" + std::to_string(n))) lost.push_back("theirs-" + std::to_string(n));
  }
  EXPECT_EQ(lost, std::vector<std::string>{})
      << lost.size() << " of the " << kFirst + kThen
      << " values the holder reported stored are in no settings file";
  for (const char* key : {"before", "mine-0", "mine-1", "later-1"}) {
    EXPECT_TRUE(inFile.count(key)) << key;
  }
  EXPECT_EQ(SqliteDefaultsSuite(file).text("spot"), std::optional<std::string>("later"));
  EXPECT_EQ(besideTheFile(file), std::vector<std::string>{"aside"});
  lines = console->lines();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[1].ends_with("rows that still read")) << lines[1];
}

/// Another connection (of this process) has the settings file open, and this process finds it
/// damaged: a suite opened on it now reads nothing of it until that connection is gone.
std::unique_ptr<SqliteDefaultsSuite> holdDamaged(const std::filesystem::path& file) {
  testing::leftByAnEarlierProcess(file);
  auto holder = std::make_unique<SqliteDefaultsSuite>(file);
  EXPECT_NE(testing::damageIndexOf(file, "items"), 0);
  EXPECT_EQ(checkOnce(file).verdict, DatabaseVerdict::Unreadable);
  return holder;
}

TEST(DatabaseFiles, WritesMadeWhileTheSettingsWereUnreadEndAsOnAFileNobodyHeld) {
  // A suite opens settings that another connection holds and that this process found damaged:
  // it has read nothing of them. Whatever it writes meanwhile, outright or only where a
  // condition holds, ends as the same writes end on the same file that nobody held, once the
  // file is read: each write is made again over the file's values, in order.
  const auto loop = testing::installVirtualLoop();
  testing::installFreshSandbox();
  const auto item = [](const char* text) {
    return Value(Value::Dictionary{{"response", Value(text)}});
  };
  const auto earlier = [&](SqliteDefaultsSuite& suite) {
    suite.keepApart({"latitude"});
    EXPECT_TRUE(suite.setValues({{"state", Value("stopped")},
                                 {"chosen", Value(true)},
                                 {"secret", Value("s")},
                                 {"kept", Value("k")},
                                 {"latitude", Value(1.0)}}));
    EXPECT_TRUE(suite.append("history", item("h0")));
    EXPECT_TRUE(suite.append("history", item("h1")));
  };
  const auto unlessStopped = [](const DefaultsSuite::Stored& stored) {
    return stored("state") != Value("stopped");
  };
  const struct {
    const char* name;
    std::function<void(DefaultsSuite&)> writes;
  } orders[] = {
      {"a write, then a write where not stopped",
       [&](DefaultsSuite& suite) {
         suite.set("state", Value("started"));
         suite.setValuesWhere({{"state", Value("refused")}, {"marker", Value(true)}},
                              unlessStopped);
       }},
      {"a write, its removal, then a write where absent",
       [](DefaultsSuite& suite) {
         suite.set("chosen", Value(false));
         suite.remove("chosen");
         suite.setWhereAbsent({{"chosen", Value("again")}});
       }},
      {"writes where absent and where not stopped, then outright",
       [&](DefaultsSuite& suite) {
         suite.setWhereAbsent({{"chosen", Value(false)}, {"unset", Value(1)}});
         suite.setValuesWhere({{"state", Value("refused")}, {"marker", Value(true)}},
                              unlessStopped);
         suite.setWhereAbsent({{"outright", Value(2)}});
         suite.set("outright", Value(3));
       }},
      {"the wipe between writes",
       [](DefaultsSuite& suite) {
         suite.set("state", Value("started"));
         suite.removeAllExcept({"kept", "state"});
         suite.setWhereAbsent({{"chosen", Value(false)}, {"kept", Value("new")}});
         suite.append("history", Value("after the wipe"));
       }},
      {"appends around whole writes",
       [&](DefaultsSuite& suite) {
         suite.append("history", item("h2"));
         suite.set("state", Value("started"));
         suite.append("history", item("h3"));
         suite.set("fresh", Value(Value::List{Value("a")}));
         suite.append("fresh", Value("b"));
         suite.remove("chosen");
         suite.append("chosen", Value("c"));
       }},
      {"an erase, then a write where absent",
       [](DefaultsSuite& suite) {
         suite.erase("secret");
         suite.setWhereAbsent({{"secret", Value("new")}});
       }},
      {"a key kept apart, written with every position",
       [](DefaultsSuite& suite) {
         for (int n = 2; n < 50; ++n) suite.setValues({{"latitude", Value(n * 1.0)}});
         suite.remove("latitude");
         suite.setWhereAbsent({{"latitude", Value(3.0)}, {"state", Value("absent")}});
       }},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    const auto file = testing::freshFolder() / "held.sqlite";
    const auto nobodys = testing::freshFolder() / "free.sqlite";
    for (const auto& at : {file, nobodys}) {
      SqliteDefaultsSuite suite(at);
      earlier(suite);
    }
    Value::Dictionary expected;
    {
      SqliteDefaultsSuite suite(nobodys);
      order.writes(suite);
      expected = suite.snapshot();
    }
    auto holder = holdDamaged(file);
    const auto console = testing::installCapturingConsole();

    SqliteDefaultsSuite mine(file);
    EXPECT_EQ(mine.value("state"), std::nullopt) << "nothing of the file was read";
    order.writes(mine);
    holder.reset();
    loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
    EXPECT_EQ(mine.snapshot(), expected);
    EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(), expected);
    EXPECT_EQ(besideTheFile(file), std::vector<std::string>{"aside"});
  }
}

TEST(DatabaseFiles, PositionsWrittenWhileTheSettingsAreUnreadKeepTheLogSmall) {
  // Every position writes the last position and the speed window; the settings may stay unread
  // for hours. The writes kept for the file grow with the keys written and the conditional
  // writes, not with the positions, and the last of each reaches the file.
  const auto loop = testing::installVirtualLoop();
  const auto file = testing::installFreshSandbox()->preferences() / "held.sqlite";
  { SqliteDefaultsSuite(file).set("state", Value("stopped")); }
  auto holder = holdDamaged(file);
  const auto console = testing::installCapturingConsole();

  SqliteDefaultsSuite mine(file);
  mine.keepApart({"latitude", "speeds"});
  constexpr int kPositions = 10'000, kEvery = 1'000;
  for (int n = 1; n <= kPositions; ++n) {
    mine.setValues({{"latitude", Value(n * 1e-3)},
                    {"speeds", Value(Value::List{n * 1.0, n * 0.5})},
                    {"time", Value(std::int64_t{n})}});
    mine.set("count", Value(std::int64_t{n}));
    if (n % kEvery == 0) {
      mine.setValuesWhere({{"state", Value("refused")}}, [](const DefaultsSuite::Stored& stored) {
        return stored("state") != Value("stopped");
      });
    }
  }
  EXPECT_LT(mine.loggedForTesting(), 100u)
      << "kept of " << 2 * kPositions + kPositions / kEvery << " writes";
  holder.reset();
  loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
  EXPECT_EQ(mine.loggedForTesting(), 0u);
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(),
            (Value::Dictionary{{"state", Value("stopped")},
                               {"latitude", Value(kPositions * 1e-3)},
                               {"speeds", Value(Value::List{kPositions * 1.0, kPositions * 0.5})},
                               {"time", Value(std::int64_t{kPositions})},
                               {"count", Value(std::int64_t{kPositions})}}));
}

/// Counts the sleeps of SQLite's connections opened while it is installed (the default file
/// system, wrapped): a connection that waits for a lock sleeps between its tries.
class CountedSleeps {
 public:
  CountedSleeps() {
    base() = sqlite3_vfs_find(nullptr);
    wrapped_ = *base();
    wrapped_.zName = "counted-sleeps";
    wrapped_.xSleep = [](sqlite3_vfs*, int microseconds) {
      ++slept();
      return base()->xSleep(base(), microseconds);
    };
    sqlite3_vfs_register(&wrapped_, 1);
  }
  ~CountedSleeps() { sqlite3_vfs_unregister(&wrapped_); }
  CountedSleeps(const CountedSleeps&) = delete;
  CountedSleeps& operator=(const CountedSleeps&) = delete;

  /// The sleeps so far.
  static std::atomic<int>& slept() {
    static std::atomic<int> count{0};
    return count;
  }

 private:
  /// The file system it wraps.
  static sqlite3_vfs*& base() {
    static sqlite3_vfs* wrapped = nullptr;
    return wrapped;
  }
  sqlite3_vfs wrapped_{};
};

/// For another process: opens the file and holds a write transaction on it (exits 4 if it cannot).
std::function<void()> holdingAWriteTransaction(const std::filesystem::path& file) {
  return [file] {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ::_exit(4);
    }
  };
}

TEST(DatabaseFiles, OnlyOneSettingsWriteWaitsWhileAnotherProcessHoldsAWriteTransaction) {
  // Another process holds a write transaction on the settings file. The first write waits the
  // busy timeout for it and fails; the writes after it try once without waiting (no sleep) and
  // stay pending; once the other process lets go, they reach the file a retry interval after they
  // were left, with no later write, and a write waits again the next time another process holds
  // the file.
  const auto loop = testing::installVirtualLoop();
  const auto file = testing::installFreshSandbox()->preferences() / "busy.sqlite";
  const CountedSleeps sleeps;
  SqliteDefaultsSuite suite(file);
  ASSERT_TRUE(suite.set("before", Value(0)));
  const auto holdAWriteTransaction = holdingAWriteTransaction(file);
  std::optional<OtherProcess> writer;
  writer.emplace(holdAWriteTransaction, [] {});
  const int atStart = CountedSleeps::slept();
  EXPECT_FALSE(suite.set("first", Value(1)));
  const int afterFirst = CountedSleeps::slept();
  EXPECT_GT(afterFirst, atStart) << "the first write did not wait";
  constexpr int kLater = 40;
  for (int n = 0; n < kLater; ++n) {
    EXPECT_FALSE(suite.setValues({{"later-" + std::to_string(n), Value(n)}, {"shared", Value(n)}}));
  }
  EXPECT_EQ(CountedSleeps::slept(), afterFirst) << "a write after the first waited";
  EXPECT_TRUE(writer->goOn());

  std::set<std::string> expected = {"before", "first", "shared"};
  for (int n = 0; n < kLater; ++n) expected.insert("later-" + std::to_string(n));
  loop->advanceBy(SqliteDefaultsSuite::kRetryInterval - std::chrono::milliseconds(1));
  EXPECT_EQ(keysIn(file), std::set<std::string>{"before"});
  loop->advanceBy(std::chrono::milliseconds(1));
  EXPECT_EQ(keysIn(file), expected);
  EXPECT_TRUE(suite.set("after", Value(2)));

  writer.emplace(holdAWriteTransaction, [] {});
  const int again = CountedSleeps::slept();
  EXPECT_FALSE(suite.set("again", Value(3)));
  EXPECT_GT(CountedSleeps::slept(), again) << "the write did not wait the next time";
  EXPECT_TRUE(writer->goOn());
}

TEST(DatabaseFiles, TheReplayOfWritesMadeWhileUnreadWaitsForNoOtherProcess) {
  // The suite could not read its file at first (a file stood where its folder belongs); when it
  // tries again, another process holds a write transaction on the file: from before the replay,
  // or from its middle, once a write of the replay went through. Every reader of the suite waits
  // while the log is replayed, so no write of the replay waits: those the transaction holds up
  // stay pending, the suite reads them meanwhile, and they reach the file a retry interval after
  // the other process let go. Once the replay is over, a write waits for another process as ever.
  const auto loop = testing::installVirtualLoop();
  const CountedSleeps sleeps;
  for (const bool midway : {false, true}) {
    SCOPED_TRACE(midway ? "taken in the middle of the replay" : "taken before the replay");
    const auto folder = testing::freshFolder() / "blocked";
    ASSERT_TRUE(writeFileAtomically(folder, "in the way"));
    const auto file = folder / "suite.sqlite";
    std::optional<OtherProcess> writer;
    bool replaying = false;
    SqliteDefaultsSuite suite(file);
    EXPECT_FALSE(suite.set("first", Value(1)));
    // Judged again at its place in the replay, after the first write: the other process takes
    // its transaction then.
    EXPECT_FALSE(suite.setValuesWhere({{"second", Value(2)}}, [&](const DefaultsSuite::Stored&) {
      if (midway && replaying && !writer) writer.emplace(holdingAWriteTransaction(file), [] {});
      return true;
    }));
    EXPECT_FALSE(suite.set("third", Value(3)));
    ASSERT_TRUE(std::filesystem::remove(folder));
    { SqliteDefaultsSuite made(file); }
    loop->runUntilIdle();  // its check
    if (!midway) writer.emplace(holdingAWriteTransaction(file), [] {});
    replaying = true;
    const int before = CountedSleeps::slept();
    loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
    EXPECT_EQ(CountedSleeps::slept(), before) << "the replay waited for the other process";
    ASSERT_TRUE(writer);
    const Value::Dictionary written = {
        {"first", Value(1)}, {"second", Value(2)}, {"third", Value(3)}};
    EXPECT_EQ(suite.snapshot(), written);
    EXPECT_TRUE(writer->goOn());
    EXPECT_EQ(keysIn(file), midway ? std::set<std::string>{"first"} : std::set<std::string>{});
    loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
    EXPECT_EQ(keysIn(file), (std::set<std::string>{"first", "second", "third"}));

    writer.emplace(holdingAWriteTransaction(file), [] {});
    const int after = CountedSleeps::slept();
    EXPECT_FALSE(suite.set("after", Value(4)));
    EXPECT_GT(CountedSleeps::slept(), after) << "a write after the replay did not wait";
    EXPECT_TRUE(writer->goOn());
  }
}

TEST(DatabaseFiles, ASettingsRetryWaitsForNoConnectionOfAnotherProcessThatKeepsTheFile) {
  // The suite could not read its file at first (a file stood where its folder belongs); when it
  // tries again, another process keeps the file to itself (exclusive locking mode). The retry
  // comes back each minute anyway, on a thread that the process's exit waits for: it reads
  // nothing then, without a wait of SQLite's, and reads the file once the other one lets go.
  const auto loop = testing::installVirtualLoop();
  const CountedSleeps sleeps;
  const auto folder = testing::freshFolder() / "blocked";
  ASSERT_TRUE(writeFileAtomically(folder, "in the way"));
  const auto file = folder / "suite.sqlite";
  SqliteDefaultsSuite suite(file);
  EXPECT_FALSE(suite.set("written meanwhile", Value(1)));
  ASSERT_TRUE(std::filesystem::remove(folder));
  { SqliteDefaultsSuite made(file); }
  loop->runUntilIdle();  // its check
  sqlite3* db = nullptr;
  OtherProcess holder(
      [&] {
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) ::_exit(4);
        exec(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE");
      },
      [&] { exec(db, "COMMIT"); });
  const int before = CountedSleeps::slept();
  loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
  EXPECT_EQ(CountedSleeps::slept(), before) << "the retry waited for the other process";
  EXPECT_GT(suite.loggedForTesting(), 0u) << "the file was read while another process kept it";
  EXPECT_TRUE(holder.goOn());
  loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
  EXPECT_EQ(suite.loggedForTesting(), 0u);
  EXPECT_EQ(keysIn(file), std::set<std::string>{"written meanwhile"});
}

/// Writes the text and a line break in one write, so that lines from several threads of a forked
/// child reach its parent whole.
void sayLine(int fd, std::string_view text) {
  testing::say(fd, std::string(text) + '\n');
}

/// A console that writes each line to a descriptor: a forked child's lines, for its parent.
class LinesTo final : public Console {
 public:
  explicit LinesTo(int fd) : fd_(fd) {}
  void printLine(std::string_view text) override { sayLine(fd_, text); }

 private:
  const int fd_;
};

TEST(DatabaseFiles, ASettingsRetryTriesTheLockOnceAndAnExitDuringItWaitsForNoOtherProcess) {
  // A process's settings could not be read at first (a file stood where their folder belongs);
  // when the suite tries again, another process holds the lock beside the file where the retry
  // needs it: alone, or shared while a carry cut short waits or while the file is damaged. The
  // retry comes back each minute anyway, on a thread that the process's exit waits for: it tries
  // the lock once and ends, and an exit that began while it was at the lock sees it end.
  const auto loop = testing::installVirtualLoop();
  const struct {
    const char* name;
    int held;  // how the other process holds the lock
    std::function<void(const std::filesystem::path&)> leave;  // the file as the retry finds it
    const char* said;  // the retry's line, after the file's name
  } cases[] = {
      {"the lock held alone", LOCK_EX, [](const std::filesystem::path&) {},
       " could not be opened (another process holds the lock beside it); settings are kept in "
       "memory until it can be read"},
      {"a carry cut short", LOCK_SH,
       [](const std::filesystem::path& file) {
         ASSERT_TRUE(writeFileAtomically(file.string() + ".carry-from",
                                         file.filename().string() + ".unreadable-1\n"));
       },
       " could not be opened (another process has it open); settings are kept in memory until it "
       "can be read"},
      {"a damaged file", LOCK_SH,
       [](const std::filesystem::path& file) {
         ASSERT_TRUE(writeFileAtomically(file, std::string(8'192, 'x')));
       },
       " could not be read (file is not a database); another process has it open, so it stays at "
       "its name until that one lets it go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = testing::freshFolder() / "blocked";
    ASSERT_TRUE(writeFileAtomically(folder, "in the way"));
    const auto file = folder / "suite.sqlite";
    // The folder the retry finds in its place, whose lock this process holds: the other one.
    const auto ready = testing::freshFolder() / "ready";
    ASSERT_TRUE(std::filesystem::create_directory(ready));
    c.leave(ready / file.filename());
    const int lock =
        ::open((ready / "suite.sqlite.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, c.held | LOCK_NB), 0);
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    const auto child = testing::exitInChild(
        [&] {
          ::close(lock);  // its copy: the lock stays with this process's parent
          auto& environment = Environment::current();
          environment.setConsole(std::make_shared<LinesTo>(said[1]));
          // The retry runs on a thread of the background queue, which the exit waits for.
          environment.setBackgroundQueue(std::make_shared<ThreadPoolQueue>(1));
          // Kept for the life of the process, as a host's settings are.
          auto* suite = new SqliteDefaultsSuite(file);
          suite->set("written meanwhile", Value(1));
          std::filesystem::remove(folder);
          std::filesystem::rename(ready, folder);
          int atTheLock[2], exiting[2];
          if (::pipe(atTheLock) != 0 || ::pipe(exiting) != 0) return sayLine(said[1], "no pipe");
          // Each try that finds the lock held says so; the first waits there until the exit began.
          setHeldLockHookForTesting([said = said[1], atTheLock = atTheLock[1], exiting = exiting[0],
                                     first = true]() mutable {
            sayLine(said, "held");
            char begun = 0;
            if (std::exchange(first, false) &&
                (::write(atTheLock, "l", 1) != 1 || ::read(exiting, &begun, 1) != 1)) {
              sayLine(said, "no exit");
            }
          });
          stopAtExit(ExitStage::MainQueue, [exiting = exiting[1]] {
            if (::write(exiting, "e", 1) != 1) ::_exit(4);
          });
          loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
          pollfd reached{atTheLock[0], POLLIN, 0};
          const auto limit = std::chrono::milliseconds(peers::kPeerWaitLimit);
          if (::poll(&reached, 1, static_cast<int>(limit.count())) != 1) {
            sayLine(said[1], "the retry never reached the lock");
          }
        },
        2 * kExitWaitLimit);
    ::close(said[1]);
    ::close(lock);
    std::istringstream lines(testing::readToEnd(said[0]));
    ::close(said[0]);
    EXPECT_TRUE(child.exited) << "the child did not end within " << 2 * kExitWaitLimit.count()
                              << " s of its exit()";
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    int tries = 0;
    std::vector<std::string> others;
    for (std::string line; std::getline(lines, line);) {
      if (line == "held") {
        ++tries;
      } else {
        others.push_back(line);
      }
    }
    EXPECT_EQ(tries, 1) << "the retry waited for the lock";
    const auto start = "Settings file " + file.string();
    EXPECT_EQ(others, (std::vector<std::string>{
                          start + " could not be opened (no folder); settings are kept in memory "
                                  "until it can be read",
                          start + c.said}));
  }
}

TEST(DatabaseFiles, NothingMovesWhereTheLockBesideTheFileCannotBeMade) {
  // Where the lock beside a file cannot be made, nothing is moved: a damaged file stays as it
  // is, and a carry that a kill cut short is not finished, so that nothing made at the file's
  // name meanwhile is taken for the new file; one line names the lock. Once the lock can be
  // made again, the next opening moves and carries as ever.
  const auto loop = testing::installVirtualLoop();
  testing::installFreshSandbox();
  const auto& store = kDamagedRows[0];
  const struct {
    const char* name;
    // Leaves the file so; the rows that still read.
    std::function<testing::TableRows(const std::filesystem::path&)> leave;
    std::vector<std::string> beside;
  } cases[] = {
      {"a damaged file",
       [](const std::filesystem::path& file) {
         EXPECT_TRUE(writeFileAtomically(file, std::string(8'192, 'x')));
         return testing::TableRows{};
       },
       {}},
      {"a damaged page, which the whole-file check reports on several lines",
       [&](const std::filesystem::path& file) {
         store.fill(file, 1'500);
         EXPECT_NE(testing::damageMiddleLeaf(file, store.table), 0);
         testing::leftByAnEarlierProcess(file);
         return testing::rowsReadingOneByOne(file, store.table, store.column, 1'500);
       },
       {}},
      {"a carry cut short",
       [&](const std::filesystem::path& file) {
         const auto stillRead = damageWithRowsInTheLog(store, file, 1'500, 20);
         const pid_t child = testing::quietFork();
         if (child == 0) {
           setCarryHookForTesting([](CarryStep reached) {
             if (reached == CarryStep::MovedAside) ::kill(::getpid(), SIGKILL);
           });
           store.open(file);
           ::_exit(3);
         }
         int status = 0;
         EXPECT_EQ(::waitpid(child, &status, 0), child);
         EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
         return stillRead;
       },
       {"aside", "damaged.sqlite.carry-from"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = testing::freshFolder() / "damaged.sqlite";
    const auto stillRead = c.leave(file);
    const auto before = readFile(file);
    const auto lock = file.string() + ".lock";
    std::filesystem::remove(lock);
    std::filesystem::create_directory(lock);
    const auto console = testing::installCapturingConsole();

    const auto error = PersistentStoreCoordinator(rowModel()).addSQLiteStore(file);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->localizedDescription().find('\n'), std::string::npos)
        << error->localizedDescription();
    EXPECT_EQ(readFile(file), before);
    auto beside = besideTheFile(file);
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, c.beside);
    const auto lines = console->lines();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string& line) { return line.find(lock) != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos) << line;

    std::filesystem::remove(lock);
    store.open(file);
    EXPECT_EQ(testing::rowsOf(file, store.table, store.column), stillRead);
    EXPECT_EQ(besideTheFile(file), std::vector<std::string>{"aside"});
  }
}

TEST(DatabaseFiles, ALockThatCouldNotBeMadeIsTakenByALaterOpeningForEveryConnection) {
  // The first connection holds nothing of a lock that could not be made; once it can be, a later
  // opening makes and takes it, and it stays held for the first connection after the later one
  // is closed: another process that finds the file damaged leaves it at its name.
  const auto loop = testing::installVirtualLoop();
  testing::installFreshSandbox();
  const auto file = testing::freshFolder() / "held.sqlite";
  ASSERT_TRUE(writeFileAtomically(file, "whole"));
  const auto lock = file.string() + ".lock";
  std::filesystem::create_directory(lock);
  const auto console = testing::installCapturingConsole();
  FileInUse first, later;
  ASSERT_EQ(openAsAConnection(file, &first).verdict, DatabaseVerdict::Usable);
  std::filesystem::remove(lock);
  ASSERT_EQ(openAsAConnection(file, &later).verdict, DatabaseVerdict::Usable);
  later = FileInUse();
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "damaged";

  const pid_t other = testing::quietFork();
  ASSERT_NE(other, -1);
  if (other == 0) {
    const auto opening = openAsAConnection(file);
    ::_exit(opening.verdict == DatabaseVerdict::Unavailable && opening.heldElsewhere ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(file), "damaged");
}

// How a process that may not filter its system calls says so.
constexpr std::string_view kNoFilters = "seccomp filters are unavailable here";

/// Has every unlink of this process fail with EIO from now on, as on a failing disk; for a
/// forked child only. (A folder without write permission fails them too, but not for root.)
/// Nothing once they fail; else why they cannot (kNoFilters and the error): the kernel, or a
/// container's own filter, may refuse the filter of system calls it installs.
std::optional<std::string> failUnlinks() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unlinkat, 2, 0),
#ifdef SYS_unlink
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unlink, 1, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unlinkat, 1, 0),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return std::string(kNoFilters) + " (" + std::strerror(errno) + ")";
  }
  return std::nullopt;
}

/// What a forked child running `work` writes to its end of a pipe before it ends, read until
/// it ends or `limit` passed (it is killed then): a child that hangs fails the test in time.
std::string saidByChild(const std::function<std::string()>& work, std::chrono::seconds limit) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = testing::quietFork();
  if (child == 0) {
    ::close(pipe[0]);
    const auto said = work();
    const bool written =
        ::write(pipe[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(pipe[1]);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{pipe[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      said += "[no end within the limit]";
      ::kill(child, SIGKILL);
      break;
    }
    char buffer[512];
    const auto got = ::read(pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return said;
}

TEST(DatabaseFiles, ACarryRecordThatCannotBeRemovedEndsEachOpeningWithTheReason) {
  // A process built the new file and was killed before it let the record of its carry go; the
  // record then cannot be removed (a failing disk). Each opening ends at once and says why; none
  // finishes the carry again. Once the record can go, the next opening lets it go.
  const auto loop = testing::installVirtualLoop();
  testing::installFreshSandbox();
  // The failing disk is a filter of system calls, which some machines do not allow.
  const auto filtered =
      saidByChild([] { return failUnlinks().value_or("filtered"); }, std::chrono::seconds(30));
  if (filtered.starts_with(kNoFilters)) GTEST_SKIP() << filtered << ": unlinks cannot fail";
  ASSERT_EQ(filtered, "filtered");
  for (const auto& rows : kDamagedRows) {
    SCOPED_TRACE(rows.name);
    const auto file = testing::freshFolder() / "damaged.sqlite";
    const auto stillRead = damageWithRowsInTheLog(rows, file, 1'500, 20);
    const pid_t builder = testing::quietFork();
    ASSERT_NE(builder, -1);
    if (builder == 0) {
      setCarryHookForTesting([](CarryStep reached) {
        if (reached == CarryStep::InPlace) ::kill(::getpid(), SIGKILL);
      });
      rows.open(file);
      ::_exit(3);  // the step never came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(builder, &status, 0), builder);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(carryPending(file));

    const auto said = saidByChild(
        [&] {
          if (const auto unfailing = failUnlinks()) return *unfailing;
          const auto console = testing::installCapturingConsole();
          // The library's own opening ends, and so does each one after it.
          rows.open(file);
          std::string outcomes;
          for (int n = 0; n < 2; ++n) {
            const auto opening = openAsAConnection(file);
            outcomes +=
                opening.verdict == DatabaseVerdict::Unavailable ? "unavailable: " : "other: ";
            outcomes += opening.problem + "\n";
          }
          for (const auto& line : console->lines()) outcomes += "console: " + line + "\n";
          return outcomes;
        },
        std::chrono::seconds(30));
    const auto reason = "could not be opened (" + file.string() +
                        ".carry-from could not be removed (" + std::strerror(EIO) + "))";
    std::string expected = "unavailable: " + reason + "\nunavailable: " + reason + "\n";
    if (std::string(rows.name) == "settings") {
      expected += "console: Settings file " + file.string() + " " + reason +
                  "; settings are kept in memory until it can be read\n";
    }
    EXPECT_EQ(said, expected);
    EXPECT_TRUE(carryPending(file));

    rows.open(file);
    EXPECT_FALSE(carryPending(file));
    EXPECT_EQ(testing::rowsOf(file, rows.table, rows.column), stillRead);
  }
}

TEST(DatabaseFiles, AForkedChildHoldsNothingOfItsParentsLockOnceTheParentLetsGo) {
  // A child forked without exec that stays alive and never uses the library (a pre-forked
  // worker), forked while its parent has the file open or while it moves it aside: once the
  // parent lets go, a damaged file is moved as if the child were not there.
  const auto loop = testing::installVirtualLoop();
  testing::installFreshSandbox();
  const struct {
    const char* forked;
    std::optional<CarryStep> during;  // of the move that makes the file the parent opens
  } rows[] = {
      {"while the file is open", std::nullopt},
      {"during a move", CarryStep::Built},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.forked);
    const auto file = testing::freshFolder() / "held.sqlite";
    ASSERT_TRUE(writeFileAtomically(file, row.during ? "damaged" : "whole"));
    const auto console = testing::installCapturingConsole();
    std::optional<OtherProcess> child;
    setCarryHookForTesting([&](CarryStep reached) {
      if (reached == row.during) child.emplace([] {}, [] {});
    });
    FileInUse kept;
    EXPECT_EQ(openAsAConnection(file, &kept).verdict, DatabaseVerdict::Usable);
    setCarryHookForTesting({});
    if (!row.during) child.emplace([] {}, [] {});
    ASSERT_TRUE(child);

    kept = FileInUse();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "damaged";
    const auto opening = openAsAConnection(file);
    EXPECT_EQ(opening.verdict, DatabaseVerdict::Usable) << opening.problem;
    EXPECT_EQ(readFile(file), "whole");
    EXPECT_TRUE(child->goOn());
  }
}

TEST(DatabaseFiles, ACheckVerdictNeverPassesToANewFile) {
  // A verdict is kept by the file's device and number, which a file system may give to a new
  // file once the checked one is gone. So the process holds the checked file open for as long as
  // it keeps the verdict: its number cannot pass meanwhile. The verdict and that hold go together
  // when the process moves the file aside, or finds it deleted as it keeps another verdict; a new
  // file at the name, whatever its number, is checked as itself.
  const auto folder = testing::freshFolder();
  const std::string damaged(8'192, 'x');
  ASSERT_TRUE(writeFileAtomically(folder / "other.sqlite", ""));
  std::string whole;
  {
    const auto made = folder / "whole.sqlite";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    whole = *readFile(made);
  }
  const struct {
    const char* name;
    const std::string& before;  // the file checked, then deleted
    std::function<void(const std::filesystem::path&)> verdict;
    bool movedAside;           // moved aside first, the file aside then deleted
    const std::string& after;  // the new file at the name
  } cases[] = {
      {"damaged, deleted", damaged, [](const auto& file) { checkOnce(file); }, false, whole},
      {"damaged, moved aside", damaged, [](const auto& file) { checkOnce(file); }, true, whole},
      {"whole, deleted", whole, [](const auto& file) { checkOnce(file); }, false, damaged},
      {"made here, deleted", whole, [](const auto& file) { markWhole(file); }, false, damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder / (std::string(c.name) + ".sqlite");
    ASSERT_TRUE(writeFileAtomically(file, c.before));
    c.verdict(file);
    ASSERT_NE(checkedAlready(file), std::nullopt);
    struct stat status {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    EXPECT_TRUE(heldOpen(status.st_dev, status.st_ino)) << "its number could pass";
    auto gone = file;
    if (c.movedAside) {
      std::string problem;
      gone = moveAside(file, problem).value_or(file);
      ASSERT_NE(gone, file) << problem;
      EXPECT_EQ(checkedAlready(gone), std::nullopt) << "the verdict went with the move";
    }
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    if (!c.movedAside) {
      // Deleted behind the process: the number stays taken until another verdict is kept.
      EXPECT_TRUE(heldOpen(status.st_dev, status.st_ino)) << "its number could pass";
      markWhole(folder / "other.sqlite");
    }
    EXPECT_FALSE(heldOpen(status.st_dev, status.st_ino)) << "the space of a deleted file is held";

    ASSERT_TRUE(writeFileAtomically(file, c.after));
    EXPECT_EQ(checkOnce(file).verdict,
              &c.after == &whole ? DatabaseVerdict::Usable : DatabaseVerdict::Unreadable);
  }
}

TEST(OtherProcess, EndsWithATestThatNeverToldItToGoOn) {
  // A test may end before it lets the other process go on: a failed assertion returns early, or
  // the test's process dies. Either way the other process ends too, holding nothing for the
  // tests after it; a test that returned has reaped it.
  for (const bool dies : {false, true}) {
    SCOPED_TRACE(dies ? "the test's process dies" : "the test returns early");
    int alive[2];  // once the test is over, the other process alone writes to it
    ASSERT_EQ(::pipe(alive), 0);
    if (dies) {
      const pid_t test = testing::quietFork();
      ASSERT_NE(test, -1);
      if (test == 0) {
        ::close(alive[0]);
        OtherProcess holder([] {}, [] {});
        ::_exit(0);  // no destructor runs, as in a crash
      }
      ASSERT_EQ(::waitpid(test, nullptr, 0), test);
    } else {
      pid_t other = -1;
      {
        OtherProcess holder([] {}, [] {});
        other = holder.pid();
      }
      EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), -1) << "process " << other << " not reaped";
    }
    ::close(alive[1]);
    pollfd ended{alive[0], POLLIN, 0};
    const auto limit = std::chrono::milliseconds(peers::kPeerWaitLimit);
    EXPECT_EQ(::poll(&ended, 1, static_cast<int>(limit.count())), 1) << "it still runs";
    ::close(alive[0]);
  }
}

}  // namespace
}  // namespace tarvolin::platform
