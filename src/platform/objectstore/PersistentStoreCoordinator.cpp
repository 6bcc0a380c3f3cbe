#include "platform/objectstore/PersistentStoreCoordinator.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/Environment.hpp"
#include "platform/runtime/Refreshed.hpp"
#include "platform/storage/DatabaseFile.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/RowCarry.hpp"

namespace tarvolin::platform {

namespace {

// How long a writer waits for another connection's write to finish before giving up.
constexpr int kStoreBusyTimeoutMs = 10'000;
// The size the write-ahead log is cut back to: about what it reaches between two automatic
// checkpoints (1,000 pages of 4 KiB).
constexpr char kLogSizeLimit[] = "PRAGMA journal_size_limit = 4194304";

/// False for a file that is missing or empty: one that is still to be made.
bool hasContent(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) != 0 ? errno != ENOENT : status.st_size > 0;
}

// Texts here are appended rather than made with `"..." + std::string(...)`: g++ 12 at -O2 and
// above flags that form as an overlapping copy (-Wrestrict, a false positive).

std::string sqlName(std::string_view name) {
  // Only model names reach SQL text, and the model checks them to be plain identifiers.
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  quoted += name;
  quoted += '"';
  return quoted;
}

StoreError storeError(StoreError::StoreCode code, std::string description) {
  return StoreError::make(StoreError::kStoreDomain, code, std::move(description));
}

StoreError sqliteError(sqlite3* db, int rc, std::string_view doing) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  return StoreError::make(StoreError::kSQLiteDomain, code, std::string(doing) + ": " + message);
}

/// The table's columns after "pk": the attributes, then the to-one relationships.
std::vector<std::string> columnsOf(const EntityDescription& entity) {
  std::vector<std::string> columns;
  for (const auto& attribute : entity.attributes()) columns.push_back(sqlName(attribute.name));
  for (const auto& relationship : entity.relationships()) {
    if (!relationship.toMany) columns.push_back(sqlName(relationship.name));
  }
  return columns;
}

/// "?N", the placeholder of the statement's N-th value.
std::string placeholder(std::size_t index) {
  std::string text(1, '?');
  text += std::to_string(index);
  return text;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

std::string columnDefinition(const AttributeDescription& attribute) {
  const auto name = sqlName(attribute.name);
  switch (attribute.type) {
    case AttributeType::Text:
      return name + " TEXT";
    case AttributeType::Double:
      // NULL stands for NaN: SQLite keeps a bound NaN as NULL.
      return name + " REAL DEFAULT 0";
    case AttributeType::Int16:
      return name + " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN -32768 AND 32767)";
    case AttributeType::Bool:
      break;
  }
  return name + " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " IN (0, 1))";
}

/// One use of a cached prepared statement: values bound by position, reset when done.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
  ~Statement() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, const AttributeValue& value) {
    if (const auto* text = value.text()) {
      if (!*text) return note(sqlite3_bind_null(statement_, index));
      // Not copied: every bound value outlives this use of the statement, whose bindings are
      // cleared when it ends.
      note(sqlite3_bind_text64(statement_, index, (*text)->data(), (*text)->size(), SQLITE_STATIC,
                               SQLITE_UTF8));
    } else if (const double* real = value.real()) {
      note(sqlite3_bind_double(statement_, index, *real));
    } else if (const auto* int16 = value.int16()) {
      note(sqlite3_bind_int(statement_, index, *int16));
    } else {
      note(sqlite3_bind_int(statement_, index, *value.flag() ? 1 : 0));
    }
  }
  void bind(int index, std::int64_t value) { note(sqlite3_bind_int64(statement_, index, value)); }
  void bind(int index, const LinkTarget& target, const std::vector<std::int64_t>& insertedPks) {
    if (const auto* pk = std::get_if<std::int64_t>(&target)) return bind(index, *pk);
    const auto* insert = std::get_if<std::size_t>(&target);
    if (insert && *insert < insertedPks.size()) return bind(index, insertedPks[*insert]);
    note(sqlite3_bind_null(statement_, index));
  }

  /// SQLITE_ROW, SQLITE_DONE or an error (a failed bind counts as the step's error).
  int step() { return bindResult_ != SQLITE_OK ? bindResult_ : sqlite3_step(statement_); }

  AttributeValue column(int index, AttributeType type) const {
    const bool null = sqlite3_column_type(statement_, index) == SQLITE_NULL;
    switch (type) {
      case AttributeType::Text: {
        if (null) return AttributeValue(std::nullopt);
        const auto* bytes = sqlite3_column_text(statement_, index);
        const int size = sqlite3_column_bytes(statement_, index);
        return AttributeValue(std::string(reinterpret_cast<const char*>(bytes), size));
      }
      case AttributeType::Double:
        return AttributeValue(null ? std::numeric_limits<double>::quiet_NaN()
                                   : sqlite3_column_double(statement_, index));
      case AttributeType::Int16: {
        const auto value = sqlite3_column_int64(statement_, index);
        const bool fits = value >= std::numeric_limits<std::int16_t>::min() &&
                          value <= std::numeric_limits<std::int16_t>::max();
        return AttributeValue(static_cast<std::int16_t>(fits ? value : 0));
      }
      case AttributeType::Bool:
        break;
    }
    return AttributeValue(sqlite3_column_int64(statement_, index) != 0);
  }
  std::optional<std::int64_t> columnPk(int index) const {
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement_, index);
  }

 private:
  void note(int rc) {
    if (bindResult_ == SQLITE_OK) bindResult_ = rc;
  }

  sqlite3_stmt* statement_;
  int bindResult_ = SQLITE_OK;
};

// Per entity name, how many committed saves of this process inserted or updated its rows.
struct WriteGenerations {
  std::mutex mutex;
  std::map<std::string, std::uint64_t, std::less<>> byEntity;
};

WriteGenerations& writeGenerations() {
  static auto* generations = new WriteGenerations();  // used until exit
  return *generations;
}

void bumpWriteGenerations(const ChangeSet& changes) {
  std::set<const EntityDescription*> written;
  for (const auto& insert : changes.inserts) written.insert(insert.entity);
  for (const auto& update : changes.updates) written.insert(update.entity);
  if (written.empty()) return;
  auto& generations = writeGenerations();
  std::lock_guard lock(generations.mutex);
  for (const auto* entity : written) ++generations.byEntity[entity->name()];
}

}  // namespace

struct PersistentStoreCoordinator::Store {
  FileInUse inUse;  // let go once the connection is closed
  sqlite3* db = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements;
  std::unordered_map<const EntityDescription*, std::string> inserts;

  ~Store() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    sqlite3_close_v2(db);
  }

  /// The INSERT of a row of the entity, made once per entity.
  const std::string& insertSql(const EntityDescription& entity) {
    auto& sql = inserts[&entity];
    if (!sql.empty()) return sql;
    const auto columns = columnsOf(entity);
    std::vector<std::string> marks;
    for (std::size_t c = 1; c <= columns.size(); ++c) marks.push_back(placeholder(c));
    sql = columns.empty() ? "INSERT INTO " + sqlName(entity.name()) + " DEFAULT VALUES"
                          : "INSERT INTO " + sqlName(entity.name()) + " (" + joined(columns, ", ") +
                                ") VALUES (" + joined(marks, ", ") + ")";
    return sql;
  }

  /// The cached statement of one kind for the entity (its INSERT, its DELETE by row id),
  /// found by the entity rather than by its SQL text, which a save of many rows would otherwise
  /// hash and compare once per row.
  sqlite3_stmt* prepareFor(std::unordered_map<const EntityDescription*, sqlite3_stmt*>& cache,
                           const EntityDescription& entity, const std::function<std::string()>& sql,
                           std::optional<StoreError>& error) {
    if (auto found = cache.find(&entity); found != cache.end()) return found->second;
    auto* statement = prepare(sql(), error);
    if (statement) cache.emplace(&entity, statement);
    return statement;
  }
  std::unordered_map<const EntityDescription*, sqlite3_stmt*> insertStatements;
  std::unordered_map<const EntityDescription*, sqlite3_stmt*> deleteStatements;

  /// The cached statement for the SQL text, prepared on first use; null with an error.
  sqlite3_stmt* prepare(const std::string& sql, std::optional<StoreError>& error) {
    if (auto found = statements.find(sql); found != statements.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK) {
      error = sqliteError(db, rc, "preparing a statement");
      sqlite3_finalize(statement);
      return nullptr;
    }
    statements.emplace(sql, statement);
    return statement;
  }

  /// Runs SQL text that carries no values.
  std::optional<StoreError> exec(const std::string& sql, std::string_view doing) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sqliteError(db, rc, doing);
    return std::nullopt;
  }

  /// Runs SQL text that carries no values through a cached statement, for the statements every
  /// save runs (its transaction's begin and commit): parsed once, not at each save.
  std::optional<StoreError> runCached(const std::string& sql, std::string_view doing) {
    std::optional<StoreError> error;
    auto* prepared = prepare(sql, error);
    if (!prepared) return error;
    Statement statement(prepared);
    return run(statement, doing);
  }

  /// Runs a statement that returns no rows; null when it succeeded.
  std::optional<StoreError> run(Statement& statement, std::string_view doing) {
    return run(statement, doing, {});
  }
  /// The same, the error's text made of two parts (`doing` and `what`) only when it failed.
  std::optional<StoreError> run(Statement& statement, std::string_view doing,
                                std::string_view what) {
    const int rc = statement.step();
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return std::nullopt;
    std::string text(doing);
    text += what;
    return sqliteError(db, rc, text);
  }

  /// Runs a SELECT of "pk" and the columns over the entity's rows matching the condition within
  /// the range, in row-id order, handing each row to `read` (the columns from index 1 on).
  std::optional<StoreError> select(const EntityDescription& entity,
                                   const std::vector<std::string>& columns,
                                   const std::optional<StoreCondition>& condition,
                                   const RowRange& range,
                                   const std::function<void(const Statement&)>& read);

  /// Deletes the entity's rows matching the condition with one statement.
  std::optional<StoreError> deleteMatching(const EntityDescription& entity,
                                           const std::optional<StoreCondition>& condition);

  void rollbackIfOpen() {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  /// Makes the model's tables and indexes where they are missing, and records the schema
  /// version in a new file; an error for a file of another version.
  std::optional<StoreError> makeSchema(const ManagedObjectModel& model);
  /// True when the file records this version and holds every table and index of the model.
  bool holdsSchema(const ManagedObjectModel& model);
};

bool PersistentStoreCoordinator::Store::holdsSchema(const ManagedObjectModel& model) {
  std::set<std::string, std::less<>> names;
  std::optional<StoreError> error;
  auto* query = prepare(
      "SELECT name, (SELECT user_version FROM pragma_user_version) FROM sqlite_schema", error);
  if (!query) return false;
  {
    Statement statement(query);
    for (int rc = statement.step(); rc == SQLITE_ROW; rc = statement.step()) {
      if (sqlite3_column_int64(query, 1) != model.version()) return false;
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
      if (name) names.emplace(name);
    }
  }
  for (const auto& entity : model.entities()) {
    if (!names.count(entity.name())) return false;
    const auto indexed = [&](std::string_view column) {
      std::string index = entity.name();
      index += '_';
      index += column;
      return names.count(index) > 0;
    };
    for (const auto& attribute : entity.attributes()) {
      if (attribute.indexed && !indexed(attribute.name)) return false;
    }
    for (const auto& relationship : entity.relationships()) {
      if (!relationship.toMany && !indexed(relationship.name)) return false;
    }
  }
  return true;
}

std::optional<StoreError> PersistentStoreCoordinator::Store::makeSchema(
    const ManagedObjectModel& model) {
  // A file that holds all of it already is only read: the opening takes no write lock, which
  // would have it wait for the writes of other connections (the replay's, another process's).
  if (holdsSchema(model)) return std::nullopt;
  if (auto error = exec("BEGIN IMMEDIATE", "starting the schema")) return error;
  auto fail = [this](StoreError error) {
    rollbackIfOpen();
    return std::optional<StoreError>(std::move(error));
  };
  std::optional<StoreError> error;
  auto* versionQuery = prepare("PRAGMA user_version", error);
  if (!versionQuery) return fail(*error);
  int version = 0;
  {
    Statement statement(versionQuery);
    const int rc = statement.step();
    if (rc != SQLITE_ROW) return fail(sqliteError(db, rc, "reading the schema version"));
    version = sqlite3_column_int(versionQuery, 0);
  }
  if (version != 0 && version != model.version()) {
    // Another version's file is left exactly as it is.
    return fail(storeError(StoreError::kSchemaVersion,
                           "the store file has schema version " + std::to_string(version) +
                               "; this library keeps version " + std::to_string(model.version())));
  }
  for (const auto& entity : model.entities()) {
    std::vector<std::string> definitions{"\"pk\" INTEGER PRIMARY KEY AUTOINCREMENT"};
    std::vector<std::string> indexed;
    for (const auto& attribute : entity.attributes()) {
      definitions.push_back(columnDefinition(attribute));
      if (attribute.indexed) indexed.push_back(attribute.name);
    }
    for (const auto& relationship : entity.relationships()) {
      if (relationship.toMany) continue;
      definitions.push_back(sqlName(relationship.name) + " INTEGER");
      indexed.push_back(relationship.name);
    }
    std::string sql = "CREATE TABLE IF NOT EXISTS " + sqlName(entity.name()) + " (" +
                      joined(definitions, ", ") + ");";
    for (const auto& column : indexed) {
      sql += " CREATE INDEX IF NOT EXISTS " + sqlName(entity.name() + "_" + column) + " ON " +
             sqlName(entity.name()) + " (" + sqlName(column) + ");";
    }
    if (auto failed = exec(sql, "creating the table of " + entity.name())) return fail(*failed);
  }
  if (version == 0) {
    const auto sql = "PRAGMA user_version = " + std::to_string(model.version());
    if (auto failed = exec(sql, "writing the schema version")) return fail(*failed);
  }
  if (auto failed = exec("COMMIT", "committing the schema")) return fail(*failed);
  return std::nullopt;
}

PersistentStoreCoordinator::PersistentStoreCoordinator(
    std::shared_ptr<const ManagedObjectModel> model)
    : model_(std::move(model)) {}

PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

std::optional<StoreError> PersistentStoreCoordinator::addSQLiteStore(
    const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (store_ || deferredFile_) {
    return storeError(StoreError::kStoreAlreadyAdded, "the store is already added");
  }
  lastTry_ = Environment::current().clock()->now();
  failedFile_.reset();
  if (!model_) return storeError(StoreError::kInvalidModel, "no model");
  if (auto problem = model_->problem()) return storeError(StoreError::kInvalidModel, *problem);
  // No file, no rows: the file is made by the first save that needs it, not here. A carry cut
  // short has rows for it.
  if (!nameTaken(file) && !carryPending(file)) {
    deferredFile_ = file;
    return std::nullopt;
  }
  auto error = openLocked(file);
  if (error) failedFile_ = file;
  return error;
}

void PersistentStoreCoordinator::retryAddingStore(Duration interval,
                                                  std::function<void(const StoreError&)> failed) {
  std::lock_guard lock(mutex_);
  retry_ = Retry{interval, std::move(failed)};
}

std::optional<StoreError> PersistentStoreCoordinator::openIfDue(bool make) {
  std::optional<StoreError> error;
  bool deferred = false;
  std::function<void(const StoreError&)> report;
  {
    std::lock_guard lock(mutex_);
    if (store_ || !(deferredFile_ || (failedFile_ && retry_))) return std::nullopt;
    const auto now = Environment::current().clock()->now();
    std::filesystem::path file;
    if (deferredFile_) {
      // Another coordinator may have made the file meanwhile.
      if (!make && !nameTaken(*deferredFile_) && !carryPending(*deferredFile_)) {
        return std::nullopt;
      }
      file = *std::exchange(deferredFile_, std::nullopt);
      deferred = true;
    } else if (intervalPassed(lastTry_, now, retry_->interval)) {
      file = *failedFile_;
    } else {
      return std::nullopt;
    }
    lastTry_ = now;
    error = openLocked(file);
    if (!error) {
      failedFile_.reset();
      return std::nullopt;
    }
    failedFile_ = file;  // a deferred file that failed is tried again as a failed add is
    if (retry_) report = retry_->failed;
  }
  if (report) report(*error);
  // A failed retry leaves the operation to find no store, as before it.
  return deferred ? error : std::nullopt;
}

std::optional<StoreError> PersistentStoreCoordinator::openLocked(
    const std::filesystem::path& file) {
  std::optional<StoreError> error;
  const auto opening =
      openMovingDamageAside(file, "Store file", "the store starts", [&](OpenAttempt& attempt) {
        error = openStoreLocked(attempt.file, std::move(attempt.inUse));
        if (!error && attempt.carryFrom) {
          std::vector<std::string> tables;
          for (const auto& entity : model_->entities()) tables.push_back(entity.name());
          const auto carried = carryRows(store_->db, *attempt.carryFrom, tables);
          store_.reset();  // the new file is renamed into place once closed
          if (!carried) {
            error = StoreError::make(
                StoreError::kSQLiteDomain, SQLITE_IOERR,
                "carrying rows into " + attempt.file.string() + ": they could not be committed");
          } else {
            attempt.carried = *carried;
          }
        }
        if (!error) return DatabaseVerdict::Usable;
        attempt.problem = error->localizedDescription();
        return error->domain == StoreError::kSQLiteDomain ? verdictOf(error->code)
                                                          : DatabaseVerdict::Unavailable;
      });
  if (opening.heldElsewhere) {
    return storeError(StoreError::kStoreFileInUse, file.string() + " " + opening.problem);
  }
  // A carry that did not come to its end may have failed past the last `open`.
  if (opening.verdict != DatabaseVerdict::Usable &&
      (!error || opening.verdict == DatabaseVerdict::Unreadable)) {
    error = StoreError::make(error ? error->domain : StoreError::kSQLiteDomain,
                             error ? error->code : SQLITE_CANTOPEN,
                             file.string() + " " + opening.problem);
  }
  return error;
}

std::optional<StoreError> PersistentStoreCoordinator::openStoreLocked(
    const std::filesystem::path& file, FileInUse inUse) {
  const bool making = !hasContent(file);
  const std::string doing = "opening " + file.string();
  if (std::string problem; !prepareDatabaseFile(file, &problem)) {
    return StoreError::make(StoreError::kSQLiteDomain, SQLITE_CANTOPEN, doing + ": " + problem);
  }
  auto store = std::make_unique<Store>();
  store->inUse = std::move(inUse);
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (const int rc = sqlite3_open_v2(noFollowName(file).c_str(), &store->db, flags, nullptr);
      rc != SQLITE_OK) {
    return sqliteError(store->db, rc, doing);
  }
  sqlite3_extended_result_codes(store->db, 1);
  sqlite3_busy_timeout(store->db, kStoreBusyTimeoutMs);
  // Closing must not checkpoint into a file that is about to be moved aside.
  sqlite3_db_config(store->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // A new file holds nothing to lose yet: it is made without waiting for the disk (a kill still
  // finds it whole); its name is synced in the background, its content by the first
  // checkpoint, as every later save's.
  if (making) {
    if (auto error = store->exec("PRAGMA synchronous=OFF", doing)) return error;
  }
  // WAL lets readers and one writer work at once; NORMAL syncs at checkpoints, which keeps
  // every commit through a crash of the process.
  if (auto error = store->exec("PRAGMA journal_mode=WAL", doing)) return error;
  // A file cut short or damaged shows here, not only at the first use of the pages it lost. The
  // file is checked once for the whole process, most often by then in the background.
  if (!making) {
    const auto check = checkOnce(file);
    if (check.verdict != DatabaseVerdict::Usable) {
      std::string text = doing;
      text += ": ";
      text += check.problem;
      return StoreError::make(StoreError::kSQLiteDomain, check.code, text);
    }
  }
  if (auto error = store->makeSchema(*model_)) return error;
  if (auto error = store->exec("PRAGMA synchronous=NORMAL", doing)) return error;
  // An outside reader that held the log while rows were written let it grow; once it starts over
  // after a checkpoint, it is cut back to the size it reaches between two checkpoints.
  if (auto error = store->exec(kLogSizeLimit, doing)) return error;
  sqlite3_db_config(store->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  if (making) {
    markWhole(file);
    syncFolderInBackground(file.parent_path());
  }
  store_ = std::move(store);
  return std::nullopt;
}

bool PersistentStoreCoordinator::hasStore() const {
  std::lock_guard lock(mutex_);
  return store_ != nullptr || deferredFile_.has_value();
}

namespace {

/// The condition's column, checked against the entity: "pk", an attribute of the same kind as
/// the value, or a to-one relationship compared with a row id.
std::optional<StoreError> checkCondition(const EntityDescription& entity,
                                         const StoreCondition& condition) {
  const auto* value = std::get_if<AttributeValue>(&condition.value);
  if (condition.column == "pk") {
    if (!value) return std::nullopt;
  } else if (auto index = entity.attributeIndex(condition.column)) {
    if (value && value->type() == entity.attributes()[*index].type) return std::nullopt;
  } else if (auto relation = entity.relationshipIndex(condition.column)) {
    if (!value && !entity.relationships()[*relation].toMany) return std::nullopt;
  } else {
    return storeError(StoreError::kUnknownAttribute,
                      "no attribute '" + condition.column + "' in " + entity.name());
  }
  return storeError(StoreError::kWrongValueType,
                    "a value of another kind for " + entity.name() + "." + condition.column);
}

/// The entity must be the model's own description of it (its rows are laid out by it).
std::optional<StoreError> checkEntity(const ManagedObjectModel& model,
                                      const EntityDescription& entity) {
  if (model.entity(entity.name()) == &entity) return std::nullopt;
  return storeError(StoreError::kUnknownEntity,
                    "no entity " + entity.name() + " in the model " + model.name());
}

std::optional<StoreError> noStore() {
  return storeError(StoreError::kNoStore, "the coordinator has no store");
}

/// What every read and delete checks first: a store there or due, the model's own entity, and a
/// condition that fits it.
std::optional<StoreError> checkRequest(bool storeThereOrDue, const ManagedObjectModel& model,
                                       const EntityDescription& entity,
                                       const std::optional<StoreCondition>& condition) {
  if (!storeThereOrDue) return noStore();
  if (auto error = checkEntity(model, entity)) return error;
  return condition ? checkCondition(entity, *condition) : std::nullopt;
}

std::string whereClause(const std::optional<StoreCondition>& condition) {
  // IS rather than =, so that an absent text matches absent text.
  return condition ? " WHERE " + sqlName(condition->column) + " IS ?1" : std::string();
}

void bindCondition(Statement& statement, const std::optional<StoreCondition>& condition) {
  if (!condition) return;
  std::visit([&](const auto& value) { statement.bind(1, value); }, condition->value);
}

}  // namespace

std::optional<StoreError> PersistentStoreCoordinator::Store::deleteMatching(
    const EntityDescription& entity, const std::optional<StoreCondition>& condition) {
  std::optional<StoreError> error;
  auto* prepared = prepare("DELETE FROM " + sqlName(entity.name()) + whereClause(condition), error);
  if (!prepared) return error;
  Statement statement(prepared);
  bindCondition(statement, condition);
  return run(statement, "deleting the rows of " + entity.name());
}

std::optional<StoreError> PersistentStoreCoordinator::Store::select(
    const EntityDescription& entity, const std::vector<std::string>& columns,
    const std::optional<StoreCondition>& condition, const RowRange& range,
    const std::function<void(const Statement&)>& read) {
  std::string sql = "SELECT \"pk\"";
  for (const auto& column : columns) {
    sql += ", ";
    sql += column;
  }
  sql += " FROM ";
  sql += sqlName(entity.name());
  sql += whereClause(condition);
  // The range's bounds are bound as ?2 and ?3 after the condition's ?1; the primary key makes
  // a page one index seek, however far into the table it lies.
  if (range.afterPk) sql += std::string(condition ? " AND" : " WHERE") + " \"pk\" > ?2";
  sql += " ORDER BY \"pk\"";
  if (range.limit > 0) sql += " LIMIT ?3";
  std::optional<StoreError> error;
  auto* prepared = prepare(sql, error);
  if (!prepared) return error;
  Statement statement(prepared);
  bindCondition(statement, condition);
  if (range.afterPk) statement.bind(2, *range.afterPk);
  if (range.limit > 0) {
    const auto limit = std::min<std::size_t>(range.limit, std::numeric_limits<std::int64_t>::max());
    statement.bind(3, static_cast<std::int64_t>(limit));
  }
  for (;;) {
    const int rc = statement.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return sqliteError(db, rc, "fetching " + entity.name());
    read(statement);
  }
}

std::optional<StoreError> PersistentStoreCoordinator::fetchRows(
    const EntityDescription& entity, const std::optional<StoreCondition>& condition,
    std::vector<StoredRow>& rows, const RowRange& range) {
  if (auto error = openIfDue(false)) return error;
  std::lock_guard lock(mutex_);
  if (auto error = checkRequest(store_ || deferredFile_, *model_, entity, condition)) return error;
  rows.clear();
  if (!store_) return std::nullopt;  // the file is not made yet: no rows
  auto error =
      store_->select(entity, columnsOf(entity), condition, range, [&](const Statement& statement) {
        StoredRow row;
        row.pk = *statement.columnPk(0);
        int column = 1;
        for (const auto& attribute : entity.attributes()) {
          row.values.push_back(statement.column(column++, attribute.type));
        }
        for (const auto& relationship : entity.relationships()) {
          row.links.push_back(relationship.toMany ? std::nullopt : statement.columnPk(column++));
        }
        rows.push_back(std::move(row));
      });
  if (error) rows.clear();
  return error;
}

std::optional<StoreError> PersistentStoreCoordinator::readAttribute(
    const EntityDescription& entity, std::size_t attribute,
    const std::function<void(const AttributeValue&)>& read) {
  if (auto error = openIfDue(false)) return error;
  std::lock_guard lock(mutex_);
  if (auto error = checkRequest(store_ || deferredFile_, *model_, entity, std::nullopt)) {
    return error;
  }
  if (attribute >= entity.attributes().size()) {
    return storeError(StoreError::kUnknownAttribute,
                      "no attribute " + std::to_string(attribute) + " in " + entity.name());
  }
  if (!store_) return std::nullopt;  // the file is not made yet: no rows
  const auto& description = entity.attributes()[attribute];
  return store_->select(
      entity, {sqlName(description.name)}, std::nullopt, {},
      [&](const Statement& statement) { read(statement.column(1, description.type)); });
}

std::optional<StoreError> PersistentStoreCoordinator::save(const ChangeSet& changes,
                                                           SaveOutcome& outcome) {
  // Deleting the rows that match a condition needs no file where there is none.
  const bool writes =
      !changes.inserts.empty() || !changes.updates.empty() || !changes.deletes.empty();
  if (auto error = openIfDue(writes)) return error;
  std::lock_guard lock(mutex_);
  if (!store_ && !deferredFile_) return noStore();
  std::vector<const EntityDescription*> entities;
  for (const auto& remove : changes.deletesMatching) {
    if (auto error = checkEntity(*model_, *remove.entity)) return error;
    if (remove.condition) {
      if (auto error = checkCondition(*remove.entity, *remove.condition)) return error;
    }
  }
  for (const auto& insert : changes.inserts) entities.push_back(insert.entity);
  for (const auto& update : changes.updates) entities.push_back(update.entity);
  for (const auto& remove : changes.deletes) entities.push_back(remove.entity);
  for (const auto* entity : entities) {
    if (auto error = checkEntity(*model_, *entity)) return error;
  }
  if (!store_) {
    outcome = SaveOutcome{};  // no file yet, and nothing that needs one: no rows to delete
    return std::nullopt;
  }

  // BEGIN IMMEDIATE takes the write lock at once (waiting through the busy timeout), so the
  // transaction never has to turn from reader into writer halfway.
  if (auto error = store_->runCached("BEGIN IMMEDIATE", "starting a save")) return error;
  auto fail = [this](StoreError error) {
    store_->rollbackIfOpen();
    return std::optional<StoreError>(std::move(error));
  };
  std::optional<StoreError> error;
  SaveOutcome result;

  for (const auto& remove : changes.deletesMatching) {
    if (auto failed = store_->deleteMatching(*remove.entity, remove.condition)) {
      return fail(*failed);
    }
  }

  struct LaterLink {
    std::size_t insert;
    std::size_t relationship;
  };
  std::vector<LaterLink> laterLinks;  // to rows inserted after the row that points to them
  for (std::size_t i = 0; i < changes.inserts.size(); ++i) {
    const auto& insert = changes.inserts[i];
    const auto& entity = *insert.entity;
    auto* prepared = store_->prepareFor(
        store_->insertStatements, entity, [&] { return store_->insertSql(entity); }, error);
    if (!prepared) return fail(*error);
    Statement statement(prepared);
    int column = 1;
    for (const auto& value : insert.values) statement.bind(column++, value);
    for (std::size_t r = 0; r < entity.relationships().size(); ++r) {
      if (entity.relationships()[r].toMany) continue;
      const auto& target = insert.links[r];
      const auto* later = std::get_if<std::size_t>(&target);
      if (later && *later >= i) laterLinks.push_back({i, r});
      statement.bind(column++, target, result.insertedPks);
    }
    if (auto failed = store_->run(statement, "inserting into ", entity.name())) {
      return fail(*failed);
    }
    result.insertedPks.push_back(sqlite3_last_insert_rowid(store_->db));
  }
  for (const auto& link : laterLinks) {
    const auto& insert = changes.inserts[link.insert];
    const auto sql = "UPDATE " + sqlName(insert.entity->name()) + " SET " +
                     sqlName(insert.entity->relationships()[link.relationship].name) +
                     " = ?1 WHERE \"pk\" = ?2";
    auto* prepared = store_->prepare(sql, error);
    if (!prepared) return fail(*error);
    Statement statement(prepared);
    statement.bind(1, insert.links[link.relationship], result.insertedPks);
    statement.bind(2, result.insertedPks[link.insert]);
    if (auto failed = store_->run(statement, "linking " + insert.entity->name())) {
      return fail(*failed);
    }
  }
  for (const auto& update : changes.updates) {
    const auto& entity = *update.entity;
    std::vector<std::string> sets;
    for (std::size_t a = 0; a < entity.attributes().size(); ++a) {
      if (update.changedValues[a]) {
        sets.push_back(sqlName(entity.attributes()[a].name) + " = " + placeholder(sets.size() + 2));
      }
    }
    for (std::size_t r = 0; r < entity.relationships().size(); ++r) {
      if (update.changedLinks[r] && !entity.relationships()[r].toMany) {
        sets.push_back(sqlName(entity.relationships()[r].name) + " = " +
                       placeholder(sets.size() + 2));
      }
    }
    if (sets.empty()) {
      result.updatedRowFound.push_back(true);
      continue;
    }
    const auto sql =
        "UPDATE " + sqlName(entity.name()) + " SET " + joined(sets, ", ") + " WHERE \"pk\" = ?1";
    auto* prepared = store_->prepare(sql, error);
    if (!prepared) return fail(*error);
    Statement statement(prepared);
    statement.bind(1, update.pk);
    int column = 2;
    for (std::size_t a = 0; a < entity.attributes().size(); ++a) {
      if (update.changedValues[a]) statement.bind(column++, update.values[a]);
    }
    for (std::size_t r = 0; r < entity.relationships().size(); ++r) {
      if (update.changedLinks[r] && !entity.relationships()[r].toMany) {
        statement.bind(column++, update.links[r], result.insertedPks);
      }
    }
    if (auto failed = store_->run(statement, "updating " + entity.name())) return fail(*failed);
    result.updatedRowFound.push_back(sqlite3_changes(store_->db) > 0);
  }
  for (const auto& remove : changes.deletes) {
    auto* prepared = store_->prepareFor(
        store_->deleteStatements, *remove.entity,
        [&] { return "DELETE FROM " + sqlName(remove.entity->name()) + " WHERE \"pk\" = ?1"; },
        error);
    if (!prepared) return fail(*error);
    Statement statement(prepared);
    statement.bind(1, remove.pk);
    if (auto failed = store_->run(statement, "deleting from ", remove.entity->name())) {
      return fail(*failed);
    }
  }
  if (auto failed = store_->runCached("COMMIT", "committing a save")) return fail(*failed);
  // After the commit: a reader that took the number before sees the rows or a new number.
  bumpWriteGenerations(changes);
  outcome = std::move(result);
  return std::nullopt;
}

std::optional<StoreError> PersistentStoreCoordinator::setPageLimitForTesting(std::uint32_t pages) {
  std::lock_guard lock(mutex_);
  if (!store_) return noStore();
  // SQLite's own largest page count stands for no limit.
  const std::string count = pages == 0 ? "4294967294" : std::to_string(pages);
  return store_->exec("PRAGMA max_page_count = " + count, "limiting the store's size");
}

std::uint32_t PersistentStoreCoordinator::pageCountForTesting() {
  std::lock_guard lock(mutex_);
  if (!store_) return 0;
  sqlite3_stmt* statement = nullptr;
  std::uint32_t pages = 0;
  if (sqlite3_prepare_v2(store_->db, "PRAGMA page_count", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    pages = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0));
  }
  sqlite3_finalize(statement);
  return pages;
}

std::uint64_t PersistentStoreCoordinator::writeGeneration(std::string_view entityName) {
  auto& generations = writeGenerations();
  std::lock_guard lock(generations.mutex);
  const auto found = generations.byEntity.find(entityName);
  return found == generations.byEntity.end() ? 0 : found->second;
}

std::optional<StoreError> PersistentStoreCoordinator::batchDelete(
    const EntityDescription& entity, const std::optional<StoreCondition>& condition) {
  if (auto error = openIfDue(false)) return error;
  std::lock_guard lock(mutex_);
  if (auto error = checkRequest(store_ || deferredFile_, *model_, entity, condition)) return error;
  if (!store_) return std::nullopt;  // the file is not made yet: nothing to delete
  return store_->deleteMatching(entity, condition);
}

}  // namespace tarvolin::platform
