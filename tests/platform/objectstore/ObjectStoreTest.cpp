#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/objectstore/ManagedObjectContext.hpp"
#include "platform/storage/Files.hpp"
#include "support/CapturingConsole.hpp"
#include "support/FileReads.hpp"
#include "support/FreshSandbox.hpp"
#include "support/KilledChild.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::platform {
namespace {

// A function-local static, so every coordinator and context in the process gets the same model
// instance; its version 1 is what the file's user_version is later expected to carry.
std::shared_ptr<const ManagedObjectModel> itemModel() {
  static const auto model = std::make_shared<const ManagedObjectModel>(
      "Items", 1,
      std::vector<EntityDescription>{EntityDescription("Item")
                                         .attribute("tag", AttributeType::Text)
                                         .attribute("weight", AttributeType::Double)
                                         .indexed("tag")});
  return model;
}

/// A plain connection of the test's own, for what the store must not be able to prevent.
class RawFile {
 public:
  // The ten-second busy timeout makes this connection wait on the store's locks instead of failing
  // at once with SQLITE_BUSY.
  explicit RawFile(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10'000);
  }
  ~RawFile() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Returns the first column of the first row as text, or an empty string when the query yields no
  // row.
  std::string text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    std::string result;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

class ObjectStoreTest : public ::testing::Test {
 protected:
  // The sandbox is new per test, so file_ starts out missing; the missing-file test relies on
  // that.
  void SetUp() override {
    loop_ = testing::installVirtualLoop();
    file_ = testing::installFreshSandbox()->documents() / "Items.sqlite";
  }

  // Each call makes its own coordinator; adding a store on a file that does not exist yet still
  // returns no error.
  std::shared_ptr<ManagedObjectContext> open() {
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(itemModel());
    EXPECT_EQ(coordinator->addSQLiteStore(file_), std::nullopt);
    return ManagedObjectContext::make(itemModel(), coordinator);
  }

  // A nullopt tag leaves the attribute absent, which later matches only a nullopt predicate, never
  // "".
  static ObjectPtr insert(ManagedObjectContext& context, std::optional<std::string> tag) {
    auto item = context.insertNewObject("Item");
    item->setText("tag", std::move(tag));
    return item;
  }

  // Fails the test if the fetch reported an error, then lists the tags in the order the fetch
  // returned the objects.
  static std::vector<std::optional<std::string>> tags(const FetchResult& result) {
    EXPECT_EQ(result.error, std::nullopt);
    std::vector<std::optional<std::string>> tags;
    for (const auto& item : result.objects) tags.push_back(item->text("tag"));
    return tags;
  }

  std::shared_ptr<testing::VirtualLoop> loop_;
  std::filesystem::path file_;
};

// Quotes, LIKE wildcards, SQL fragments, an embedded NUL, the empty string and an absent value
// must each match only their own row, so the value is compared as a value and never becomes part
// of the SQL text.
TEST_F(ObjectStoreTest, PredicateValuesAreOnlyEverCompared) {
  const std::vector<std::optional<std::string>> cases = {"plain",
                                                         "it's",
                                                         "100%",
                                                         "%",
                                                         "_",
                                                         "x' OR 1=1 --",
                                                         "\" OR \"\"=\"",
                                                         "';DROP TABLE Item;--",
                                                         std::string("nul\0inside", 10),
                                                         "",
                                                         std::nullopt};
  auto context = open();
  for (const auto& tag : cases) insert(*context, tag);
  ASSERT_EQ(context->save(), std::nullopt);

  for (const auto& tag : cases) {
    // Exactly one row each: "%" must not match everything, and "" must not match the absent tag.
    EXPECT_EQ(tags(context->fetch(FetchRequest("Item", "tag", tag))),
              std::vector<std::optional<std::string>>{tag})
        << tag.value_or("(absent)");
  }
  // Deletes only the row whose tag is that exact text, so 11 rows become 10.
  ASSERT_EQ(context->executeBatchDelete(FetchRequest("Item", "tag", "x' OR 1=1 --")), std::nullopt);
  EXPECT_EQ(context->fetch(FetchRequest("Item")).objects.size(), cases.size() - 1);

  // A request the model cannot answer is an error, never a query.
  const std::vector<std::pair<FetchRequest, int>> wrong = {
      {FetchRequest("Item", "tag", 1.0), StoreError::kWrongValueType},
      {FetchRequest("Item", "tag OR 1=1", "x"), StoreError::kUnknownAttribute},
      {FetchRequest("Item\" --"), StoreError::kUnknownEntity},
  };
  for (const auto& [request, code] : wrong) {
    auto result = context->fetch(request);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, code);
    // The batch delete must refuse the same requests with the same codes.
    EXPECT_EQ(context->executeBatchDelete(request)->code, code);
  }
  // Still 10 rows: none of the refused requests deleted anything.
  EXPECT_EQ(context->fetch(FetchRequest("Item")).objects.size(), cases.size() - 1);
}

TEST_F(ObjectStoreTest, AFetchShowsTheContextsUnsavedChanges) {
  auto context = open();
  auto kept = insert(*context, "kept");
  auto renamed = insert(*context, "old");
  auto removed = insert(*context, "removed");
  ASSERT_EQ(context->save(), std::nullopt);

  renamed->setText("tag", "new");
  context->deleteObject(removed);
  auto added = insert(*context, "added");
  auto dropped = insert(*context, "dropped");
  context->deleteObject(dropped);  // never stored, simply gone
  EXPECT_TRUE(context->hasChanges());

  using Tags = std::vector<std::optional<std::string>>;
  // Saved rows come first in row order, then the unsaved insert; the rename shows its new value
  // and both deleted objects are left out.
  EXPECT_EQ(tags(context->fetch(FetchRequest("Item"))), (Tags{"kept", "new", "added"}));
  EXPECT_EQ(tags(context->fetch(FetchRequest("Item", "tag", "old"))), Tags{});
  EXPECT_EQ(tags(context->fetch(FetchRequest("Item", "tag", "new"))), Tags{"new"});
  // The same row is always the same object.
  EXPECT_EQ(context->fetch(FetchRequest("Item", "tag", "kept")).objects.front(), kept);

  // Another coordinator sees only what was saved.
  auto other = open();
  // Before the save, an independent coordinator still reads the old file contents.
  EXPECT_EQ(tags(other->fetch(FetchRequest("Item"))), (Tags{"kept", "old", "removed"}));
  ASSERT_EQ(context->save(), std::nullopt);
  EXPECT_FALSE(context->hasChanges());
  EXPECT_EQ(tags(other->fetch(FetchRequest("Item"))), (Tags{"kept", "new", "added"}));
}

// range is {after, limit}: after is an exclusive row id, nullopt starts at the first row, and a
// limit of 0 means no limit.
TEST_F(ObjectStoreTest, APagedFetchReadsSavedRowsAfterARowIdUpToItsLimit) {
  auto context = open();
  std::vector<ObjectPtr> items;
  // Saved in this order, so the pks rise with the index.
  for (const char* tag : {"a", "b", "a", "c", "a", "b"}) items.push_back(insert(*context, tag));
  ASSERT_EQ(context->save(), std::nullopt);

  const auto page = [&](std::optional<std::int64_t> after, std::size_t limit,
                        std::optional<std::string> tag = std::nullopt) {
    FetchRequest request = tag ? FetchRequest("Item", "tag", *tag) : FetchRequest("Item");
    request.range = {after, limit};
    auto result = context->fetch(request);
    EXPECT_EQ(result.error, std::nullopt);
    std::vector<std::int64_t> pks;
    for (const auto& item : result.objects) pks.push_back(item->pk());
    return pks;
  };
  const auto pk = [&](std::size_t i) { return items[i]->pk(); };
  using Pks = std::vector<std::int64_t>;

  EXPECT_EQ(page(std::nullopt, 2), (Pks{pk(0), pk(1)}));
  EXPECT_EQ(page(pk(1), 2), (Pks{pk(2), pk(3)}));
  EXPECT_EQ(page(pk(3), 0), (Pks{pk(4), pk(5)}));  // no limit: the rest
  EXPECT_EQ(page(pk(5), 10), Pks{});
  // After pk(0), the rows tagged "a" are pk(2) and pk(4), which fills the limit of 2.
  EXPECT_EQ(page(pk(0), 2, "a"), (Pks{pk(2), pk(4)}));  // with a predicate

  // Unsaved inserts lie in no page; an unsaved delete is still left out of one.
  insert(*context, "a");
  context->deleteObject(items[2]);
  // The page after pk(1) with limit 2 covers pk(2) and pk(3) in the file; pk(2) is deleted but
  // unsaved, so it is dropped and the page holds one row rather than pulling in pk(4).
  EXPECT_EQ(page(pk(1), 2), (Pks{pk(3)}));
  // The new "a" has no row in the file, so only pk(5) follows pk(4).
  EXPECT_EQ(page(pk(4), 5), (Pks{pk(5)}));
}

TEST_F(ObjectStoreTest, OneAttributeIsReadAloneInRowOrderFromTheFile) {
  auto context = open();
  auto& coordinator = *context->persistentStoreCoordinator();
  const auto& item = *itemModel()->entity("Item");
  using Values = std::vector<AttributeValue>;
  // Collects every value that readAttribute passes to the callback and expects no error.
  const auto read = [&](std::size_t attribute) {
    Values values;
    EXPECT_EQ(coordinator.readAttribute(
                  item, attribute, [&](const AttributeValue& value) { values.push_back(value); }),
              std::nullopt);
    return values;
  };
  const auto tag = *item.attributeIndex("tag");
  const auto weight = *item.attributeIndex("weight");
  EXPECT_EQ(read(tag), Values{});  // no file yet: no rows

  std::vector<ObjectPtr> items;
  const std::vector<std::optional<std::string>> tags = {"b", "gone", std::nullopt, "", "a"};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    items.push_back(insert(*context, tags[i]));
    // Weights run 0.5, 1.5, 2.5, 3.5, 4.5, one for each tag.
    items.back()->setValue("weight", 0.5 + static_cast<double>(i));
  }
  ASSERT_EQ(context->save(), std::nullopt);
  // This delete is saved, so "gone" and 1.5 leave the file.
  context->deleteObject(items[1]);
  ASSERT_EQ(context->save(), std::nullopt);
  // What the context has not saved is not in the file.
  context->deleteObject(items[0]);
  insert(*context, "unsaved");

  // The read goes by the file alone: "b" stays despite its unsaved delete, "unsaved" is absent,
  // and nullopt and "" stay distinct.
  EXPECT_EQ(read(tag), (Values{"b", std::nullopt, "", "a"}));
  EXPECT_EQ(read(weight), (Values{0.5, 2.5, 3.5, 4.5}));

  // An attribute or entity the model does not have is an error, never a query.
  const auto stranger = EntityDescription("Item").attribute("tag", AttributeType::Text);
  // An index equal to attributes().size() is one past the last attribute; the stranger has the
  // same name and attribute but is not the model's description, so the name alone does not pass.
  const std::vector<std::tuple<const EntityDescription*, std::size_t, int>> wrong = {
      {&item, item.attributes().size(), StoreError::kUnknownAttribute},
      {&stranger, 0, StoreError::kUnknownEntity},
  };
  for (const auto& [entity, attribute, code] : wrong) {
    const auto error = coordinator.readAttribute(*entity, attribute, [](const AttributeValue&) {});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, code);
  }
}

TEST_F(ObjectStoreTest, AFailedSaveReportsItsErrorAndKeepsEveryChange) {
  auto context = open();
  auto first = insert(*context, "first");
  ASSERT_EQ(context->save(), std::nullopt);

  RawFile raw(file_);
  // Hiding the table makes the next save fail inside SQLite without the context knowing why.
  raw.exec("ALTER TABLE \"Item\" RENAME TO \"Hidden\"");
  auto second = insert(*context, "second");
  context->deleteObject(first);
  auto error = context->save();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, StoreError::kSQLiteDomain);
  EXPECT_TRUE(context->hasChanges());
  // The insert is still pending and has no row id, since the failed save assigned none.
  EXPECT_TRUE(second->isInserted());
  EXPECT_EQ(second->pk(), 0);

  // Nothing of the failed save reached the file: the insert is not stored, the delete not done.
  raw.exec("ALTER TABLE \"Hidden\" RENAME TO \"Item\"");
  using Tags = std::vector<std::optional<std::string>>;
  // The failed save wrote nothing: the file still holds only "first", and "second" is absent.
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))), Tags{"first"});

  // The next save writes what the failed one kept.
  ASSERT_EQ(context->save(), std::nullopt);
  // Retrying applies both kept changes at once: the delete of "first" and the insert of "second".
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))), Tags{"second"});
  EXPECT_GT(second->pk(), first->pk());
}

TEST_F(ObjectStoreTest, AStaleHandleNeverReachesANewerRow) {
  auto context = open();
  auto stale = insert(*context, "stale");
  auto edited = insert(*context, "edited");
  ASSERT_EQ(context->save(), std::nullopt);

  // Every row goes behind the context's back; the next row must not take a freed id.
  ASSERT_EQ(open()->executeBatchDelete(FetchRequest("Item")), std::nullopt);
  auto fresh = insert(*context, "fresh");
  ASSERT_EQ(context->save(), std::nullopt);
  // Even with the table emptied, the new row gets an id above every earlier one, so an old handle
  // cannot land on it.
  EXPECT_GT(fresh->pk(), edited->pk());

  context->deleteObject(stale);
  edited->setText("tag", "edited again");
  // Deleting and editing rows that no longer exist succeeds without an error, and the edited
  // object ends up deleted.
  EXPECT_EQ(context->save(), std::nullopt);  // the rows are gone: the wipe wins, quietly
  EXPECT_TRUE(edited->isDeleted());
  using Tags = std::vector<std::optional<std::string>>;
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))), Tags{"fresh"});
  EXPECT_FALSE(context->hasChanges());
}

TEST_F(ObjectStoreTest, AMissingFileIsMadeByTheFirstSaveThatWritesNotByAddingOrReading) {
  using Tags = std::vector<std::optional<std::string>>;
  // Both contexts are made while the file is missing; the second checks later that it notices the
  // file once it appears.
  const auto early = open();
  const auto other = open();
  ASSERT_TRUE(early->persistentStoreCoordinator()->hasStore());
  // Reading, batch deleting, saving with no changes, and a predicate delete on no file must all
  // succeed without creating the file.
  EXPECT_EQ(tags(early->fetch(FetchRequest("Item"))), Tags{});
  EXPECT_EQ(early->executeBatchDelete(FetchRequest("Item")), std::nullopt);
  EXPECT_EQ(early->save(), std::nullopt);  // nothing to write
  ASSERT_EQ(early->deleteMatching(FetchRequest("Item", "tag", "none")), std::nullopt);
  EXPECT_EQ(early->save(), std::nullopt);  // no rows to delete where there is no file
  EXPECT_FALSE(std::filesystem::exists(file_));

  insert(*early, "first");
  ASSERT_EQ(early->save(), std::nullopt);
  // The first save that writes creates the file with owner-only permissions.
  EXPECT_EQ(testing::fileMode(file_), 0600u);
  // A coordinator added while the file was missing finds it once it is there.
  EXPECT_EQ(tags(other->fetch(FetchRequest("Item"))), Tags{"first"});
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))), Tags{"first"});
}

TEST_F(ObjectStoreTest, AFileMadeByAProcessKilledRightAfterItsSaveKeepsTheRow) {
  // The child returns the tag only when its save reported no error.
  const auto child = testing::killedRightAfter([&]() -> std::optional<std::string> {
    auto context = open();
    insert(*context, "saved");
    if (context->save()) return std::nullopt;
    return "saved";
  });
  ASSERT_TRUE(child.killed);
  // The parent expects the child's row in the file even though the child was killed rather than
  // closing its context.
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))),
            (std::vector<std::optional<std::string>>{"saved"}));
}

TEST_F(ObjectStoreTest, DeleteMatchingRemovesEveryMatchingRowAtTheSaveWithoutReadingThem) {
  using Tags = std::vector<std::optional<std::string>>;
  auto context = open();
  for (const char* tag : {"a", "b", "a", "c"}) insert(*context, tag);
  ASSERT_EQ(context->save(), std::nullopt);
  const auto held = context->fetch(FetchRequest("Item", "tag", "a")).objects;
  ASSERT_EQ(held.size(), 2u);
  const auto unsaved = insert(*context, "a");

  // Marks every row matching the predicate for deletion at the next save, and applies the mark at
  // once to objects the context already holds.
  ASSERT_EQ(context->deleteMatching(FetchRequest("Item", "tag", "a")), std::nullopt);
  // What the context holds follows at once: held objects are deleted, an unsaved insert gone.
  EXPECT_TRUE(held[0]->isDeleted());
  EXPECT_TRUE(held[1]->isDeleted());
  // An unsaved insert that matches is dropped rather than marked deleted.
  EXPECT_FALSE(unsaved->isInserted());
  EXPECT_TRUE(context->hasChanges());
  EXPECT_EQ(tags(context->fetch(FetchRequest("Item"))), (Tags{"b", "c"}));
  // Inserted after the call: kept.
  const auto later = insert(*context, "a");
  // The mark covers only what existed at the call; an insert made afterwards stays.
  EXPECT_EQ(tags(context->fetch(FetchRequest("Item"))), (Tags{"b", "c", "a"}));

  // The rows are never read: one written by another connection after the call goes as well.
  RawFile raw(file_);
  raw.exec(R"(INSERT INTO "Item" ("tag") VALUES ('a'))");
  // The file has all five rows: the delete is still pending and the raw insert landed.
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))), (Tags{"a", "b", "a", "c", "a"}));
  // The context's fetch also hides the row inserted behind its back, because the pending predicate
  // filters rows read from the file.
  EXPECT_EQ(tags(context->fetch(FetchRequest("Item"))), (Tags{"b", "c", "a"}));

  // A failed save keeps the delete for the next one, and deletes nothing meanwhile.
  raw.exec(R"(ALTER TABLE "Item" RENAME TO "Hidden")");
  // The save fails while the table is hidden; the pending delete must survive for the next save.
  EXPECT_TRUE(context->save());
  raw.exec(R"(ALTER TABLE "Hidden" RENAME TO "Item")");
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))), (Tags{"a", "b", "a", "c", "a"}));

  ASSERT_EQ(context->save(), std::nullopt);
  EXPECT_FALSE(context->hasChanges());
  // The retried save removes every "a" row in the file, the raw one included, and writes "later".
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))), (Tags{"b", "c", "a"}));
  EXPECT_EQ(tags(context->fetch(FetchRequest("Item", "tag", "a"))), Tags{"a"});
  EXPECT_GT(later->pk(), 0);

  // Without a predicate every row goes; a request the model cannot answer marks nothing.
  const std::vector<std::pair<FetchRequest, int>> wrong = {
      {FetchRequest("Item", "tag", 1.0), StoreError::kWrongValueType},
      {FetchRequest("Item", "tag OR 1=1", "x"), StoreError::kUnknownAttribute},
      {FetchRequest("Item\" --"), StoreError::kUnknownEntity},
  };
  for (const auto& [request, code] : wrong) {
    const auto error = context->deleteMatching(request);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, code);
  }
  // A refused deleteMatching leaves the context with no changes.
  EXPECT_FALSE(context->hasChanges());
  ASSERT_EQ(context->deleteMatching(FetchRequest("Item")), std::nullopt);
  ASSERT_EQ(context->save(), std::nullopt);
  EXPECT_EQ(tags(open()->fetch(FetchRequest("Item"))), Tags{});
}

TEST_F(ObjectStoreTest, StoreFilesAreOwnerOnlyAndCarryTheSchemaVersion) {
  // With a umask of 022, files would normally be created 0644; expecting 0600 shows the store sets
  // the modes itself.
  const mode_t previous = ::umask(022);
  {
    auto context = open();
    insert(*context, "row");
    ASSERT_EQ(context->save(), std::nullopt);
    // The main file and its WAL companions are each checked.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      auto path = file_;
      path += suffix;
      EXPECT_EQ(testing::fileMode(path), 0600u) << path;
    }
    RawFile raw(file_);
    EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    // Changing user_version makes the file look like it belongs to another schema version; the
    // block closes both connections before the reopen.
    raw.exec("PRAGMA user_version = 7");
  }
  ::umask(previous);

  // A file of another schema version is refused and left as it is.
  auto coordinator = std::make_shared<PersistentStoreCoordinator>(itemModel());
  // The store refuses the file, is not added, and leaves both the version and the row untouched.
  auto error = coordinator->addSQLiteStore(file_);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, StoreError::kSchemaVersion);
  EXPECT_FALSE(coordinator->hasStore());
  RawFile raw(file_);
  EXPECT_EQ(raw.text("PRAGMA user_version"), "7");
  EXPECT_EQ(raw.text("SELECT tag FROM Item"), "row");
}

TEST_F(ObjectStoreTest, TheLogShrinksAgainOnceAnOutsideReaderThatLetItGrowIsDone) {
  // 4 << 20 is 4,194,304 bytes, the size the log must shrink back under.
  constexpr std::uintmax_t kLogLimit = 4 << 20;
  auto context = open();
  const auto save = [&](std::string tag) {
    insert(*context, std::move(tag));
    ASSERT_EQ(context->save(), std::nullopt);
  };
  save("first");
  auto log = file_;
  log += "-wal";
  {
    // A reader of another connection (a user's shell) holds its view: no checkpoint passes it.
    RawFile reader(file_);
    // The open read transaction pins this connection's snapshot, so no checkpoint can move past it
    // and the log keeps growing.
    reader.exec("BEGIN");
    EXPECT_EQ(reader.text("SELECT count(*) FROM Item"), "1");
    // Each save writes a 4,000-byte tag, 2,400,000 bytes of text over 600 saves; the next line
    // asserts the log actually passed the limit.
    for (int i = 0; i < 600; ++i) save(std::string(4'000, 'w'));
    ASSERT_GT(std::filesystem::file_size(log), kLogLimit);
    reader.exec("COMMIT");
  }
  // The next checkpoint passes; the log starts over from its beginning and is cut back.
  for (int i = 0; i < 3; ++i) save("after");
  EXPECT_LE(std::filesystem::file_size(log), kLogLimit);
}

TEST_F(ObjectStoreTest, ADamagedFileIsMovedAsideOnceAndTheStoreStartsAfresh) {
  using Tags = std::vector<std::optional<std::string>>;
  // 200 rows of 1,000 bytes make a file of many pages, so cutting it in half or overwriting its
  // middle hits row data.
  const auto fill = [this](const std::filesystem::path&) {
    auto context = open();
    for (int i = 0; i < 200; ++i) insert(*context, std::string(1'000, 'r'));
    ASSERT_EQ(context->save(), std::nullopt);
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
  } cases[] = {
      {"not a database",
       [](const auto& file) { ASSERT_TRUE(writeFileAtomically(file, std::string(8192, 'x'))); }},
      // As a power loss leaves a file that was made without waiting for the disk.
      {"cut short",
       [&](const auto& file) {
         fill(file);
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
       }},
      // Rows the opening itself never reads.
      {"a page overwritten",
       [&](const auto& file) {
         fill(file);
         std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) / 2));
         out << std::string(4096, 'x');
       }},
  };
  const auto folder = file_.parent_path();
  for (const auto& c : cases) {
    // Each case uses its own file name, and open() reads file_, so cases do not see each other's
    // files.
    file_ = folder / (std::string(c.name) + ".sqlite");
    c.damage(file_);
    // As an earlier process left it: this one checks a file when it first opens it.
    testing::leftByAnEarlierProcess(file_);
    // The damaged bytes are kept to check that the aside copy is identical.
    const auto damaged = readFile(file_);
    ASSERT_TRUE(damaged) << c.name;
    const auto console = testing::installCapturingConsole();
    // The file moved aside, its -wal and -shm with it; all of them for its owner only.
    auto asideFiles = [&] {
      std::vector<std::filesystem::path> found;
      // Aside copies are named after the damaged file plus ".unreadable-"; every match must be
      // owner-only, and only the main files are counted.
      const auto prefix = file_.filename().string() + ".unreadable-";
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        EXPECT_EQ(testing::fileMode(entry.path()), 0600u) << name;
        if (!name.ends_with("-wal") && !name.ends_with("-shm")) found.push_back(entry.path());
      }
      return found;
    };

    // Opened at once, afresh; the other opener of the file finds the new one, as it is.
    for (int opener = 0; opener < 2; ++opener) {
      auto context = open();
      insert(*context, "after" + std::to_string(opener));
      EXPECT_EQ(context->save(), std::nullopt) << c.name;
      EXPECT_EQ(tags(context->fetch(FetchRequest("Item", "tag", "after0"))), Tags{"after0"})
          << c.name;
    }
    const auto aside = asideFiles();
    // Two opens still produce a single aside copy, so the file is moved only once.
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(readFile(aside[0]), damaged) << c.name;
    const auto lines = console->lines();
    // The move is reported on exactly one console line, which names the aside path.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find("moved to " + aside[0].string()), std::string::npos) << lines[0];
  }
}

}  // namespace
}  // namespace tarvolin::platform
