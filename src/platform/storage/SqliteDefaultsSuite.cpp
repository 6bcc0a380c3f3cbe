#include "platform/storage/SqliteDefaultsSuite.hpp"

#include <sqlite3.h>

#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/runtime/Process.hpp"
#include "platform/storage/BinaryValue.hpp"
#include "platform/storage/DatabaseFile.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/JsonText.hpp"
#include "platform/storage/RowCarry.hpp"

namespace tarvolin::platform {

namespace {

// Marks a file as a settings suite of this library ("TRVS" in ASCII).
constexpr int kApplicationId = 0x54525653;
constexpr int kSchemaVersion = 1;
// The page cache of the suite's connection, in KiB.
constexpr int kPageCacheKilobytes = 256;
// How long a write waits for another connection's write to the same file.
constexpr int kBusyTimeoutMs = 5'000;
// SQLite's own length of the log at which a write copies it into the file.
constexpr int kAutomaticCheckpointPages = 1'000;
// Values nest at most 256 levels deep (what the library builds from outside JSON); a nested
// list or dictionary takes two levels for each in its stored form.
constexpr std::size_t kStoredNestingLimit = 2 * 256 + 2;
// The form of the slot file's record: this number, the count of keys, then each key with a
// byte saying whether it holds a value and that value (BinaryValue).
constexpr char kSlotRecordVersion = 1;

// One row per key. Values are kept in SQLite's own types; a list or dictionary is kept as the
// JSON text of its tagged form (Value::toJson), so nested kinds survive too. A list that grows
// by appends (the log history) is kept as rows of `items` instead, its entry holding NULL, so an
// append writes one row at the end of a table that only appends; those rows are in the order
// of their ids.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS entries ("
    "  key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS items ("
    "  id INTEGER PRIMARY KEY, key TEXT NOT NULL, kind TEXT NOT NULL, value);";
// A list kept as rows is read, and its rows found, through this index, without touching the
// rows of other lists; files made before it get it when next opened.
constexpr char kItemsIndex[] = "CREATE INDEX IF NOT EXISTS items_by_key ON items (key, id)";

/// What tells a settings file of this version from another database: its application id, its
/// schema version and how many schema objects it holds (all 0 in a file just made).
struct SuiteMarks {
  std::int64_t applicationId = 0;
  std::int64_t version = 0;
  std::int64_t objects = 0;

  bool madeJustNow() const { return applicationId == 0 && version == 0 && objects == 0; }
  bool ofThisVersion() const {
    return applicationId == kApplicationId && version == kSchemaVersion;
  }

  /// Reads them; the SQLite result code of the first read that failed, else SQLITE_OK.
  int read(sqlite3* db) {
    const std::pair<const char*, std::int64_t*> reads[] = {
        {"PRAGMA application_id", &applicationId},
        {"PRAGMA user_version", &version},
        {"SELECT count(*) FROM sqlite_schema", &objects}};
    for (const auto& [sql, number] : reads) {
      sqlite3_stmt* statement = nullptr;
      int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        *number = sqlite3_column_int64(statement, 0);
        rc = SQLITE_OK;
      }
      sqlite3_finalize(statement);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }
};

/// True when the file reads as a database of something other than a settings suite of this
/// version (not when what tells that cannot be read).
bool belongsElsewhere(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  SuiteMarks marks;
  const bool read =
      sqlite3_open_v2(noFollowName(file).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                      nullptr) == SQLITE_OK &&
      marks.read(db) == SQLITE_OK;
  sqlite3_close_v2(db);
  return read && !marks.madeJustNow() && !marks.ofThisVersion();
}

std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

/// The tagged JSON text of a list or dictionary, without its outer tag.
std::string containerText(const Value& value) {
  const auto tagged = value.toJson();
  // Bad UTF-8 in a text is kept with the bad bytes replaced, never dropped.
  return tagged.begin().value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// The value stored as (kind, value) in the statement's columns; absent when this version
/// cannot read it.
std::optional<Value> storedValue(sqlite3_stmt* statement, int kindColumn, int valueColumn) {
  const std::string kind = columnText(statement, kindColumn);
  const int type = sqlite3_column_type(statement, valueColumn);
  if (kind == Value::kindName(Value::Kind::Text)) {
    if (type == SQLITE_TEXT) return Value(columnText(statement, valueColumn));
  } else if (kind == Value::kindName(Value::Kind::Integer)) {
    if (type == SQLITE_INTEGER) return Value(sqlite3_column_int64(statement, valueColumn));
  } else if (kind == Value::kindName(Value::Kind::Double)) {
    // SQLite keeps a NaN as NULL.
    if (type == SQLITE_NULL) return Value(std::numeric_limits<double>::quiet_NaN());
    if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) {
      return Value(sqlite3_column_double(statement, valueColumn));
    }
  } else if (kind == Value::kindName(Value::Kind::Flag)) {
    const auto flag = sqlite3_column_int64(statement, valueColumn);
    if (type == SQLITE_INTEGER && (flag == 0 || flag == 1)) return Value(flag == 1);
  } else if (kind == Value::kindName(Value::Kind::Date)) {
    if (type == SQLITE_INTEGER) {
      return Value(Date(std::chrono::duration_cast<Date::duration>(
          std::chrono::nanoseconds(sqlite3_column_int64(statement, valueColumn)))));
    }
  } else if (kind == Value::kindName(Value::Kind::Bytes)) {
    if (type == SQLITE_BLOB) {
      const auto* data =
          static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, valueColumn));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, valueColumn));
      return Value(data ? Bytes(data, data + size) : Bytes());
    }
  } else if (kind == Value::kindName(Value::Kind::List) ||
             kind == Value::kindName(Value::Kind::Dictionary)) {
    if (type != SQLITE_TEXT) return std::nullopt;
    auto parsed = parseJson(columnText(statement, valueColumn), kStoredNestingLimit);
    if (!parsed) return std::nullopt;
    return Value::fromJson(nlohmann::json{{kind, std::move(*parsed)}});
  }
  return std::nullopt;
}

/// One use of a prepared statement; reset and its bindings cleared when done. Bound texts and
/// blobs are not copied: they must outlive the use.
class Use {
 public:
  explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  void text(int index, std::string_view text) {
    note(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC,
                             SQLITE_UTF8));
  }
  void integer(int index, std::int64_t value) {
    note(sqlite3_bind_int64(statement_, index, value));
  }

  /// Binds the value's kind and its stored form; a list kept as rows of `items` (`itemsApart`)
  /// binds NULL.
  void value(int kindIndex, int valueIndex, const Value& value, bool itemsApart) {
    text(kindIndex, Value::kindName(value.kind()));
    switch (value.kind()) {
      case Value::Kind::Text:
        return text(valueIndex, *value.text());
      case Value::Kind::Integer:
        return integer(valueIndex, *value.integer());
      case Value::Kind::Double:
        return note(sqlite3_bind_double(statement_, valueIndex, *value.real()));
      case Value::Kind::Flag:
        return integer(valueIndex, *value.flag() ? 1 : 0);
      case Value::Kind::Date:
        return integer(valueIndex, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       value.date()->time_since_epoch())
                                       .count());
      case Value::Kind::Bytes: {
        static const std::uint8_t kNone = 0;  // a zero-length blob needs a pointer, not NULL
        const Bytes& bytes = *value.bytes();
        return note(sqlite3_bind_blob64(statement_, valueIndex,
                                        bytes.empty() ? &kNone : bytes.data(), bytes.size(),
                                        SQLITE_STATIC));
      }
      case Value::Kind::List:
        if (itemsApart) return note(sqlite3_bind_null(statement_, valueIndex));
        [[fallthrough]];
      case Value::Kind::Dictionary:
        scratch_ = containerText(value);
        return text(valueIndex, scratch_);
    }
  }

  /// SQLITE_ROW, SQLITE_DONE or an error; a failed bind counts as the step's error.
  int step() { return bound_ != SQLITE_OK ? bound_ : sqlite3_step(statement_); }
  bool done() { return step() == SQLITE_DONE; }

 private:
  void note(int rc) {
    if (bound_ == SQLITE_OK) bound_ = rc;
  }

  sqlite3_stmt* statement_;
  int bound_ = SQLITE_OK;
  std::string scratch_;
};

void report(const std::string& line) {
  Environment::current().console()->printLine(line);
}

/// The keys of a slot file's record, each with its value or absent; absent when the record is
/// not of the form this version writes.
std::optional<std::map<std::string, std::optional<Value>>> readSlotRecord(std::string_view in) {
  if (in.empty() || in.front() != kSlotRecordVersion) return std::nullopt;
  in.remove_prefix(1);
  const auto count = takeLittleEndian(in, 4);
  if (!count) return std::nullopt;
  std::map<std::string, std::optional<Value>> keys;
  for (std::uint64_t i = 0; i < *count; ++i) {
    const auto key = readBinaryText(in);
    const auto present = takeLittleEndian(in, 1);
    if (!key || !present || *present > 1) return std::nullopt;
    std::optional<Value> value;
    if (*present == 1) {
      value = readBinary(in);
      if (!value) return std::nullopt;
    }
    keys.insert_or_assign(std::string(*key), std::move(value));
  }
  if (!in.empty()) return std::nullopt;
  return keys;
}

}  // namespace

/// The connection and its prepared statements. Used only under the suite's lock.
class SqliteDefaultsSuite::Database {
 public:
  using Verdict = DatabaseVerdict;

  /// Keeps the file in use for as long as the connection is open.
  explicit Database(FileInUse inUse) : inUse_(std::move(inUse)) {}
  ~Database() {
    for (auto* statement : {upsertEntry_, deleteEntry_, deleteItems_, insertItem_, selectItems_,
                            nextItemKey_, begin_, commit_}) {
      sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db_);
  }

  /// Opens the file and checks that it is a suite of this library, making the tables in a new
  /// file. Writes nothing to a file that is not. A file this process found damaged is
  /// unreadable; the check of a file it did not check yet is left to the caller. With
  /// LockWait::TryOnce, neither this nor the reading of the values waits for another connection
  /// that keeps the file (busy): writes wait as usual once they are read (waitAsDue).
  Verdict open(const std::filesystem::path& file, std::string& problem, LockWait wait) {
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (const int rc = sqlite3_open_v2(noFollowName(file).c_str(), &db_, flags, nullptr);
        rc != SQLITE_OK) {
      problem = sqlite3_errstr(rc);
      return Verdict::Unavailable;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, wait == LockWait::TryOnce ? 0 : kBusyTimeoutMs);
    // The values live in memory and long lists stay on disk: a small page cache serves every
    // read and write, and memory does not grow with the file (the open's check reads it all).
    exec(std::string("PRAGMA cache_size=-") + std::to_string(kPageCacheKilobytes));
    // Closing must not checkpoint into a file that is about to be moved aside.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    SuiteMarks marks;
    int rc = marks.read(db_);
    if (rc != SQLITE_OK) return failed(rc, problem);

    const bool made = marks.madeJustNow();
    if (made) {
      // A new file holds nothing to lose yet: it is made without waiting for the disk (a kill
      // still finds it whole); its name is synced in the background, its content by the first
      // checkpoint, as every later write's.
      rc = exec("PRAGMA synchronous=OFF");
      if (rc == SQLITE_OK) rc = exec("PRAGMA journal_mode=WAL");
      if (rc == SQLITE_OK) {
        const std::string schema = std::string("BEGIN IMMEDIATE;") + kSchema +
                                   "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                   ";PRAGMA user_version=" + std::to_string(kSchemaVersion) +
                                   ";COMMIT;";
        rc = exec(schema);
      }
      if (rc != SQLITE_OK) {
        const auto verdict = failed(rc, problem);
        exec("ROLLBACK");
        return verdict;
      }
    } else if (!marks.ofThisVersion()) {
      problem = "not a settings file of this version (application id " +
                std::to_string(marks.applicationId) + ", version " + std::to_string(marks.version) +
                ")";
      return Verdict::Unreadable;
    } else {
      const auto known = checkedAlready(file);
      if (known && known->verdict == Verdict::Unreadable) {
        problem = known->problem;
        return Verdict::Unreadable;
      }
      rc = exec("PRAGMA journal_mode=WAL");
      if (rc != SQLITE_OK) return failed(rc, problem);
      // Until the file's check has run (in the background), no write here copies the log left
      // behind into the file: the check's own checkpoint does that, off the writer's thread.
      if (!known) sqlite3_wal_autocheckpoint(db_, 0);
    }
    if (made) markWhole(file);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // Removed values are overwritten, not left readable in free space.
    rc = exec("PRAGMA synchronous=NORMAL; PRAGMA secure_delete=ON");
    if (rc == SQLITE_OK && made) syncFolderInBackground(file.parent_path());
    if (rc == SQLITE_OK) {
      rc = prepare(
          "INSERT INTO entries (key, kind, value) VALUES (?1, ?2, ?3) "
          "ON CONFLICT (key) DO UPDATE SET kind = excluded.kind, value = excluded.value",
          upsertEntry_);
    }
    if (rc == SQLITE_OK) rc = exec(kItemsIndex);
    if (rc == SQLITE_OK) rc = prepare("DELETE FROM entries WHERE key = ?1", deleteEntry_);
    if (rc == SQLITE_OK) rc = prepare("DELETE FROM items WHERE key = ?1", deleteItems_);
    if (rc == SQLITE_OK) {
      rc = prepare("INSERT INTO items (key, kind, value) VALUES (?1, ?2, ?3)", insertItem_);
    }
    if (rc == SQLITE_OK) {
      rc = prepare("SELECT kind, value FROM items WHERE key = ?1 ORDER BY id", selectItems_);
    }
    if (rc == SQLITE_OK) rc = prepare("SELECT min(key) FROM items WHERE key > ?1", nextItemKey_);
    // A transaction's begin and commit are parsed once, not at every write of several values.
    if (rc == SQLITE_OK) rc = prepare("BEGIN IMMEDIATE", begin_);
    if (rc == SQLITE_OK) rc = prepare("COMMIT", commit_);
    if (rc != SQLITE_OK) return failed(rc, problem);
    return Verdict::Usable;
  }

  /// Reads every stored value, in one read transaction, except the items of lists kept as rows:
  /// those stay on disk (`appended` names their keys, `itemRows` every key that has rows).
  Verdict load(std::unordered_map<std::string, Value>& values,
               std::map<std::string, std::string>& unreadable, std::set<std::string>& appended,
               std::set<std::string>& itemRows, std::string& problem) {
    int rc = exec("BEGIN");
    if (rc == SQLITE_OK) {
      rc = each("SELECT key, kind, value FROM entries", [&](sqlite3_stmt* row) {
        std::string key = columnText(row, 0);
        const bool asItems = columnText(row, 1) == Value::kindName(Value::Kind::List) &&
                             sqlite3_column_type(row, 2) == SQLITE_NULL;
        if (asItems) {
          appended.insert(std::move(key));
          return;
        }
        if (auto value = storedValue(row, 1, 2)) {
          values.insert_or_assign(std::move(key), std::move(*value));
        } else {
          unreadable.insert_or_assign(std::move(key), columnText(row, 1));
        }
      });
    }
    // One step of the index per key, however many rows each has. Rows without a list of their
    // own are left alone, and go when their key is written.
    if (rc == SQLITE_OK) {
      rc = each("SELECT min(key) FROM items", [&](sqlite3_stmt* row) {
        if (sqlite3_column_type(row, 0) != SQLITE_NULL) itemRows.insert(columnText(row, 0));
      });
    }
    for (bool more = rc == SQLITE_OK && !itemRows.empty(); more;) {
      Use use(nextItemKey_);
      use.text(1, *itemRows.rbegin());
      const int step = use.step();
      more = step == SQLITE_ROW && sqlite3_column_type(nextItemKey_, 0) != SQLITE_NULL;
      if (more) itemRows.insert(columnText(nextItemKey_, 0));
      if (step != SQLITE_ROW && step != SQLITE_DONE) rc = step;
    }
    exec("COMMIT");
    if (rc != SQLITE_OK) return failed(rc, problem);
    return Verdict::Usable;
  }

  /// The items of the list kept as rows under the key, oldest first; absent when one of them is
  /// of a kind this version cannot read, or the rows cannot be read.
  std::optional<Value::List> items(const std::string& key) {
    Use use(selectItems_);
    use.text(1, key);
    Value::List list;
    for (;;) {
      const int step = use.step();
      if (step == SQLITE_DONE) return list;
      if (step != SQLITE_ROW) return std::nullopt;
      auto item = storedValue(selectItems_, 0, 1);
      if (!item) return std::nullopt;
      list.push_back(std::move(*item));
    }
  }

  bool upsert(const std::string& key, const Value& value, bool itemsApart) {
    Use use(upsertEntry_);
    use.text(1, key);
    use.value(2, 3, value, itemsApart);
    return wrote(use.step());
  }
  bool removeEntry(const std::string& key) { return runForKey(deleteEntry_, key); }
  bool removeItems(const std::string& key) { return runForKey(deleteItems_, key); }
  bool insertItem(const std::string& key, const Value& item) {
    Use use(insertItem_);
    use.text(1, key);
    use.value(2, 3, item, false);
    return wrote(use.step());
  }

  /// Runs the steps in one transaction: all of them or none.
  bool transaction(const std::function<bool()>& steps) {
    if (!wrote(Use(begin_).step())) return false;
    if (steps() && Use(commit_).done()) return true;
    exec("ROLLBACK");
    return false;
  }

  /// Deletes every key but the kept ones in one transaction that is synced to the disk, then
  /// scrubs the log (when no reader of another connection holds it past the busy timeout).
  bool wipe(const std::set<std::string>& kept) {
    std::string where;
    for (std::size_t i = 1; i <= kept.size(); ++i) {
      where += (i == 1 ? " WHERE key NOT IN (?" : ", ?") + std::to_string(i);
    }
    if (!kept.empty()) where += ")";
    exec("PRAGMA synchronous=FULL");
    const bool wiped = transaction([&] {
      for (const char* table : {"entries", "items"}) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = std::string("DELETE FROM ") + table + where;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
          sqlite3_finalize(statement);
          return false;
        }
        bool done;
        {
          Use use(statement);
          int index = 1;
          for (const auto& key : kept) use.text(index++, key);
          done = use.done();
        }
        sqlite3_finalize(statement);
        if (!done) return false;
      }
      return true;
    });
    exec("PRAGMA synchronous=NORMAL");
    if (wiped) scrub();
    return wiped;
  }

  /// Copies what still reads of the settings file moved aside to `aside` into this one, nothing
  /// of a file that is not a suite of this version; the rows copied, or absent when they could
  /// not be committed.
  std::optional<std::size_t> carryFrom(const std::filesystem::path& aside) {
    if (belongsElsewhere(aside)) return 0;
    return carryRows(db_, aside, {"entries", "items"});
  }

  /// Writes copy the log into the file again when it has grown long (SQLite's automatic
  /// checkpoint), once the file's check has run.
  void resumeCheckpoints() { sqlite3_wal_autocheckpoint(db_, kAutomaticCheckpointPages); }

  /// While a replay runs, which every reader waits for, no write waits for another connection's
  /// write transaction, not even after one went through; a write that found the file busy counts
  /// as one that waited the whole timeout, for the writes after the replay.
  void replaying(bool on) {
    replaying_ = on;
    waitAsDue();
  }

  /// Sets how long the next write waits for another connection: the busy timeout, or not at all.
  void waitAsDue() { sqlite3_busy_timeout(db_, hurried_ || replaying_ ? 0 : kBusyTimeoutMs); }

  /// Closing will leave the file and its log as they are: it is about to be moved aside.
  void keepAsItIsAtClose() { sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

  /// Moves every change into the database file and empties the write-ahead log, so the older
  /// page images it holds (with values since removed) are gone too.
  bool scrub() {
    return sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
           SQLITE_OK;
  }

 private:
  Verdict failed(int rc, std::string& problem) const {
    problem = sqlite3_errmsg(db_);
    return verdictOf(rc);
  }

  int exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

  int prepare(const char* sql, sqlite3_stmt*& statement) {
    return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  }

  /// Runs a query without parameters, handing each row to the function.
  int each(const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
    while (rc == SQLITE_OK) {
      const int step = sqlite3_step(statement);
      if (step == SQLITE_ROW) {
        row(statement);
      } else {
        rc = step == SQLITE_DONE ? SQLITE_OK : step;
        break;
      }
    }
    sqlite3_finalize(statement);
    return rc;
  }

  bool runForKey(sqlite3_stmt* statement, const std::string& key) {
    Use use(statement);
    use.text(1, key);
    return wrote(use.step());
  }

  /// True when a write's step is done. A write that waited the whole busy timeout for another
  /// connection's write transaction makes the ones after it try once without waiting, until one
  /// goes through: a host's write waits at most one timeout while another process holds the file.
  bool wrote(int step) {
    const bool done = step == SQLITE_DONE;
    const bool busy = (step & 0xFF) == SQLITE_BUSY;
    if (done ? hurried_ : busy && !hurried_) {
      hurried_ = busy;
      waitAsDue();
    }
    return done;
  }

  FileInUse inUse_;  // let go once the connection is closed
  sqlite3* db_ = nullptr;
  bool hurried_ = false;    // writes do not wait for another connection's write transaction
  bool replaying_ = false;  // nor while the log is replayed
  sqlite3_stmt* upsertEntry_ = nullptr;
  sqlite3_stmt* deleteEntry_ = nullptr;
  sqlite3_stmt* deleteItems_ = nullptr;
  sqlite3_stmt* insertItem_ = nullptr;
  sqlite3_stmt* selectItems_ = nullptr;
  sqlite3_stmt* nextItemKey_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

struct SqliteDefaultsSuite::Reading {
  std::unique_ptr<Database> database;  // null when nothing of the file was read
  std::unordered_map<std::string, Value> values;
  std::map<std::string, std::string> unreadable;
  std::set<std::string> appended;
  std::set<std::string> itemRows;
  std::unique_ptr<SlotFile> slots;
  std::set<std::string> slotKeys;
  std::set<std::string> slotKeysInDatabase;
  /// Why nothing was read, as the rest of a sentence naming the file; empty where the opening
  /// said so itself.
  std::string problem;
};

SqliteDefaultsSuite::SqliteDefaultsSuite(std::filesystem::path file)
    : file_(std::move(file)), watch_(std::make_shared<Watch>()) {
  watch_->suite = this;
  std::vector<std::string> lines;
  const bool read = take(openAndRead(file_, LockWait::Bounded), lines);
  for (const auto& line : lines) report(line);
  afterTry(watch_, file_, read);
}

SqliteDefaultsSuite::~SqliteDefaultsSuite() {
  std::lock_guard lock(watch_->mutex);
  watch_->suite = nullptr;
}

SqliteDefaultsSuite::Reading SqliteDefaultsSuite::openAndRead(const std::filesystem::path& file,
                                                              LockWait wait) {
  Reading reading;
  if (!makeFolders(file.parent_path())) {
    reading.problem = "could not be opened (no folder)";
    return reading;
  }
  std::unique_ptr<Database> database;
  const auto opening = openMovingDamageAside(
      file, "Settings file", "settings start",
      [&](OpenAttempt& attempt) {
        if (!prepareDatabaseFile(attempt.file, &attempt.problem)) {
          return DatabaseVerdict::Unavailable;
        }
        database = std::make_unique<Database>(std::move(attempt.inUse));
        auto verdict = database->open(attempt.file, attempt.problem, wait);
        if (verdict == DatabaseVerdict::Usable && attempt.carryFrom) {
          const auto carried = database->carryFrom(*attempt.carryFrom);
          database.reset();  // the new file is renamed into place once closed
          if (!carried) {
            attempt.problem = "the rows that still read could not be committed";
            return DatabaseVerdict::Unavailable;
          }
          attempt.carried = *carried;
          return verdict;
        }
        if (verdict == DatabaseVerdict::Usable) {
          verdict = database->load(reading.values, reading.unreadable, reading.appended,
                                   reading.itemRows, attempt.problem);
          database->waitAsDue();
        }
        if (verdict != DatabaseVerdict::Usable) {
          reading = Reading();
          database.reset();  // closed before the file moves
        }
        return verdict;
      },
      wait);
  // Held elsewhere: said once by the opening.
  if (!opening.heldElsewhere && opening.verdict != DatabaseVerdict::Usable) {
    reading.problem = opening.problem;
  }
  if (opening.verdict != DatabaseVerdict::Usable) return reading;
  reading.database = std::move(database);
  readSlots(file, reading);
  return reading;
}

bool SqliteDefaultsSuite::take(Reading reading, std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  if (!reading.database) {
    if (!reading.problem.empty() && reading.problem != said_) {
      said_ = reading.problem;
      lines.push_back("Settings file " + file_.string() + " " + reading.problem +
                      "; settings are kept in memory until it can be read");
    }
    return false;
  }
  said_.clear();
  database_ = std::move(reading.database);
  values_ = std::move(reading.values);
  unreadable_ = std::move(reading.unreadable);
  appended_ = std::move(reading.appended);
  itemRows_ = std::move(reading.itemRows);
  slots_ = std::move(reading.slots);
  slotKeys_ = std::move(reading.slotKeys);
  slotKeysInDatabase_ = std::move(reading.slotKeysInDatabase);
  pending_.clear();
  unwrittenItems_.clear();
  slotsPending_ = false;
  // Every reader waits while the log is replayed: a write another process holds up stays
  // pending for the flush that follows, instead of keeping them waiting.
  if (!log_.empty()) {
    database_->replaying(true);
    replayLocked(std::exchange(log_, {}));
    database_->replaying(false);
  }
  return true;
}

void SqliteDefaultsSuite::afterTry(const std::shared_ptr<Watch>& watch,
                                   const std::filesystem::path& file, bool read) {
  if (read) {
    // The suite may be gone by the time the check ends; its destructor takes the watch away.
    platform::checkInBackground(file, [watch, file](const FileCheck& check) {
      bool again = false;
      {
        std::lock_guard lock(watch->mutex);
        again = watch->suite && watch->suite->checked(check);
      }
      if (again) retry(watch, file);
    });
    return;
  }
  later(*watch, [watch, file] { retry(watch, file); });
}

void SqliteDefaultsSuite::later(const Watch& watch, std::function<void()> task) {
  // A forked child starts no thread and posts to no queue: its parent's threads may have held
  // the queue's lock at the fork. It is told apart by the suite's generation, taken as the suite
  // was made: a child whose parent never came here is a child all the same.
  if (forkGeneration() != watch.generation) return;
  // A retry or a flush may wait for other processes (a busy file): the timer only hands the task to
  // the background queue, so neither the main queue nor a writer waits for it, and a host that
  // writes nothing more still has its writes reach the file.
  Environment::current().mainQueue()->asyncAfter(kRetryInterval, [task = std::move(task)] {
    Environment::current().backgroundQueue()->async(task);
  });
}

void SqliteDefaultsSuite::flushLaterLocked() {
  if (flushDue_ || !database_ || (pending_.empty() && unwrittenItems_.empty() && !slotsPending_)) {
    return;
  }
  flushDue_ = true;
  later(*watch_, [watch = watch_] {
    std::lock_guard lock(watch->mutex);
    if (!watch->suite) return;
    std::lock_guard suiteLock(watch->suite->mutex_);
    watch->suite->flushDue_ = false;
    watch->suite->flushLocked();
  });
}

void SqliteDefaultsSuite::retry(const std::shared_ptr<Watch>& watch,
                                const std::filesystem::path& file) {
  {
    std::lock_guard lock(watch->mutex);
    if (!watch->suite) return;
  }
  // It comes back each minute anyway, and an exit meanwhile waits for it: it waits for no other
  // process's lock beside the file.
  auto reading = openAndRead(file, LockWait::TryOnce);
  std::vector<std::string> lines;
  bool read = false;
  {
    std::lock_guard lock(watch->mutex);
    if (!watch->suite) return;
    read = watch->suite->take(std::move(reading), lines);
  }
  for (const auto& line : lines) report(line);
  afterTry(watch, file, read);
}

bool SqliteDefaultsSuite::checked(const FileCheck& check) {
  std::lock_guard lock(mutex_);
  if (!database_) return false;
  if (check.verdict != DatabaseVerdict::Unreadable) {
    database_->resumeCheckpoints();
    return false;
  }
  // Damage found after the values were read and used: every value the suite holds goes into
  // the log, to win over what the new file takes once the damaged one could be moved aside.
  Outright held;
  for (const auto& [key, value] : values_) held.changes[key] = {Change::Base::Set, value, {}};
  for (const auto& key : pending_) {
    if (!values_.count(key)) held.changes[key].base = Change::Base::Removed;
  }
  for (const auto& key : slotKeys_) {
    if (!values_.count(key)) held.changes[key].base = Change::Base::Removed;
  }
  for (const auto& [key, items] : unwrittenItems_) {
    auto& appended = held.changes[key].appended;
    appended.insert(appended.end(), items.begin(), items.end());
  }
  log_.clear();
  log_.emplace_back(std::move(held));
  database_->keepAsItIsAtClose();
  database_.reset();
  slots_.reset();
  // The view from now on: what the suite holds in memory (lists kept as rows are in the file).
  unreadable_.clear();
  appended_.clear();
  itemRows_.clear();
  pending_.clear();
  unwrittenItems_.clear();
  slotKeys_.clear();
  slotKeysInDatabase_.clear();
  slotsPending_ = false;
  return true;
}

void SqliteDefaultsSuite::replayLocked(std::vector<Logged> log) {
  // As the calls did them; what the file refuses stays pending for the next write, as ever.
  for (auto& entry : log) {
    if (auto* outright = std::get_if<Outright>(&entry)) {
      Value::Dictionary set;
      for (auto& [key, change] : outright->changes) {
        if (change.base == Change::Base::Set) set.insert_or_assign(key, std::move(change.value));
        if (change.base == Change::Base::Removed) removeKeyLocked(key);
      }
      if (!set.empty()) setAnyLocked(std::move(set));
      for (auto& [key, change] : outright->changes) {
        for (auto& item : change.appended) appendLocked(key, std::move(item));
      }
    } else if (auto* absent = std::get_if<WhereAbsent>(&entry)) {
      setWhereAbsentLocked(std::move(absent->values));
    } else if (auto* where = std::get_if<Where>(&entry)) {
      setValuesWhereLocked(std::move(where->values), where->condition);
    } else if (auto* erased = std::get_if<Erased>(&entry)) {
      eraseLocked(erased->key);
    } else {
      removeAllExceptLocked(std::get<Wiped>(entry).kept);
    }
  }
}

SqliteDefaultsSuite::Outright& SqliteDefaultsSuite::outrightLocked() {
  if (log_.empty() || !std::holds_alternative<Outright>(log_.back())) log_.emplace_back(Outright{});
  return std::get<Outright>(log_.back());
}

std::size_t SqliteDefaultsSuite::loggedForTesting() const {
  std::lock_guard lock(mutex_);
  std::size_t size = log_.size();
  for (const auto& entry : log_) {
    if (const auto* outright = std::get_if<Outright>(&entry)) {
      for (const auto& change : outright->changes) size += 1 + change.second.appended.size();
    }
  }
  return size;
}

std::filesystem::path SqliteDefaultsSuite::slotFileOf(const std::filesystem::path& file) {
  auto slots = file;
  slots.replace_extension(".slots");
  return slots;
}

void SqliteDefaultsSuite::readSlots(const std::filesystem::path& file, Reading& reading) {
  const auto path = slotFileOf(file);
  reading.slots = std::make_unique<SlotFile>(path);
  std::optional<std::map<std::string, std::optional<Value>>> record;
  if (reading.slots->recordAtOpen()) record = readSlotRecord(*reading.slots->recordAtOpen());
  if (reading.slots->unreadableAtOpen() || (reading.slots->recordAtOpen() && !record)) {
    reading.slots.reset();  // closed before the file moves
    std::string problem;
    const auto aside = moveAside(path, problem);
    if (!aside) {
      report("Settings file " + path.string() + " could not be read nor moved aside (" + problem +
             "); the values it is for are kept in the main settings file");
      return;
    }
    report("Settings file " + path.string() + " could not be read; moved to " + aside->string());
    reading.slots = std::make_unique<SlotFile>(path);
    return;
  }
  if (!record) return;
  for (auto& [key, value] : *record) {
    reading.slotKeys.insert(key);
    const bool inDatabase = reading.values.erase(key) + reading.unreadable.erase(key) > 0 ||
                            reading.appended.erase(key) > 0 || reading.itemRows.count(key) > 0;
    if (inDatabase) reading.slotKeysInDatabase.insert(key);
    if (value) reading.values.insert_or_assign(key, std::move(*value));
  }
}

const std::string& SqliteDefaultsSuite::slotRecordLocked() {
  slotRecord_.assign(1, kSlotRecordVersion);
  appendLittleEndian(slotRecord_, slotKeys_.size(), 4);
  for (const auto& key : slotKeys_) {
    appendBinaryText(key, slotRecord_);
    const auto found = values_.find(key);
    const auto mark = slotRecord_.size();
    slotRecord_.push_back(found != values_.end() ? 1 : 0);
    // A value nested too deeply for the record is left out: it reads back as absent.
    if (found != values_.end() && !appendBinary(found->second, slotRecord_)) {
      slotRecord_[mark] = 0;
    }
  }
  return slotRecord_;
}

bool SqliteDefaultsSuite::writeSlotsLocked() {
  slotsPending_ = !slots_ || !slots_->write(slotRecordLocked());
  if (slotsPending_) flushLaterLocked();
  return !slotsPending_;
}

bool SqliteDefaultsSuite::replaceSlotsLocked() {
  if (!slots_) return false;
  bool anyValue = false;
  for (const auto& key : slotKeys_) anyValue = anyValue || values_.count(key) > 0;
  std::optional<std::string_view> record;
  if (anyValue) record = slotRecordLocked();
  slotsPending_ = !slots_->replace(record);
  if (slotsPending_) flushLaterLocked();
  return !slotsPending_;
}

void SqliteDefaultsSuite::arrangeKeptApart(const std::set<std::string>& keys) {
  std::lock_guard lock(mutex_);
  if (!database_ || !slots_) return;
  std::set<std::string> added;
  for (const auto& key : keys) {
    if (slotKeys_.insert(key).second) added.insert(key);
  }
  std::set<std::string> moving = slotKeysInDatabase_;
  for (const auto& key : added) {
    // A list kept as rows comes into memory, as every key kept apart is.
    if (appended_.count(key) && !values_.count(key)) {
      if (auto list = storedLocked(key)) values_.insert_or_assign(key, std::move(*list));
    }
    if (values_.count(key) || unreadable_.count(key) || itemRows_.count(key) ||
        pending_.count(key) || appended_.count(key)) {
      moving.insert(key);
    }
  }
  if (moving.empty()) return;
  // The values are in the slot file, synced, before the database file lets go of them: a move
  // cut short leaves them in both, and the slot file's copy wins at the next open.
  if ((!added.empty() || slotsPending_) && !replaceSlotsLocked()) {
    for (const auto& key : added) slotKeys_.erase(key);
    return;
  }
  const bool moved = database_->transaction([&] {
    for (const auto& key : moving) {
      if (!database_->removeEntry(key) || !database_->removeItems(key)) return false;
    }
    return true;
  });
  if (!moved) return;
  for (const auto& key : moving) {
    unreadable_.erase(key);
    appended_.erase(key);
    itemRows_.erase(key);
    pending_.erase(key);
    unwrittenItems_.erase(key);
  }
  slotKeysInDatabase_.clear();
}

bool SqliteDefaultsSuite::writeKeyLocked(const std::string& key) {
  if (!database_) return false;
  auto& db = *database_;
  const auto found = values_.find(key);
  const Value::List* list = found != values_.end() ? found->second.list() : nullptr;
  const bool asItems = list && appended_.count(key) > 0;
  const bool hasRows = itemRows_.count(key) > 0;
  if (!asItems && !hasRows) {
    // The common case: one statement, committed on its own.
    return found == values_.end() ? db.removeEntry(key) : db.upsert(key, found->second, false);
  }
  const bool written = db.transaction([&] {
    if (hasRows && !db.removeItems(key)) return false;
    if (found == values_.end()) return db.removeEntry(key);
    if (!db.upsert(key, found->second, asItems)) return false;
    if (!asItems) return true;
    for (const auto& item : *list) {
      if (!db.insertItem(key, item)) return false;
    }
    return true;
  });
  if (written) {
    if (asItems && !list->empty()) {
      itemRows_.insert(key);
    } else {
      itemRows_.erase(key);
    }
    // From now on the list is on disk only.
    if (asItems) values_.erase(found);
  }
  return written;
}

bool SqliteDefaultsSuite::catchUpLocked() {
  // Nothing a call does reaches a file the suite has not read.
  if (!database_) return false;
  return (pending_.empty() && unwrittenItems_.empty()) || writePendingLocked();
}

bool SqliteDefaultsSuite::writePendingLocked() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    it = writeKeyLocked(*it) ? pending_.erase(it) : std::next(it);
  }
  for (auto it = unwrittenItems_.begin(); it != unwrittenItems_.end();) {
    auto& items = it->second;
    std::size_t written = 0;
    while (written < items.size() && database_ &&
           database_->insertItem(it->first, items[written])) {
      ++written;
    }
    if (written > 0) itemRows_.insert(it->first);
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(written));
    it = items.empty() ? unwrittenItems_.erase(it) : std::next(it);
  }
  if (pending_.empty() && unwrittenItems_.empty()) return database_ != nullptr;
  flushLaterLocked();
  return false;
}

std::optional<Value> SqliteDefaultsSuite::storedLocked(const std::string& key) const {
  if (const auto found = values_.find(key); found != values_.end()) return found->second;
  if (!database_ || !appended_.count(key)) return std::nullopt;
  auto items = database_->items(key);
  if (!items) return std::nullopt;
  if (const auto unwritten = unwrittenItems_.find(key); unwritten != unwrittenItems_.end()) {
    items->insert(items->end(), unwritten->second.begin(), unwritten->second.end());
  }
  return Value(std::move(*items));
}

std::optional<Value> SqliteDefaultsSuite::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return storedLocked(key);
}

void SqliteDefaultsSuite::readEach(
    std::span<const std::string> keys,
    const std::function<void(std::size_t, const Value*)>& read) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (const auto found = values_.find(keys[i]); found != values_.end()) {
      read(i, &found->second);
      continue;
    }
    if (!database_ || !appended_.count(keys[i])) {
      read(i, nullptr);
      continue;
    }
    const auto stored = storedLocked(keys[i]);  // a list kept on disk
    read(i, stored ? &*stored : nullptr);
  }
}

bool SqliteDefaultsSuite::writeLocked(const std::string& key) {
  if (pending_.empty() && writeKeyLocked(key)) return true;
  pending_.insert(key);
  return writePendingLocked();
}

bool SqliteDefaultsSuite::removeLocked(const std::string& key, bool& stored) {
  const bool appended = appended_.erase(key) > 0;
  unwrittenItems_.erase(key);
  stored = values_.erase(key) + unreadable_.erase(key) > 0 || itemRows_.count(key) > 0 ||
           pending_.count(key) > 0 || appended;
  if (!stored) return catchUpLocked();
  return writeLocked(key);
}

bool SqliteDefaultsSuite::set(const std::string& key, Value value) {
  std::lock_guard lock(mutex_);
  if (!database_) outrightLocked().changes[key] = {Change::Base::Set, value, {}};
  return setLocked(key, std::move(value));
}

bool SqliteDefaultsSuite::setLocked(const std::string& key, Value value) {
  values_.insert_or_assign(key, std::move(value));
  if (slotKeys_.count(key)) return writeSlotsLocked() && catchUpLocked();
  unreadable_.erase(key);
  appended_.erase(key);
  unwrittenItems_.erase(key);
  return writeLocked(key);
}

bool SqliteDefaultsSuite::setValues(Value::Dictionary values) {
  std::lock_guard lock(mutex_);
  if (!database_) {
    auto& changes = outrightLocked().changes;
    for (const auto& [key, value] : values) changes[key] = {Change::Base::Set, value, {}};
  }
  return setAnyLocked(std::move(values));
}

bool SqliteDefaultsSuite::setWhereAbsent(Value::Dictionary values) {
  std::lock_guard lock(mutex_);
  // Judged again over the file's values once it is read, whatever it decides now.
  if (!database_) log_.emplace_back(WhereAbsent{values});
  return setWhereAbsentLocked(std::move(values));
}

bool SqliteDefaultsSuite::setWhereAbsentLocked(Value::Dictionary values) {
  std::erase_if(values,
                [this](const auto& entry) { return storedLocked(entry.first).has_value(); });
  if (values.empty()) return catchUpLocked();
  return setAnyLocked(std::move(values));
}

bool SqliteDefaultsSuite::setValuesWhere(Value::Dictionary values,
                                         const std::function<bool(const Stored&)>& condition) {
  std::lock_guard lock(mutex_);
  if (!database_) log_.emplace_back(Where{values, condition});
  return setValuesWhereLocked(std::move(values), condition);
}

bool SqliteDefaultsSuite::setValuesWhereLocked(
    Value::Dictionary values, const std::function<bool(const Stored&)>& condition) {
  if (!condition([this](const std::string& key) { return storedLocked(key); })) {
    return catchUpLocked();
  }
  return setAnyLocked(std::move(values));
}

bool SqliteDefaultsSuite::setAnyLocked(Value::Dictionary values) {
  // The keys kept apart are one write of the slot file; the others one transaction.
  bool slotsStored = true;
  if (!slotKeys_.empty()) {
    bool slotsChanged = false;
    for (auto it = values.begin(); it != values.end();) {
      if (!slotKeys_.count(it->first)) {
        ++it;
        continue;
      }
      values_.insert_or_assign(it->first, std::move(it->second));
      it = values.erase(it);
      slotsChanged = true;
    }
    if (slotsChanged) slotsStored = writeSlotsLocked();
    if (values.empty()) return catchUpLocked() && slotsStored;
  }
  return setValuesLocked(std::move(values)) && slotsStored;
}

bool SqliteDefaultsSuite::setValuesLocked(Value::Dictionary values) {
  // Keys whose lists are kept as rows need transactions of their own: those go the long way.
  bool together = database_ && pending_.empty();
  for (auto& [key, value] : values) {
    together = together && !itemRows_.count(key);
    values_.insert_or_assign(key, std::move(value));
    unreadable_.erase(key);
    appended_.erase(key);
    unwrittenItems_.erase(key);
  }
  if (together && database_->transaction([&] {
        for (const auto& entry : values) {
          if (!database_->upsert(entry.first, values_.at(entry.first), false)) return false;
        }
        return true;
      })) {
    return true;
  }
  for (const auto& entry : values) pending_.insert(entry.first);
  return writePendingLocked();
}

bool SqliteDefaultsSuite::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!database_) outrightLocked().changes[key] = {Change::Base::Removed, Value(), {}};
  return removeKeyLocked(key);
}

bool SqliteDefaultsSuite::removeKeyLocked(const std::string& key) {
  if (slotKeys_.count(key)) {
    if (values_.erase(key) == 0 && !slotsPending_) return catchUpLocked();
    return writeSlotsLocked() && catchUpLocked();
  }
  bool stored = false;
  return removeLocked(key, stored);
}

bool SqliteDefaultsSuite::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (!database_) log_.emplace_back(Erased{key});
  return eraseLocked(key);
}

bool SqliteDefaultsSuite::eraseLocked(const std::string& key) {
  if (slotKeys_.count(key)) {
    values_.erase(key);
    return replaceSlotsLocked() && catchUpLocked();
  }
  bool stored = false;
  return removeLocked(key, stored) && (!stored || database_->scrub());
}

bool SqliteDefaultsSuite::append(const std::string& key, Value item) {
  std::lock_guard lock(mutex_);
  if (!database_) outrightLocked().changes[key].appended.push_back(item);
  return appendLocked(key, std::move(item));
}

bool SqliteDefaultsSuite::appendLocked(const std::string& key, Value item) {
  if (slotKeys_.count(key)) {
    auto found = values_.find(key);
    Value::List* list = found != values_.end() ? found->second.list() : nullptr;
    if (list) {
      list->push_back(std::move(item));
    } else {
      values_.insert_or_assign(key, Value(Value::List{std::move(item)}));
    }
    return writeSlotsLocked() && catchUpLocked();
  }
  const auto found = values_.find(key);
  Value::List* list = found != values_.end() ? found->second.list() : nullptr;
  if (!list && database_ && appended_.count(key)) {
    // Kept as rows, on disk only (a list with items this version cannot read too): one row.
    if (!unwrittenItems_.count(key) && database_->insertItem(key, item)) {
      itemRows_.insert(key);
      return catchUpLocked();
    }
    unwrittenItems_[key].push_back(std::move(item));  // after any that wait already
    return writePendingLocked();
  }
  const auto unreadable = unreadable_.find(key);
  if (!list && unreadable != unreadable_.end() &&
      unreadable->second == Value::kindName(Value::Kind::List)) {
    // A list this version cannot read, kept whole: it stays as it is.
    return false;
  }
  if (list) {
    list->push_back(std::move(item));
  } else {
    // Nothing or another kind under the key: a new list holding only the item.
    values_.insert_or_assign(key, Value(Value::List{std::move(item)}));
    unreadable_.erase(key);
  }
  // From now on kept as rows (on disk only once written).
  appended_.insert(key);
  return writeLocked(key);
}

bool SqliteDefaultsSuite::removeAllExcept(const std::set<std::string>& kept) {
  std::lock_guard lock(mutex_);
  if (!database_) log_.emplace_back(Wiped{kept});
  return removeAllExceptLocked(kept);
}

bool SqliteDefaultsSuite::removeAllExceptLocked(const std::set<std::string>& kept) {
  std::vector<std::string> removed;
  std::erase_if(values_, [&](const auto& entry) {
    if (kept.count(entry.first)) return false;
    removed.push_back(entry.first);
    return true;
  });
  std::erase_if(unreadable_, [&](const auto& entry) {
    if (kept.count(entry.first)) return false;
    removed.push_back(entry.first);
    return true;
  });
  std::erase_if(appended_, [&](const std::string& key) {
    if (kept.count(key)) return false;
    removed.push_back(key);
    return true;
  });
  std::erase_if(unwrittenItems_, [&](const auto& entry) { return !kept.count(entry.first); });
  // The slot file's older record goes too; synced like the database file's change.
  const bool slotsWiped = !slots_ || replaceSlotsLocked();
  std::erase_if(removed, [&](const std::string& key) { return slotKeys_.count(key) > 0; });
  if (!database_ || !database_->wipe(kept)) {
    pending_.insert(removed.begin(), removed.end());
    return false;
  }
  std::erase_if(itemRows_, [&](const std::string& key) { return !kept.count(key); });
  std::erase_if(pending_, [&](const std::string& key) { return !kept.count(key); });
  std::erase_if(slotKeysInDatabase_, [&](const std::string& key) { return !kept.count(key); });
  return catchUpLocked() && slotsWiped;
}

bool SqliteDefaultsSuite::flush() {
  std::lock_guard lock(mutex_);
  return flushLocked();
}

bool SqliteDefaultsSuite::flushLocked() {
  const bool slotsStored = !slotsPending_ || writeSlotsLocked();
  return writePendingLocked() && slotsStored;
}

Value::Dictionary SqliteDefaultsSuite::snapshot() const {
  std::lock_guard lock(mutex_);
  Value::Dictionary values(values_.begin(), values_.end());
  for (const auto& key : appended_) {
    if (values.count(key)) continue;
    if (auto list = storedLocked(key)) values.insert_or_assign(key, std::move(*list));
  }
  return values;
}

SqliteDefaultsStore::SqliteDefaultsStore(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

std::shared_ptr<DefaultsSuite> SqliteDefaultsStore::suite(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Every settings read comes this way: a suite made before needs no second check of its name.
  if (const auto found = suites_.find(name); found != suites_.end()) return found->second;
  if (!isSafeFileName(name)) return nullptr;
  auto suite = std::make_shared<SqliteDefaultsSuite>(folder_ / (name + ".sqlite"));
  suites_.emplace(name, suite);
  return suite;
}

}  // namespace tarvolin::platform
