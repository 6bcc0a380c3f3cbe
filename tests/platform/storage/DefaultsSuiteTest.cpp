/*
 * Tests the SQLite-backed settings suites, the store that hands out suites by name, and the
 * file-based secure store. Most suite tests write through one SqliteDefaultsSuite and then open a
 * second instance on the same file, so the checks read what reached the file and not what one
 * object holds in memory. The secure store tests check file modes and which item names are
 * refused. They also check that leftover copies named "<item>.tmp.<pid>.<n>" are cleared when the
 * store opens and when their item is removed. Some tests use Environment::current(), so its
 * sandbox, defaults store and secure store are shared with other tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/Environment.hpp"
#include "platform/storage/DefaultsSuite.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/SecureStore.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/EndedProcess.hpp"
#include "support/FreshSandbox.hpp"

namespace tarvolin::platform {
namespace {

// In a folder of its own, so that no other test, nor a repetition, finds the file.
std::filesystem::path sandboxPath(const std::string& name) {
  return testing::freshFolder() / name;
}

// Each case is written by one suite and read back through a second one, so every kind must keep
// both its value and its kind across the file.
TEST(DefaultsSuite, EveryKindSurvivesAReopenWithItsKind) {
  const auto file = sandboxPath("kinds.sqlite");
  // The nanosecond count has a nonzero sub-second part, so a round trip that drops precision below
  // seconds fails the equality check.
  const Date date = Date(std::chrono::nanoseconds(1'765'000'000'123'456'789));
  const Value::Dictionary nested{{"a", Value(std::int64_t{1})},
                                 {"b", Value(Value::List{"x", 2.5})}};
  // The cases cover boundaries: INT64_MIN (spelled as -9223372036854775807 - 1 because the
  // positive literal does not fit), 0.1, which has no exact binary value, a whole 3.0, infinity,
  // empty text, list and bytes, bytes 0 and 0xFF, and a NaN nested in a list.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"text", Value("hello \"quoted\" ünïcode")},
      {"emptyText", Value("")},
      {"integer", Value(std::int64_t{-9'223'372'036'854'775'807 - 1})},
      {"double", Value(0.1)},
      {"wholeDouble", Value(3.0)},
      {"infinity", Value(std::numeric_limits<double>::infinity())},
      {"flag", Value(false)},
      {"date", Value(date)},
      {"bytes", Value(Bytes{0, 1, 2, 0xFE, 0xFF})},
      {"list", Value(Value::List{"a", std::int64_t{1}, true})},
      {"dictionary", Value(nested)},
      {"emptyList", Value(Value::List{})},
      {"emptyBytes", Value(Bytes{})},
      {"nestedKinds", Value(Value::List{Value(date), Value(Bytes{7}), Value(Value::List{}),
                                        Value(std::nan("")), Value(nested)})},
  };
  {
    // The inner scope destroys the writing suite before the reopen.
    SqliteDefaultsSuite suite(file);
    for (const auto& [key, value] : cases) EXPECT_TRUE(suite.set(key, value)) << key;
  }
  SqliteDefaultsSuite reopened(file);
  for (const auto& [key, value] : cases) {
    auto stored = reopened.value(key);
    // This is an ASSERT, so a missing key stops the test before stored is dereferenced.
    ASSERT_TRUE(stored) << key;
    EXPECT_EQ(stored->kind(), value.kind()) << key;
    // This list is checked element by element below instead, with the NaN at index 3 tested
    // through isnan.
    if (key != "nestedKinds") {
      EXPECT_EQ(*stored, value) << key;  // a NaN is equal to nothing
    }
  }
  const auto nestedKinds = *reopened.list("nestedKinds");
  ASSERT_EQ(nestedKinds.size(), 5u);
  EXPECT_EQ(nestedKinds[0], Value(date));
  EXPECT_EQ(nestedKinds[1], Value(Bytes{7}));
  EXPECT_TRUE(std::isnan(*nestedKinds[3].real()));
  EXPECT_EQ(nestedKinds[4], Value(nested));
  // A whole double stays a double and a flag stays a flag, never an integer.
  EXPECT_FALSE(reopened.value("wholeDouble")->integer());
  EXPECT_FALSE(reopened.value("flag")->integer());
  EXPECT_EQ(reopened.real("wholeDouble"), 3.0);
  // The NaN is read by a temporary second instance while `nan` is still open, so the value must be
  // visible through another connection.
  auto nan = SqliteDefaultsSuite(file);
  nan.set("nan", Value(std::nan("")));
  EXPECT_TRUE(std::isnan(*SqliteDefaultsSuite(file).real("nan")));
  // Both the database and its SQLite write-ahead log file must be owner read/write only.
  EXPECT_EQ(testing::fileMode(file), 0600u);
  EXPECT_EQ(testing::fileMode(file.string() + "-wal"), 0600u);
}

// Typed readers do no conversion: integer 7 is neither text nor a real, and the text "7" is
// neither an integer nor a list. Only the matching reader returns the stored false.
TEST(DefaultsSuite, AValueOfAnotherKindReadsAsAbsent) {
  SqliteDefaultsSuite suite(sandboxPath("kindrules.sqlite"));
  suite.set("flag", Value(false));
  suite.set("number", Value(std::int64_t{7}));
  suite.set("text", Value("7"));
  EXPECT_FALSE(suite.dictionary("flag"));
  EXPECT_FALSE(suite.text("number"));
  EXPECT_FALSE(suite.real("number"));
  EXPECT_FALSE(suite.integer("text"));
  EXPECT_FALSE(suite.list("text"));
  EXPECT_FALSE(suite.text("missing"));
  EXPECT_EQ(suite.flag("flag"), false);
}

TEST(DefaultsSuite, RemoveAndSnapshot) {
  const auto file = sandboxPath("remove.sqlite");
  {
    SqliteDefaultsSuite suite(file);
    suite.set("keep", Value("k"));
    suite.set("drop", Value("d"));
    suite.set("dropList", Value(Value::List{"a", "b"}));
    EXPECT_TRUE(suite.remove("drop"));
    EXPECT_TRUE(suite.remove("dropList"));
    // Removing a key that was never set still reports success.
    EXPECT_TRUE(suite.remove("never-there"));
    EXPECT_EQ(suite.snapshot(), (Value::Dictionary{{"keep", Value("k")}}));
    EXPECT_TRUE(suite.flush());
  }
  // After flush and a reopen, only "keep" remains.
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(), (Value::Dictionary{{"keep", Value("k")}}));
}

// A top-level text and an appended element must come back byte for byte, even though they are not
// valid UTF-8.
TEST(DefaultsSuite, InvalidUtf8IsKeptNotDropped) {
  const auto file = sandboxPath("utf8.sqlite");
  const std::string bad("ok\xff\xfe");
  {
    SqliteDefaultsSuite suite(file);
    suite.set("text", Value(bad));
    suite.append("appended", Value(bad));
    suite.set("list", Value(Value::List{bad}));
    suite.set("dictionary", Value(Value::Dictionary{{"k", Value(bad)}}));
  }
  SqliteDefaultsSuite reopened(file);
  EXPECT_EQ(reopened.text("text"), bad);
  // Appending to a key that held nothing yields a one-element list.
  EXPECT_EQ(reopened.list("appended"), Value::List{bad});
  // Inside a list or dictionary written whole the bad bytes are replaced.
  const auto list = reopened.list("list");
  ASSERT_TRUE(list && list->size() == 1 && list->front().text());
  // Only the valid prefix is compared, because what replaces the bad bytes is left open.
  EXPECT_EQ(list->front().text()->substr(0, 2), "ok");
  const auto dictionary = reopened.dictionary("dictionary");
  ASSERT_TRUE(dictionary && dictionary->count("k") && dictionary->at("k").text());
  EXPECT_EQ(dictionary->at("k").text()->substr(0, 2), "ok");
}

// Eight threads share one suite and each writes 40 keys of its own, taking a snapshot between
// writes so that reads interleave with writes. The file must end with all 320 keys.
TEST(DefaultsSuite, EightThreadsWritingDistinctKeysLoseNone) {
  const auto file = sandboxPath("threads.sqlite");
  auto suite = std::make_shared<SqliteDefaultsSuite>(file);
  constexpr int kThreads = 8, kKeys = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        suite->set("t" + std::to_string(t) + "k" + std::to_string(k), Value(std::int64_t{k}));
        (void)suite->snapshot();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  SqliteDefaultsSuite reopened(file);
  EXPECT_EQ(reopened.snapshot().size(), static_cast<std::size_t>(kThreads * kKeys));
  // t7k39 is the last key of the last thread, and its value is its index, 39.
  EXPECT_EQ(reopened.integer("t7k39"), 39);
}

// A value counts as whole when it is at least 200000 bytes long and every byte equals the first. A
// torn mix of two writes, which use different letters, or a short read counts as broken.
TEST(DefaultsSuite, AnotherConnectionOnlyEverSeesWholeValues) {
  const auto file = sandboxPath("atomic.sqlite");
  SqliteDefaultsSuite suite(file);
  suite.set("big", Value(std::string(200'000, 'x')));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, broken{0};
  std::thread reader([&] {
    while (!stop) {
      // A new instance on each pass reads through a fresh connection instead of the writer's own.
      const auto text = SqliteDefaultsSuite(file).text("big");
      const bool whole = text && text->size() >= 200'000 &&
                         text->find_first_not_of(text->front()) == std::string::npos;
      if (!whole) ++broken;
      ++reads;
    }
  });
  for (int i = 0; i < 60; ++i) {
    // i % 26 cycles the letter while the length grows, so consecutive writes always differ: write
    // 0 is 200000 'a', write 25 is 200025 'z', and write 26 is 200026 'a'.
    suite.set("big", Value(std::string(200'000 + i, static_cast<char>('a' + i % 26))));
  }
  stop = true;
  reader.join();
  // This check ensures the reader ran at least once; otherwise a broken count of zero would prove
  // nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(broken.load(), 0);
}

// readEach must call back once per key, in the keys' order, with null for absent keys. This is
// checked on both the writing suite and a reopened const one.
TEST(DefaultsSuite, ReadEachGivesWhatEachReadGivesInTheKeysOrder) {
  const auto file = sandboxPath("readEach.sqlite");
  SqliteDefaultsSuite suite(file);
  suite.keepApart({"apart"});
  suite.set("text", Value("t"));
  suite.set("apart", Value(52.5));
  suite.append("history", Value("on disk"));
  suite.set("gone", Value(1));
  suite.remove("gone");
  // The key list mixes states. "text" appears twice, so index 5 must be reported too. "missing"
  // was never set, "gone" was removed, and "history" was built by append.
  const std::vector<std::string> keys = {"history", "missing", "apart", "text", "gone", "text"};
  const SqliteDefaultsSuite reopened(file);
  for (const DefaultsSuite* reader :
       {static_cast<const DefaultsSuite*>(&suite), static_cast<const DefaultsSuite*>(&reopened)}) {
    std::vector<std::size_t> order;
    std::vector<std::optional<Value>> read;
    reader->readEach(keys, [&](std::size_t i, const Value* value) {
      order.push_back(i);
      read.push_back(value ? std::optional<Value>(*value) : std::nullopt);
    });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(read.size(), keys.size());
    // Each value given to the callback must match what value() returns for that key.
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(read[i], reader->value(keys[i])) << i;
    EXPECT_EQ(read[0], Value(Value::List{"on disk"}));
  }
}

// Only keys holding nothing are written. The stored false flag, the appended list and the
// kept-apart 1.5 stay, while a removed key counts as absent and takes "again". A second call that
// changes nothing still returns true.
TEST(DefaultsSuite, SetWhereAbsentWritesOnlyTheKeysThatHoldNothing) {
  const auto file = sandboxPath("whereAbsent.sqlite");
  {
    SqliteDefaultsSuite suite(file);
    suite.keepApart({"apartHeld", "apartFree"});
    suite.set("held", Value(false));
    suite.append("history", Value("on disk"));
    suite.set("apartHeld", Value(1.5));
    suite.set("removed", Value("r"));
    suite.remove("removed");
    EXPECT_TRUE(suite.setWhereAbsent({{"held", Value(true)},
                                      {"history", Value("x")},
                                      {"apartHeld", Value(2.5)},
                                      {"apartFree", Value(3.5)},
                                      {"removed", Value("again")},
                                      {"free", Value(true)}}));
    EXPECT_TRUE(suite.setWhereAbsent({{"held", Value(true)}}));
  }
  EXPECT_EQ(SqliteDefaultsSuite(file).snapshot(),
            (Value::Dictionary{{"held", Value(false)},
                               {"history", Value(Value::List{"on disk"})},
                               {"apartHeld", Value(1.5)},
                               {"apartFree", Value(3.5)},
                               {"removed", Value("again")},
                               {"free", Value(true)}}));
}

// The same name yields the same shared instance. Empty names, dots, slashes and spaces yield null.
TEST(DefaultsStore, SameNameSameSuiteAndUnsafeNamesRefused) {
  auto store = Environment::current().defaults();
  auto a = store->suite("dodudovovode");
  ASSERT_TRUE(a);
  EXPECT_EQ(a, store->suite("dodudovovode"));
  for (const char* bad : {"", ".", "..", "../escape", "a/b", "with space"}) {
    EXPECT_EQ(store->suite(bad), nullptr) << bad;
  }
}

// Setting an item twice keeps the last value, and removing it twice succeeds both times. The
// folder must be mode 0700 and the item file 0600.
TEST(SecureStore, ItemsAreOwnerOnlyFilesAndBadNamesAreRefused) {
  const auto folder = testing::freshFolder() / "Keychain";  // none of the environment's items
  FileSecureStore store(folder);
  EXPECT_FALSE(store.get("OrvaneSDKToken"));
  EXPECT_TRUE(store.set("OrvaneSDKToken", "first"));
  EXPECT_TRUE(store.set("OrvaneSDKToken", "second"));
  EXPECT_EQ(store.get("OrvaneSDKToken"), "second");
  EXPECT_EQ(testing::fileMode(folder), 0700u);
  EXPECT_EQ(testing::fileMode(folder / "OrvaneSDKToken"), 0600u);
  EXPECT_TRUE(store.remove("OrvaneSDKToken"));
  EXPECT_FALSE(store.get("OrvaneSDKToken"));
  EXPECT_TRUE(store.remove("OrvaneSDKToken"));

  // set, get and remove all refuse these names, including a trailing newline and a path into a
  // sibling Preferences folder.
  for (const char* bad : {"", ".", "..", "../Preferences/x", "a/b", "name\n", "sp ace"}) {
    EXPECT_FALSE(store.set(bad, "secret")) << bad;
    EXPECT_FALSE(store.get(bad)) << bad;
    EXPECT_FALSE(store.remove(bad)) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "Preferences" / "x"));
}

// Opening the store deletes the copies left by the ended process and by this process, for any
// item. It keeps the copy whose writer, the parent process, is still alive.
TEST(SecureStore, CopiesLeftByCutShortWritesGoWhenTheStoreOpensAndWithTheirItem) {
  const auto folder = Environment::current().sandbox()->library() / "Leftovers";
  ASSERT_TRUE(makeFolders(folder));
  const pid_t ended = testing::endedProcessId();
  const auto copy = [&](const std::string& item, pid_t writer, int n) {
    const auto path = folder / (item + ".tmp." + std::to_string(writer) + "." + std::to_string(n));
    EXPECT_TRUE(writeFileAtomically(path, "secret"));
    return path;
  };
  const auto endedCopy = copy("OrvaneSDKToken", ended, 0);
  const auto ownCopy = copy("OrvaneSDKToken", ::getpid(), 7);
  const auto otherItemsCopy = copy("awsPassPhrase", ended, 1);
  const auto liveWritersCopy = copy("OrvaneSDKToken", ::getppid(), 0);  // it may still rename it

  FileSecureStore store(folder);
  EXPECT_FALSE(std::filesystem::exists(endedCopy));
  EXPECT_FALSE(std::filesystem::exists(ownCopy));
  EXPECT_FALSE(std::filesystem::exists(otherItemsCopy));
  EXPECT_TRUE(std::filesystem::exists(liveWritersCopy));

  // Removing an item takes the copies of it left since, and only those.
  const auto later = copy("OrvaneSDKToken", ended, 2);
  const auto otherItemsLater = copy("awsPassPhrase", ended, 3);
  EXPECT_TRUE(store.set("OrvaneSDKToken", "token"));
  EXPECT_TRUE(store.remove("OrvaneSDKToken"));
  EXPECT_FALSE(std::filesystem::exists(later));
  EXPECT_TRUE(std::filesystem::exists(otherItemsLater));
  EXPECT_TRUE(std::filesystem::exists(liveWritersCopy));
  // Copies of this item exist but the item does not, so a leftover copy is never read as the item.
  EXPECT_EQ(store.get("awsPassPhrase"), std::nullopt);

  // A name a copy could have is no item's name, so cleaning up never takes an item.
  EXPECT_FALSE(store.set("OrvaneSDKToken.tmp.1.2", "secret"));
  // Only the ".tmp.<pid>.<n>" shape is refused; a bare ".tmp" suffix is an ordinary name.
  EXPECT_TRUE(store.set("OrvaneSDKToken.tmp", "secret"));
}

// A secret is stored and a setting is written through the shared environment. Every entry under
// the preferences folder is then read and must not contain the secret's text.
TEST(SecureStore, SecretsNeverLandInTheSettingsFolder) {
  auto& env = Environment::current();
  env.secureStore()->set("awsPassPhrase", "p4ss-phrase");
  env.defaults()->suite("dodudovovode")->set("other", Value("value"));
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(env.sandbox()->preferences())) {
    auto text = readFile(entry.path());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("p4ss-phrase"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace tarvolin::platform
