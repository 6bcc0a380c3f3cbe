#include "platform/storage/SqliteDefaultsSuite.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>

#include "platform/Environment.hpp"
#include "platform/storage/DatabaseFile.hpp"
#include "platform/storage/Files.hpp"
#include "support/CapturingConsole.hpp"
#include "support/CraftedPages.hpp"
#include "support/DamagedPage.hpp"
#include "support/ExitedChild.hpp"
#include "support/FileReads.hpp"
#include "support/FreshSandbox.hpp"
#include "support/KilledChild.hpp"
#include "support/QuietFork.hpp"
#include "support/VirtualLoop.hpp"

// Each test drives the background queue itself (a virtual loop): no thread of the library runs
// SQLite while a test forks a child that uses it, which could find SQLite's locks held by a thread
// it does not have; and a file's check in the background runs where the test lets it.

namespace tarvolin::platform {
namespace {

// In a folder of its own, so that no other test, nor a repetition, finds the file.
std::filesystem::path sandboxPath(const std::string& name) {
  return testing::freshFolder() / name;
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
  const auto loop = testing::installVirtualLoop();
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

TEST(SqliteDefaultsSuite, TheWholeFileIsCheckedAfterItsValuesAreReadAndDamageThenKeepsThem) {
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("checked.sqlite");
  constexpr int kEntries = 3'000;
  {
    SqliteDefaultsSuite suite(file);
    ASSERT_TRUE(suite.set("user", Value("U1")));
    Value::List history;
    for (int i = 0; i + 1 < kEntries; ++i) history.push_back(entry(std::to_string(i)));
    ASSERT_TRUE(suite.set("history", Value(std::move(history))));
    ASSERT_TRUE(suite.append("history", entry("last")));
  }
  // Sixteen bytes of a page of the history's rows, which reading the values never touches.
  auto bytes = *readFile(file);
  const std::size_t pageSize =
      (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  std::size_t damaged = 0;
  for (std::size_t page = 2 * pageSize; page < bytes.size() / 2; page += pageSize) {
    if (bytes[page] == 0x0D) damaged = page;  // a leaf of a table with row ids: the history's
  }
  ASSERT_NE(damaged, 0u);
  bytes.replace(damaged, 16, std::string(16, '\xff'));
  ASSERT_TRUE(writeFileAtomically(file, bytes));  // as an earlier process left it
  const auto console = testing::installCapturingConsole();

  const auto atOpen = testing::bytesReadSoFar();
  SqliteDefaultsSuite suite(file);
  EXPECT_LT(testing::bytesReadSoFar() - atOpen, bytes.size() / 2) << "read whole at the open";
  EXPECT_EQ(suite.text("user"), "U1");
  EXPECT_TRUE(setAside(file).empty());
  EXPECT_TRUE(console->lines().empty());

  loop->runUntilIdle();  // the background queue: the check finds the damage
  const auto aside = setAside(file);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(aside[0]), bytes);
  const auto lines = console->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\n'), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("moved to " + aside[0].string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("rows that still read"), std::string::npos) << lines[0];
  // The values go on, in the new file too, with the history up to the damage.
  EXPECT_EQ(suite.text("user"), "U1");
  EXPECT_TRUE(suite.append("history", entry("after")));
  SqliteDefaultsSuite reopened(file);
  EXPECT_EQ(reopened.text("user"), "U1");
  const auto history = reopened.list("history").value_or(Value::List{});
  ASSERT_GT(history.size(), 1u);
  EXPECT_LT(history.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(history.front(), entry("0"));
  EXPECT_EQ(history.back(), entry("after"));
}

/// The keys' texts the suite holds, in the keys' order, as rows read one by one give them.
std::vector<std::pair<std::string, std::string>> textsOf(const SqliteDefaultsSuite& suite,
                                                         const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& key : keys) {
    if (const auto text = suite.text(key)) texts.emplace_back(key, *text);
  }
  return texts;
}

TEST(SqliteDefaultsSuite, ADamagedPageAmongTheKeysCostsOnlyTheKeysOnIt) {
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("keys.sqlite");
  std::vector<std::string> keys;
  {
    SqliteDefaultsSuite suite(file);
    for (int n = 0; n < 600; ++n) {
      keys.push_back("key" + std::to_string(n));
      ASSERT_TRUE(suite.set(keys.back(), Value(keys.back() + std::string(40, 'v'))));
    }
  }
  ASSERT_NE(testing::damageMiddleLeaf(file, "entries"), 0);
  testing::leftByAnEarlierProcess(file);
  const auto stillRead = testing::rowsReadingOneByOne(file, "entries", "key", "value", keys);
  ASSERT_LT(stillRead.size(), keys.size());
  ASSERT_GT(stillRead.size(), keys.size() * 3 / 4);
  const auto console = testing::installCapturingConsole();

  SqliteDefaultsSuite suite(file);
  loop->runUntilIdle();
  EXPECT_EQ(textsOf(suite, keys), stillRead);
  const auto lines = console->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].ends_with("with the " + std::to_string(stillRead.size()) + " rows that still read"))
      << lines[0];
}

/// The library's own settings keys, as its header of keys declares them: many share long
/// beginnings ("LocationPublish...", "location_tracking_...").
std::vector<std::string> libraryKeys() {
  const auto header = readFile(std::filesystem::path(TARVOLIN_TEST_SOURCE_DIR) /
                               "../../src/foundation/SettingsKeys.hpp");
  std::vector<std::string> keys;
  if (!header) return keys;
  const std::regex declaration(R"re(constexpr char \w+\[\] = "([^"]*)")re");
  for (auto it = std::sregex_iterator(header->begin(), header->end(), declaration);
       it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

TEST(SqliteDefaultsSuite, EveryKeyThatStillReadsIsCarriedWhicheverLeafOfTheKeysIsDamaged) {
  const auto loop = testing::installVirtualLoop();
  const auto keys = libraryKeys();
  ASSERT_GT(keys.size(), 90u);
  for (const std::size_t length : {60, 150, 250, 400}) {
    for (const char* leaf : {"first", "middle", "last"}) {
      SCOPED_TRACE(std::to_string(length) + " bytes, the " + leaf + " leaf");
      const auto file = sandboxPath("keys.sqlite");
      {
        SqliteDefaultsSuite suite(file);
        for (const auto& key : keys) {
          ASSERT_TRUE(suite.set(key, Value((key + std::string(length, 'v')).substr(0, length))));
        }
      }
      const auto leaves = testing::leavesOf(file, "entries");
      ASSERT_GE(leaves.size(), 3u);
      const std::size_t damaged = leaf[0] == 'f'   ? 0
                                  : leaf[0] == 'm' ? leaves.size() / 2
                                                   : leaves.size() - 1;
      testing::damagePages(file, {leaves[damaged].page});
      testing::leftByAnEarlierProcess(file);
      const auto stillRead = testing::rowsReadingOneByOne(file, "entries", "key", "value", keys);
      ASSERT_LT(stillRead.size(), keys.size());
      ASSERT_GT(stillRead.size(), keys.size() / 2);
      const auto console = testing::installCapturingConsole();

      SqliteDefaultsSuite suite(file);
      loop->runUntilIdle();
      EXPECT_EQ(textsOf(suite, keys), stillRead);
      const auto lines = console->lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].ends_with("with the " + std::to_string(stillRead.size()) +
                                     " rows that still read"))
          << lines[0];
    }
  }
}

TEST(SqliteDefaultsSuite, AFileWhosePagesClaimMoreThanIsThereOpensWithTheKeysThatStillRead) {
  // The keys' pages crafted as the carry's tests craft them: the suite opens, moves the file
  // aside, carries every key that still reads and finishes the carry (its record is gone).
  const auto loop = testing::installVirtualLoop();
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> craft;
  } cases[] = {
      {"every child of the root on one leaf, every pointer of it on one cell",
       [](const auto& file) { testing::fanOntoOneCell(file, "entries"); }},
      {"a leaf whose cells share a record overflowing into a page that points to itself",
       [](const auto& file) { testing::loopingRecord(file, "entries", std::uint64_t{1} << 30); }},
      {"such a record, longer than SQLite takes any value to be, on the first leaf",
       [](const auto& file) {
         testing::loopingRecord(file, "entries", std::uint64_t{1} << 30,
                                testing::LoopingLeaf::kFirst);
       }},
      {"the first page and a commit of the log claim 100,000,000 pages",
       [](const auto& file) {
         // A record SQLite still reads to compare keys with it, where the count is not held.
         testing::inflatedInTheLog(file, "entries", 100'000'000, std::uint64_t{1} << 18);
       }},
      {"the file stretched to 1 GiB with a hole, its first page claiming all of it",
       [](const auto& file) {
         testing::stretchedWithAHole(file, "entries", std::uintmax_t{1} << 30,
                                     (std::uint64_t{1} << 31) - 1);
       }},
      {"the root one cell whose key overflows into a page that points to itself",
       [](const auto& file) {
         testing::loopingRootKey(file, "entries", std::filesystem::file_size(file), true, 3);
       }},
  };
  std::vector<std::string> keys;
  for (int n = 0; n < 600; ++n) keys.push_back("key" + std::to_string(n));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = sandboxPath("crafted.sqlite");
    {
      SqliteDefaultsSuite suite(file);
      for (const auto& key : keys) ASSERT_TRUE(suite.set(key, Value(key + std::string(40, 'v'))));
    }
    testing::leftByAnEarlierProcess(file);
    c.craft(file);
    const auto stillRead = testing::rowsReadingOneByOne(file, "entries", "key", "value", keys);
    ASSERT_LE(stillRead.size(), keys.size());
    const auto console = testing::installCapturingConsole();

    SqliteDefaultsSuite suite(file);
    loop->runUntilIdle();
    EXPECT_EQ(textsOf(suite, keys), stillRead);
    EXPECT_EQ(setAside(file).size(), 1u);
    EXPECT_FALSE(carryPending(file));
  }
}

TEST(SqliteDefaultsSuite, AValueOfAKindItDoesNotKnowIsKeptAsItIs) {
  const auto loop = testing::installVirtualLoop();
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
  const auto loop = testing::installVirtualLoop();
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
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("kill.sqlite");
  {
    SqliteDefaultsSuite suite(file);
    suite.set("removed", Value(true));
    suite.set("wiped", Value("w"));
  }
  // Killed the moment the calls returned: nothing else gets a chance to write.
  const auto child = testing::killedRightAfter([&]() -> std::optional<std::string> {
    SqliteDefaultsSuite suite(file);
    const bool done =
        suite.set("written", Value("value")) && suite.append("history", entry("appended")) &&
        suite.setValues({{"latitude", Value(52.5)},
                         {"longitude", Value(13.4)},
                         {"speeds", Value(Value::List{4.0, 5.5})}}) &&
        suite.remove("removed") &&
        suite.removeAllExcept({"written", "history", "latitude", "longitude", "speeds"});
    if (!done) return std::nullopt;
    return "done";
  });
  ASSERT_TRUE(child.killed);
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(),
            (Value::Dictionary{{"written", Value("value")},
                               {"history", Value(Value::List{entry("appended")})},
                               {"latitude", Value(52.5)},
                               {"longitude", Value(13.4)},
                               {"speeds", Value(Value::List{4.0, 5.5})}}));
}

TEST(SqliteDefaultsSuite, SetValuesWritesEveryKeyOfAnyKindAndKeepsListsInShape) {
  const auto loop = testing::installVirtualLoop();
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

std::string slotFileBytes(const std::filesystem::path& file) {
  return readFile(SqliteDefaultsSuite::slotFileOf(file)).value_or(std::string());
}

TEST(SqliteDefaultsSuite, KeysKeptApartAreWrittenToTheSlotFileAndReadBackWithoutBeingNamed) {
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("apart.sqlite");
  const Value speeds(Value::List{4.0, 5.5});
  {
    SqliteDefaultsSuite suite(file);
    suite.keepApart({"latitude", "speeds", "place"});
    EXPECT_TRUE(suite.set("other", Value(1)));
    EXPECT_TRUE(suite.setValues(
        {{"latitude", Value(52.5)}, {"speeds", speeds}, {"alsoOther", Value("x")}}));
    EXPECT_TRUE(suite.set("place", Value("Alexanderplatz")));
    EXPECT_TRUE(suite.append("speeds", Value(6.0)));
    EXPECT_TRUE(suite.set("gone", Value(true)));
    EXPECT_TRUE(suite.remove("gone"));
    EXPECT_EQ(suite.list("speeds"), (Value::List{4.0, 5.5, 6.0}));
  }
  // The database file holds only the other keys.
  EXPECT_EQ(rawSql(file, "SELECT key FROM entries ORDER BY key"),
            (std::vector<std::string>{"alsoOther", "other"}));
  const Value::Dictionary expected = {
      {"other", Value(1)},
      {"alsoOther", Value("x")},
      {"latitude", Value(52.5)},
      {"speeds", Value(Value::List{4.0, 5.5, 6.0})},
      {"place", Value("Alexanderplatz")},
  };
  // A suite that was never told which keys are kept apart reads them all the same.
  SqliteDefaultsSuite reopened(file);
  EXPECT_EQ(reopened.snapshot(), expected);
  EXPECT_TRUE(reopened.remove("place"));
  EXPECT_TRUE(reopened.set("latitude", Value(52.6)));
  auto changed = expected;
  changed.erase("place");
  changed["latitude"] = Value(52.6);
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(), changed);
  EXPECT_EQ(rawSql(file, "SELECT count(*) FROM entries"), std::vector<std::string>{"2"});
}

TEST(SqliteDefaultsSuite, KeysKeptApartLeaveTheDatabaseFileAndTheSlotFileWinsOverALeftCopy) {
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("moved.sqlite");
  {
    SqliteDefaultsSuite suite(file);
    suite.set("latitude", Value(52.5));
    suite.append("speeds", Value(4.0));  // kept as rows
    suite.append("speeds", Value(5.0));
    suite.set("other", Value("stays"));
  }
  {
    SqliteDefaultsSuite suite(file);
    suite.keepApart({"latitude", "speeds", "never written"});
    EXPECT_EQ(suite.real("latitude"), 52.5);
    EXPECT_EQ(suite.list("speeds"), (Value::List{4.0, 5.0}));
  }
  EXPECT_EQ(rawSql(file, "SELECT key FROM entries"), std::vector<std::string>{"other"});
  EXPECT_EQ(rawSql(file, "SELECT count(*) FROM items"), std::vector<std::string>{"0"});
  const Value::Dictionary expected = {{"latitude", Value(52.5)},
                                      {"speeds", Value(Value::List{4.0, 5.0})},
                                      {"other", Value("stays")}};
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(), expected);

  // A move cut short leaves an older copy in the database file: the slot file's value stands,
  // and the copy goes once the keys are kept apart again.
  rawSql(file,
         "INSERT INTO entries VALUES ('latitude', 'double', 9.9);"
         "INSERT INTO entries VALUES ('speeds', 'list', NULL);"
         "INSERT INTO items (key, kind, value) VALUES ('speeds', 'double', 9.9);");
  SqliteDefaultsSuite suite(file);
  EXPECT_EQ(suite.snapshot(), expected);
  suite.keepApart({"latitude", "speeds"});
  EXPECT_EQ(rawSql(file, "SELECT key FROM entries"), std::vector<std::string>{"other"});
  EXPECT_EQ(rawSql(file, "SELECT count(*) FROM items"), std::vector<std::string>{"0"});
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(), expected);
}

TEST(SqliteDefaultsSuite, TheWipeAndEraseLeaveNoValueOfAKeyKeptApartInTheSlotFile) {
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("wipedApart.sqlite");
  SqliteDefaultsSuite suite(file);
  suite.keepApart({"place", "latitude"});
  // Both slots hold a copy.
  for (const char* place : {"Alexanderplatz-1", "Alexanderplatz-2", "Alexanderplatz-3"}) {
    ASSERT_TRUE(suite.setValues({{"place", Value(place)}, {"latitude", Value(52.5)}}));
  }
  ASSERT_TRUE(suite.set("kept", Value("k")));
  ASSERT_NE(slotFileBytes(file).find("Alexanderplatz"), std::string::npos);

  EXPECT_TRUE(suite.removeAllExcept({"kept"}));
  EXPECT_EQ(suite.snapshot(), (Value::Dictionary{{"kept", Value("k")}}));
  EXPECT_EQ(slotFileBytes(file).find("Alexanderplatz"), std::string::npos);
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(), (Value::Dictionary{{"kept", Value("k")}}));

  for (const char* place : {"Brandenburger Tor-1", "Brandenburger Tor-2"}) {
    ASSERT_TRUE(suite.setValues({{"place", Value(place)}, {"latitude", Value(52.6)}}));
  }
  EXPECT_TRUE(suite.erase("place"));
  EXPECT_EQ(slotFileBytes(file).find("Brandenburger"), std::string::npos);
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(),
            (Value::Dictionary{{"kept", Value("k")}, {"latitude", Value(52.6)}}));
  // Writes go on after both.
  EXPECT_TRUE(suite.set("place", Value("Tiergarten")));
  EXPECT_EQ(SqliteDefaultsSuite(file).text("place"), "Tiergarten");
}

TEST(SqliteDefaultsSuite, ASlotFileItCannotReadIsMovedAsideAndTheSuiteGoesOn) {
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("badSlots.sqlite");
  { SqliteDefaultsSuite(file).set("other", Value(1)); }
  const auto slots = SqliteDefaultsSuite::slotFileOf(file);
  ASSERT_TRUE(writeFileAtomically(slots, "not a slot file"));
  auto console = testing::installCapturingConsole();
  SqliteDefaultsSuite suite(file);
  EXPECT_EQ(suite.snapshot(), (Value::Dictionary{{"other", Value(1)}}));
  const auto lines = console->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("moved to " + slots.string() + ".unreadable-"), std::string::npos)
      << lines[0];
  suite.keepApart({"latitude"});
  EXPECT_TRUE(suite.set("latitude", Value(52.5)));
  EXPECT_EQ(SqliteDefaultsSuite(file).real("latitude"), 52.5);
}

TEST(SqliteDefaultsSuite, AWriteOfKeysKeptApartReportedDoneSurvivesAKillAtAnyMoment) {
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("killedApart.sqlite");
  double stored = 0;
  for (int round = 0; round < 40; ++round) {
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t child = testing::quietFork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(reports[0]);
      SqliteDefaultsSuite suite(file);
      suite.keepApart({"latitude", "speeds"});
      for (double n = suite.real("latitude").value_or(0) + 1;; n += 1) {
        if (!suite.setValues({{"latitude", Value(n)}, {"speeds", Value(Value::List{n, n / 2})}})) {
          ::_exit(3);
        }
        // Reported done: from here on the value must survive.
        if (::write(reports[1], &n, sizeof n) != sizeof n) ::_exit(4);
      }
    }
    ::close(reports[1]);
    // Killed after a varying number of writes, wherever it is then.
    const int killAfter = 1 + (round * 7) % 23;
    double reported = stored;
    double n = 0;
    for (int i = 0; i < killAfter && ::read(reports[0], &n, sizeof n) == sizeof n; ++i)
      reported = n;
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
    while (::read(reports[0], &n, sizeof n) == sizeof n) reported = n;
    ::close(reports[0]);

    SqliteDefaultsSuite reopened(file);
    const auto latitude = reopened.real("latitude");
    ASSERT_TRUE(latitude) << "round " << round;
    // The last write reported done, or the one after it, done but not yet reported.
    EXPECT_TRUE(*latitude == reported || *latitude == reported + 1)
        << "round " << round << ": " << *latitude << " after " << reported << " was reported";
    EXPECT_EQ(reopened.list("speeds"), (Value::List{*latitude, *latitude / 2})) << round;
    stored = *latitude;
  }
  EXPECT_GT(stored, 40);
}

TEST(SqliteDefaultsSuite, AListGrownByAppendsIsReadFromTheFileNotKeptInMemory) {
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("history.sqlite");
  SqliteDefaultsSuite suite(file);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(suite.append("history", entry(std::to_string(i))));
  // A row another connection adds is there at the next read: nothing held a copy of the list.
  rawSql(file,
         "INSERT INTO items (key, kind, value) "
         "VALUES ('history', 'text', 'added beside the suite')");
  const Value::List expected = {entry("0"), entry("1"), entry("2"),
                                Value("added beside the suite")};
  EXPECT_EQ(suite.list("history"), expected);
  EXPECT_EQ(suite.snapshot().at("history"), Value(expected));
  // The same for a suite that finds the list at open.
  SqliteDefaultsSuite reopened(file);
  rawSql(file, "INSERT INTO items (key, kind, value) VALUES ('history', 'integer', 5)");
  auto more = expected;
  more.push_back(Value(5));
  EXPECT_EQ(reopened.list("history"), more);
  EXPECT_TRUE(reopened.append("history", Value("last")));
  more.push_back(Value("last"));
  EXPECT_EQ(reopened.list("history"), more);
  // Removal, a whole write and the wipe reach the rows too.
  EXPECT_TRUE(reopened.remove("history"));
  EXPECT_FALSE(SqliteDefaultsSuite(file).value("history"));
  EXPECT_TRUE(reopened.append("history", Value("again")));
  EXPECT_TRUE(reopened.set("history", Value(Value::List{"whole"})));
  EXPECT_EQ(SqliteDefaultsSuite(file).list("history"), (Value::List{"whole"}));
  EXPECT_TRUE(reopened.append("history", Value("appended")));
  EXPECT_TRUE(reopened.removeAllExcept({}));
  EXPECT_TRUE(SqliteDefaultsSuite(file).snapshot().empty());
  EXPECT_EQ(rawSql(file, "SELECT count(*) FROM items"), std::vector<std::string>{"0"});
}

TEST(SqliteDefaultsSuite, AFileItCouldNotOpenIsTriedAgainEachMinuteAndSaidOnce) {
  // Something keeps the file from being opened (a file where its folder belongs): the suite says
  // so once, however many tries fail, and tries again a minute after each, not sooner; once the
  // file can be made, it holds what was written meanwhile, with no later write.
  const auto loop = testing::installVirtualLoop();
  const auto folder = testing::freshFolder() / "blocked";
  ASSERT_TRUE(writeFileAtomically(folder, "in the way"));
  const auto file = folder / "suite.sqlite";
  const auto console = testing::installCapturingConsole();
  SqliteDefaultsSuite suite(file);
  EXPECT_FALSE(suite.set("key", Value("written meanwhile")));
  for (int minute = 0; minute < 3; ++minute) loop->advanceBy(SqliteDefaultsSuite::kRetryInterval);
  const auto lines = console->lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(file.string() + " could not be opened (no folder)"), std::string::npos)
      << lines[0];

  ASSERT_TRUE(std::filesystem::remove(folder));
  loop->advanceBy(SqliteDefaultsSuite::kRetryInterval - std::chrono::milliseconds(1));
  EXPECT_FALSE(std::filesystem::exists(file));
  loop->advanceBy(std::chrono::milliseconds(1));
  EXPECT_EQ(SqliteDefaultsSuite(file).text("key"), "written meanwhile");
  EXPECT_EQ(console->lines().size(), 1u);
}

// A suite of its own, so a process of its own: nothing before it leaves a write for later in the
// parent, as in a host that forks before any write of its settings was refused.
TEST(SqliteDefaultsSuiteInAForkedChild, AWriteLeftForLaterArmsNoTimerThereAndTheChildEnds) {
  // A host forks without exec while its settings are open, and the child writes a value that the
  // file refuses (a trigger stands in for another process's write transaction): the write is
  // left for later. The child has its parent's main queue as it was at the fork, without the
  // threads that may have held its lock then: it arms no timer there, and ends. The same write
  // in the parent arms its timer.
  const auto loop = testing::installVirtualLoop();
  const auto file = sandboxPath("forked.sqlite");
  SqliteDefaultsSuite suite(file);
  ASSERT_TRUE(suite.set("before", Value(0)));
  rawSql(file,
         "CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.key = 'refused' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto leaveForLater = [&] {
    const auto before = loop->activeTimers();
    std::string report = suite.set("refused", Value(1)) ? "written" : "left for later";
    return report + ", timers armed: " + std::to_string(loop->activeTimers() - before);
  };
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const auto child = testing::exitInChild(
      [&] { testing::say(said[1], leaveForLater()); },
      std::chrono::seconds(5));
  ::close(said[1]);
  EXPECT_TRUE(child.exited) << "the child did not end within 5 s of its exit()";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_EQ(testing::readToEnd(said[0]), "left for later, timers armed: 0");
  ::close(said[0]);
  EXPECT_EQ(leaveForLater(), "left for later, timers armed: 1");
}

}  // namespace
}  // namespace tarvolin::platform
