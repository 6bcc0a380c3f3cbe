#include "platform/storage/SqliteDefaultsSuite.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "support/CapturingConsole.hpp"

namespace tarvolin::platform {
namespace {

std::filesystem::path sandboxPath(const std::string& name) {
  return Environment::current().sandbox()->preferences() / name;
}

/// Runs SQL on the file through a connection of the test's own; the first column of every row.
std::vector<std::string> rawSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::vector<std::string> rows;
  char* error = nullptr;
  const int rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "NULL");
        return 0;
      },
      &rows, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql;
  sqlite3_free(error);
  sqlite3_close(db);
  return rows;
}

/// The files the suite moved aside from the file.
std::vector<std::filesystem::path> setAside(const std::filesystem::path& file) {
  std::vector<std::filesystem::path> found;
  const auto prefix = file.filename().string() + ".unreadable-";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(prefix) && !name.ends_with("-wal") && !name.ends_with("-shm")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

Value entry(const std::string& message) {
  return Value(
      Value::Dictionary{{"timeStamp", Value("2026-01-01 05:30:00")}, {"response", Value(message)}});
}

TEST(SqliteDefaultsSuite, AFileItCannotReadIsMovedAsideUntouchedAndTheSuiteStartsEmpty) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"not a database",
       [](const auto& file) {
         ASSERT_TRUE(writeFileAtomically(file, "{\"flag\": {\"flag\": tr"));
       }},
      {"half of a suite",
       [](const auto& file) {
         {
           SqliteDefaultsSuite suite(file);
           for (int i = 0; i < 200; ++i) {
             suite.set("key" + std::to_string(i), Value(std::string(1'000, 'v')));
           }
         }
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
       }},
      {"another program's database",
       [](const auto& file) {
         rawSql(file, "CREATE TABLE notes (text); INSERT INTO notes VALUES (1)");
       }},
      {"a suite of a later version",
       [](const auto& file) {
         { SqliteDefaultsSuite(file).set("key", Value(true)); }
         rawSql(file, "PRAGMA user_version = 2");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto file = sandboxPath("unreadable" + std::to_string(n++) + ".sqlite");
    c.make(file);
    const auto before = readFile(file);
    ASSERT_TRUE(before) << c.name;
    auto console = testing::installCapturingConsole();

    SqliteDefaultsSuite suite(file);
    EXPECT_TRUE(suite.snapshot().empty()) << c.name;
    const auto aside = setAside(file);
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(readFile(aside[0]), before) << c.name;
    const auto lines = console->lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("moved to " + aside[0].string()), std::string::npos) << lines[0];

    // The suite carries on in a new file; the old one stays as it was.
    EXPECT_TRUE(suite.set("after", Value(true))) << c.name;
    EXPECT_EQ(SqliteDefaultsSuite(file).flag("after"), true) << c.name;
    EXPECT_EQ(readFile(aside[0]), before) << c.name;
    EXPECT_EQ(setAside(file).size(), 1u) << c.name;
  }
}

TEST(SqliteDefaultsSuite, AValueOfAKindItDoesNotKnowIsKeptAsItIs) {
  const auto file = sandboxPath("later.sqlite");
  {
    SqliteDefaultsSuite suite(file);
    suite.set("plain", Value(1));
    suite.append("history", entry("first"));
  }
  // What a later version might store: a new kind, lists holding one (as rows and whole),
  // a dictionary holding one.
  rawSql(
      file,
      "INSERT INTO entries VALUES ('future', 'uuid', x'0102');"
      "INSERT INTO entries VALUES ('futureList', 'list', NULL);"
      "INSERT INTO items (key, kind, value) VALUES ('futureList', 'uuid', 'a');"
      "INSERT INTO entries VALUES ('futureInline', 'list', '[{\"uuid\":\"x\"}]');"
      "INSERT INTO entries VALUES ('futureDictionary', 'dictionary', '{\"a\":{\"uuid\":\"x\"}}');");
  {
    SqliteDefaultsSuite suite(file);
    EXPECT_EQ(
        suite.snapshot(),
        (Value::Dictionary{{"plain", Value(1)}, {"history", Value(Value::List{entry("first")})}}));
    EXPECT_FALSE(suite.value("future"));
    suite.set("plain", Value(2));
    suite.append("history", entry("second"));
    EXPECT_TRUE(suite.append("futureList", Value("more")));     // taken at its end
    EXPECT_FALSE(suite.append("futureInline", Value("more")));  // kept whole
  }
  EXPECT_EQ(rawSql(file, "SELECT kind || ' ' || quote(value) FROM entries WHERE key = 'future'"),
            std::vector<std::string>{"uuid X'0102'"});
  EXPECT_EQ(rawSql(file, "SELECT kind FROM items WHERE key = 'futureList' ORDER BY id"),
            (std::vector<std::string>{"uuid", "text"}));
  EXPECT_EQ(rawSql(file, "SELECT value FROM entries WHERE key = 'futureInline'"),
            std::vector<std::string>{"[{\"uuid\":\"x\"}]"});
  EXPECT_EQ(rawSql(file, "SELECT value FROM entries WHERE key = 'futureDictionary'"),
            std::vector<std::string>{"{\"a\":{\"uuid\":\"x\"}}"});
  {
    SqliteDefaultsSuite suite(file);
    EXPECT_EQ(suite.list("history"), (Value::List{entry("first"), entry("second")}));
    suite.set("future", Value("replaced"));  // a write of the key replaces it
    EXPECT_EQ(SqliteDefaultsSuite(file).text("future"), "replaced");
    // The wipe takes everything but the kept keys, unreadable ones and list items included.
    EXPECT_TRUE(suite.removeAllExcept({"plain"}));
    EXPECT_EQ(suite.snapshot(), (Value::Dictionary{{"plain", Value(2)}}));
  }
  EXPECT_EQ(rawSql(file, "SELECT key FROM entries"), std::vector<std::string>{"plain"});
  EXPECT_EQ(rawSql(file, "SELECT count(*) FROM items"), std::vector<std::string>{"0"});
}

TEST(SqliteDefaultsSuite, AppendAddsTheItemOrStartsAListInPlaceOfAnotherKind) {
  const auto file = sandboxPath("append.sqlite");
  const Value item = entry("new");
  const struct {
    const char* key;
    std::optional<Value> before;
    Value::List after;
  } cases[] = {
      {"nothing", std::nullopt, {item}},
      {"text", Value("not a list"), {item}},
      {"dictionary", Value(Value::Dictionary{{"k", Value(1)}}), {item}},
      {"list", Value(Value::List{"a", 2}), {"a", 2, item}},
      {"emptyList", Value(Value::List{}), {item}},
  };
  {
    SqliteDefaultsSuite suite(file);
    for (const auto& c : cases) {
      if (c.before) suite.set(c.key, *c.before);
      EXPECT_TRUE(suite.append(c.key, item)) << c.key;
      EXPECT_EQ(suite.list(c.key), c.after) << c.key;
    }
  }
  SqliteDefaultsSuite reopened(file);
  for (const auto& c : cases) EXPECT_EQ(reopened.list(c.key), c.after) << c.key;

  // Whole writes and removals of a list leave appends in the right place; a list written whole
  // is one row, one that grew by appends a row per item.
  reopened.set("list", Value(Value::List{"x"}));
  EXPECT_EQ(rawSql(file, "SELECT count(*) FROM items WHERE key = 'list'"),
            std::vector<std::string>{"0"});
  reopened.append("list", Value("y"));
  reopened.remove("emptyList");
  reopened.append("emptyList", Value("z"));
  reopened.set("text", Value(3));
  SqliteDefaultsSuite again(file);
  EXPECT_EQ(again.list("list"), (Value::List{"x", "y"}));
  EXPECT_EQ(again.list("emptyList"), (Value::List{"z"}));
  EXPECT_EQ(again.value("text"), Value(3));
  EXPECT_EQ(rawSql(file, "SELECT count(*) FROM items"), std::vector<std::string>{"5"});
}

TEST(SqliteDefaultsSuite, AChangeReportedDoneSurvivesAKillRightAfterIt) {
  const auto file = sandboxPath("kill.sqlite");
  {
    SqliteDefaultsSuite suite(file);
    suite.set("removed", Value(true));
    suite.set("wiped", Value("w"));
  }
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    SqliteDefaultsSuite suite(file);
    const bool done =
        suite.set("written", Value("value")) && suite.append("history", entry("appended")) &&
        suite.setValues({{"latitude", Value(52.5)},
                         {"longitude", Value(13.4)},
                         {"speeds", Value(Value::List{4.0, 5.5})}}) &&
        suite.remove("removed") &&
        suite.removeAllExcept({"written", "history", "latitude", "longitude", "speeds"});
    // Killed the moment the calls returned: nothing else gets a chance to write.
    if (done) ::kill(::getpid(), SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(),
            (Value::Dictionary{{"written", Value("value")},
                               {"history", Value(Value::List{entry("appended")})},
                               {"latitude", Value(52.5)},
                               {"longitude", Value(13.4)},
                               {"speeds", Value(Value::List{4.0, 5.5})}}));
}

TEST(SqliteDefaultsSuite, SetValuesWritesEveryKeyOfAnyKindAndKeepsListsInShape) {
  const auto file = sandboxPath("several.sqlite");
  SqliteDefaultsSuite suite(file);
  suite.set("replaced", Value("old"));
  suite.append("grown", entry("first"));  // kept as rows of its own
  suite.append("grown", entry("second"));
  const Value::Dictionary values = {
      {"replaced", Value(2.5)},
      {"new", Value(std::int64_t{7})},
      {"date", Value(Date(std::chrono::seconds(1'700'000'000)))},
      {"grown", Value(Value::List{"whole"})},
  };
  EXPECT_TRUE(suite.setValues(values));
  for (const auto& [key, value] : values) EXPECT_EQ(suite.value(key), value) << key;

  EXPECT_TRUE(suite.setValues({{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}}));

  SqliteDefaultsSuite reopened(file);
  for (const auto& [key, value] : values) EXPECT_EQ(reopened.value(key), value) << key;
  EXPECT_EQ(reopened.integer("a"), 1);
  EXPECT_EQ(reopened.integer("c"), 3);
  // The list written whole left its rows behind, and takes appends after its new items.
  EXPECT_EQ(rawSql(file, "SELECT count(*) FROM items WHERE key = 'grown'"),
            std::vector<std::string>{"0"});
  reopened.append("grown", Value("more"));
  EXPECT_EQ(SqliteDefaultsSuite(file).list("grown"), (Value::List{"whole", "more"}));
}

}  // namespace
}  // namespace tarvolin::platform
