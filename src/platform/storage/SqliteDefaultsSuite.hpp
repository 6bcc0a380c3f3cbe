// The settings suite kept in one SQLite file, "<folder>/<name>.sqlite" (mode 0600, WAL,
// synchronous NORMAL).
//
// Every value is held in memory and every read comes from there, except lists that grow by
// appends (the log history): those keep their items as rows of their own, on disk only, so neither
// memory nor an append's cost grows with their length; a read of one reads its rows. A write is
// one upsert in a transaction of its own (`setValues`: one transaction for all its upserts), a
// removal one delete, an append to a stored list one insert, and the wipe (`removeAllExcept`) one
// transaction that is synced to the disk. A committed change survives the process being killed
// right after the call returned. Removed values are overwritten in the file (secure delete); the
// wipe and `erase` also empty the write-ahead log, so no copy of what they removed is left in
// either file (unless a reader on another connection holds the log past the busy timeout: `erase`
// then answers false, the wipe counts once its change is synced).
//
// Keys kept apart (keepApart: the last position and speed window, written with every position)
// live in a slot file beside it ("<folder>/<name>.slots", SlotFile): their values are held in
// memory and every change of them writes all of them as one checksummed record with one write
// call, no transaction and no sync, which survives a kill just as a commit does. The slot file
// names the keys it holds, so a suite opened without keepApart reads them back too; its record
// wins over what the database file may still hold for them (a move that was cut short). The
// wipe and `erase` overwrite the slot file's older record too and sync it before they return.
//
// A file that is not a SQLite database, is damaged or belongs to something else is moved aside
// beside it ("<file>.unreadable-<UTC time>", with its -wal and -shm, each mode 0600), never
// deleted or overwritten; the suite then starts in a new file with the rows of a damaged suite
// file that still read (none of a file that is not a suite of this version), and a line on the
// console says where the old file went and how many rows were kept. The integrity check of the
// whole file, which a long log history makes take a while, runs once per process on the
// background queue after the values were read: when it finds damage then, the file is moved aside
// the same way and the new file takes every value the suite holds as well. A stored value of a
// kind this version does not know reads as absent and stays in the file as it is until its key is
// written, removed or wiped. When the file cannot be opened at all, the suite keeps its values in
// memory only (a console line says so) and every write answers false. A damaged file is moved
// only while no other connection has it open: until then the suite keeps its values in memory,
// every write answers false, and a write at least kRetryInterval after the last try opens the
// file again (moving it aside once it is let go); then every value the suite holds wins over
// what the file holds, but for those written only where absent (setWhereAbsent) or only where a
// condition held (setValuesWhere) before the suite had read the file at all: each stays only where
// its key is still absent, or its condition still holds, among the file's values, so that a value
// decided on an empty view never replaces one stored before.
//
// A new file is made without waiting for the disk (a kill right after a write still finds the
// write in it); its name is synced in the background, its content by the first checkpoint.
//
// Failure contract: as DefaultsSuite's. A write the file refused stays in memory and is written
// again by the next write or `flush`; a failed wipe leaves the removed keys to the next flush.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/Clock.hpp"
#include "platform/storage/DatabaseFile.hpp"
#include "platform/storage/DefaultsSuite.hpp"
#include "platform/storage/SlotFile.hpp"

namespace tarvolin::platform {

class SqliteDefaultsSuite final : public DefaultsSuite {
 public:
  /// How long, at least, a suite waits before it opens again a damaged file that another
  /// connection kept open.
  static constexpr std::chrono::seconds kRetryInterval{60};

  /// Opens the file, creating it (and its folder) when missing, and reads every value.
  explicit SqliteDefaultsSuite(std::filesystem::path file);
  ~SqliteDefaultsSuite() override;
  SqliteDefaultsSuite(const SqliteDefaultsSuite&) = delete;
  SqliteDefaultsSuite& operator=(const SqliteDefaultsSuite&) = delete;

  std::optional<Value> value(const std::string& key) const override;
  void readEach(std::span<const std::string> keys,
                const std::function<void(std::size_t, const Value*)>& read) const override;
  bool set(const std::string& key, Value value) override;
  bool setValues(Value::Dictionary values) override;
  bool setWhereAbsent(Value::Dictionary values) override;
  bool setValuesWhere(Value::Dictionary values,
                      const std::function<bool(const Stored&)>& condition) override;
  bool remove(const std::string& key) override;
  bool erase(const std::string& key) override;
  bool append(const std::string& key, Value item) override;
  bool removeAllExcept(const std::set<std::string>& kept) override;
  bool flush() override;
  Value::Dictionary snapshot() const override;

  const std::filesystem::path& file() const { return file_; }
  /// The slot file beside the suite's file.
  static std::filesystem::path slotFileOf(const std::filesystem::path& file);

 protected:
  void arrangeKeptApart(const std::set<std::string>& keys) override;

 private:
  class Database;
  /// Lets a check that ends after the suite is gone find it gone.
  struct Watch {
    std::mutex mutex;
    SqliteDefaultsSuite* suite = nullptr;
  };

  void open();
  /// Opens the database file and reads its values; false (with a console line) when the suite
  /// keeps its values in memory only.
  bool openDatabase();
  /// Has the whole file checked in the background (once per process), then `checked` called.
  void checkInBackground();
  /// Lets writes copy the log into the file again, or moves a damaged file aside.
  void checked(const FileCheck& check);
  /// Opens the file afresh (moving a damaged one aside when no other connection has it open),
  /// and then every value the suite holds wins over what the file holds, but for the blind
  /// writes whose conditions fail among the file's values.
  void reopenLocked();
  /// Of the values held in memory when the file was read at last (`held`, and the keys removed
  /// meanwhile), drops those of the blind writes whose conditions do not hold among the file's
  /// values, which the suite holds now: the file's values stay there.
  void dropFailedBlindWritesLocked(std::unordered_map<std::string, Value>& held,
                                   std::set<std::string>& removed);
  /// The keys `decided` names are written without a condition from now on: no blind write
  /// decides them any more.
  template <typename Decided>
  void decidedLocked(const Decided& decided);
  /// Keeps a write of the keys made only where `condition` holds as a blind write, while the
  /// suite has not read its file; it decides those keys from now on.
  void recordBlindLocked(std::set<std::string> keys, std::function<bool(const Stored&)> condition);
  /// Reads the slot file; its keys and values take the place of the database file's.
  void openSlots();
  /// The keys kept apart with their values, as the slot file's record.
  const std::string& slotRecordLocked();
  /// Writes every key kept apart to the slot file (one write); true when it took them.
  bool writeSlotsLocked();
  /// The same, overwriting the older record and synced: no earlier value is left in the file.
  bool replaceSlotsLocked();
  /// Writes the key's state in memory to the file (its value, or its absence).
  bool writeKeyLocked(const std::string& key);
  /// As writeKeyLocked, after what is pending; a key that fails stays pending.
  bool writeLocked(const std::string& key);
  /// `stored`: whether the file held the key.
  bool removeLocked(const std::string& key, bool& stored);
  bool writePendingLocked();
  /// Every write first writes again what earlier ones left (pending keys, list items the file
  /// refused), when anything is left: true once nothing is.
  bool catchUpLocked();
  /// The key's value, from memory or, for a list kept as rows, from the file.
  std::optional<Value> storedLocked(const std::string& key) const;
  /// setValues, with the lock held.
  bool setAnyLocked(Value::Dictionary values);
  /// setValues for keys that are not kept apart.
  bool setValuesLocked(Value::Dictionary values);

  const std::filesystem::path file_;
  const std::shared_ptr<Watch> watch_;
  mutable std::mutex mutex_;
  std::unique_ptr<Database> database_;  // null when the file could not be opened
  /// Hashed, not sorted: every position reads dozens of keys that share long prefixes.
  std::unordered_map<std::string, Value> values_;
  /// Keys the file holds in a form this version cannot read, with their stored kind.
  std::map<std::string, std::string> unreadable_;
  /// Keys whose list is kept as rows of the items table (lists that grew by appends); while
  /// the suite has its file, their items are not in values_.
  std::set<std::string> appended_;
  /// Items appended to such a list that the file has not taken yet, in order.
  std::map<std::string, Value::List> unwrittenItems_;
  /// Keys that have rows in the items table of the file.
  std::set<std::string> itemRows_;
  /// Keys whose value in memory has not reached the file yet.
  std::set<std::string> pending_;

  std::unique_ptr<SlotFile> slots_;  // null when the suite keeps its values in memory only
  /// Keys kept in the slot file.
  std::set<std::string> slotKeys_;
  /// Of those, keys the database file still holds rows of (their move was cut short).
  std::set<std::string> slotKeysInDatabase_;
  /// The slot file lacks the latest change of a key kept apart.
  bool slotsPending_ = false;
  std::string slotRecord_;
  /// When the suite last found its damaged file kept open by another connection.
  std::optional<SteadyTime> heldTriedAt_;
  /// A write made only where absent or where a condition held, while the suite had not read its
  /// file (another process held it): its values hold at the reopen only where its condition
  /// holds among the file's values then.
  struct BlindWrite {
    /// Its keys that no later write decided.
    std::set<std::string> keys;
    std::function<bool(const Stored&)> condition;
  };
  /// The blind writes, oldest first, while the suite has not read its file.
  std::vector<BlindWrite> blindWrites_;
  /// The suite has not read its file: another process held it when the suite opened it.
  bool blind_ = false;
};

/// One SQLite suite per name in the folder.
class SqliteDefaultsStore final : public DefaultsStore {
 public:
  explicit SqliteDefaultsStore(std::filesystem::path folder);
  /// Names are limited to letters, digits, '.', '_' and '-'; another name gives no suite.
  std::shared_ptr<DefaultsSuite> suite(const std::string& name) override;

 private:
  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<DefaultsSuite>> suites_;
};

}  // namespace tarvolin::platform
