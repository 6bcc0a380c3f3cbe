// A database file the library holds open while another program (a user's SQLite shell, a
// backup) opens, reads and closes it: every commit the library reported stays in the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/objectstore/ManagedObjectContext.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/FreshSandbox.hpp"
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
    const pid_t child = ::fork();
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

}  // namespace
}  // namespace tarvolin::platform
