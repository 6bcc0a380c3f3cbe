// The store coordinator: one SQLite store file for one model.
//
// The file keeps one table per entity, named after it, with a "pk" row id and one column per
// attribute and per to-one relationship (the destination's pk). Row ids are never reused, so a
// stale handle can never reach a newer row. Every value is bound to a prepared statement; only
// the model's own names (checked identifiers) are written into SQL text.
//
// Several coordinators, in this process or others, may have one file open at once: the file
// runs in WAL mode with a busy timeout, so a writer waits for another instead of failing with
// "database is locked", and each sees what the others have saved. The file records its schema
// version in `user_version`. The database and its -wal and -shm files are created mode 0600,
// without ever opening the file outside SQLite (that would drop the locks of the process's
// connections to it). A file that is damaged or cut short (SQLite cannot read it, or the quick
// check of the whole file fails, which runs once per process: DatabaseFile) is moved aside, mode
// 0600, and a new file takes its place with the rows of the old one that still read, each table
// scanned in row order (their row ids kept); one console line says how many. A damaged file is
// moved only while no other connection, of this process or another, has it open: until then the
// store is not added (kStoreFileInUse, said on the console once). A file of another schema
// version is left as it is. The write-ahead log is cut back to 4 MiB when it starts over
// after a checkpoint, however far a reader of another connection let it grow.
//
// Thread safety: every operation may be called from any thread; they run one at a time.
// Contexts are its callers; the row-level operations below are theirs, not the host's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/objectstore/ManagedObjectModel.hpp"
#include "platform/objectstore/StoreError.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/storage/DatabaseFile.hpp"

namespace tarvolin::platform {

/// A condition "column IS value": an attribute, a to-one relationship or "pk" (by row id).
struct StoreCondition {
  std::string column;
  std::variant<AttributeValue, std::int64_t> value;
};

/// A stretch of rows in row-id order: those after a row id (none: from the first), at most
/// `limit` of them (0: all). A caller pages through an entity by passing the last row id it saw.
struct RowRange {
  std::optional<std::int64_t> afterPk;
  std::size_t limit = 0;

  bool paged() const { return afterPk.has_value() || limit > 0; }
};

/// One stored row: values by attribute index, relationship targets by relationship index (a
/// to-many relationship, or a to-one without a target, holds none).
struct StoredRow {
  std::int64_t pk = 0;
  std::vector<AttributeValue> values;
  std::vector<std::optional<std::int64_t>> links;
};

/// The target of a to-one relationship in a change: none, a stored row, or a row inserted
/// earlier in the same change set (by its index among the inserts).
using LinkTarget = std::variant<std::monostate, std::int64_t, std::size_t>;

struct ChangeSet {
  struct Insert {
    const EntityDescription* entity;
    std::vector<AttributeValue> values;
    std::vector<LinkTarget> links;
  };
  /// Writes only the columns marked changed.
  struct Update {
    const EntityDescription* entity;
    std::int64_t pk;
    std::vector<AttributeValue> values;
    std::vector<bool> changedValues;
    std::vector<LinkTarget> links;
    std::vector<bool> changedLinks;
  };
  struct Delete {
    const EntityDescription* entity;
    std::int64_t pk;
  };
  /// Every row of the entity matching the condition (all rows without one), by one statement,
  /// without reading them.
  struct DeleteMatching {
    const EntityDescription* entity;
    std::optional<StoreCondition> condition;
  };
  /// Run first, before the inserts, updates and deletes.
  std::vector<DeleteMatching> deletesMatching;
  std::vector<Insert> inserts;
  std::vector<Update> updates;
  std::vector<Delete> deletes;
};

struct SaveOutcome {
  std::vector<std::int64_t> insertedPks;  // by insert index
  std::vector<bool> updatedRowFound;      // by update index; false when the row was gone
};

class PersistentStoreCoordinator {
 public:
  explicit PersistentStoreCoordinator(std::shared_ptr<const ManagedObjectModel> model);
  ~PersistentStoreCoordinator();
  PersistentStoreCoordinator(const PersistentStoreCoordinator&) = delete;
  PersistentStoreCoordinator& operator=(const PersistentStoreCoordinator&) = delete;

  const std::shared_ptr<const ManagedObjectModel>& model() const { return model_; }

  /// Opens the SQLite store at the file and makes the model's tables. A missing file is not
  /// made here: until a save needs it (or another coordinator made it) fetches find no rows and
  /// deletes find nothing to delete. A damaged file is moved aside and the store made afresh.
  /// A coordinator has at most one store; on an error it has none and may try again.
  std::optional<StoreError> addSQLiteStore(const std::filesystem::path& file);
  /// True once a store was added, also while its file is still to be made.
  bool hasStore() const;

  /// While the last addSQLiteStore failed, each row-level operation first tries that file again
  /// once the last try is at least `interval` old by the environment's clock; until a try
  /// succeeds the operations fail with kNoStore. Each failed try is handed to `failed`, on the
  /// thread of the operation and outside the coordinator's lock.
  void retryAddingStore(Duration interval, std::function<void(const StoreError&)> failed);

  // Row-level operations for contexts. Each fails with kNoStore when there is no store.

  /// The entity's rows matching the condition within the range, in row-id order.
  std::optional<StoreError> fetchRows(const EntityDescription& entity,
                                      const std::optional<StoreCondition>& condition,
                                      std::vector<StoredRow>& rows, const RowRange& range = {});
  /// One attribute (by index) of each of the entity's rows, in row-id order, handed to `read`
  /// as it is read: the other columns are not read and no row is kept, so a look over many rows
  /// costs the memory of what the caller keeps. `read` runs under the coordinator's lock and
  /// must not call it. After an error, values read before it may have been handed over.
  std::optional<StoreError> readAttribute(const EntityDescription& entity, std::size_t attribute,
                                          const std::function<void(const AttributeValue&)>& read);
  /// Writes the whole change set in one transaction: all of it or, on an error, nothing. An
  /// update or delete of a row that is gone (deleted by another writer) is not an error.
  std::optional<StoreError> save(const ChangeSet& changes, SaveOutcome& outcome);
  /// Deletes the matching rows from the file at once (no context involved).
  std::optional<StoreError> batchDelete(const EntityDescription& entity,
                                        const std::optional<StoreCondition>& condition);

  /// Lets the store file grow to at most `pages` database pages from now on (0: no limit of its
  /// own), as a full disk would stop it: a write that needs more fails with SQLite's "database
  /// or disk is full". For tests of a full store; fails with kNoStore when there is no store.
  std::optional<StoreError> setPageLimitForTesting(std::uint32_t pages);
  /// The pages the store file holds now (0 without a store).
  std::uint32_t pageCountForTesting();

  /// Grows after every committed save that inserted or updated rows of the entity (by name),
  /// through any coordinator of this process. An answer about the entity's rows read after
  /// taking the number holds for as long as it stays the same, unless a process of its own
  /// writes the file.
  static std::uint64_t writeGeneration(std::string_view entityName);

 private:
  struct Store;
  struct Retry {
    Duration interval;
    std::function<void(const StoreError&)> failed;
  };

  /// Opens the file as the store, moving a damaged one aside for a new one (DatabaseFile).
  std::optional<StoreError> openLocked(const std::filesystem::path& file);
  /// One attempt at that; the store keeps the file in use for as long as it is open.
  std::optional<StoreError> openStoreLocked(const std::filesystem::path& file, FileInUse inUse);
  /// Opens the added store whose file was missing once the file exists (or makes it when `make`
  /// is true), or tries a store that failed to open again once the retry's interval passed.
  /// A failure goes to the retry's `failed`; only the deferred store's is returned.
  std::optional<StoreError> openIfDue(bool make);

  const std::shared_ptr<const ManagedObjectModel> model_;
  mutable std::mutex mutex_;
  std::unique_ptr<Store> store_;
  std::optional<std::filesystem::path> failedFile_;    // the file of the last failed add
  std::optional<std::filesystem::path> deferredFile_;  // added, not made yet
  Date lastTry_{};
  std::optional<Retry> retry_;
};

}  // namespace tarvolin::platform
