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
// written, removed or wiped. A damaged file is moved only while no other connection has it open.
//
// While the suite has not read its file (the opening read nothing of it: the file or the lock
// beside it held elsewhere, busy, an I/O error, no folder; a console line says why, once for each
// cause), every write answers false, reads answer from the writes made since over an empty view,
// and every write is kept in a log, in order: outright writes merge per key (a later set or
// removal of a key replaces an earlier one, appends collect after it), while each conditional
// write (setWhereAbsent, setValuesWhere), `erase` and the wipe start an entry of their own, so
// the log grows with the keys written and the conditional writes, not with the positions. The
// file is tried again on the background queue kRetryInterval after each failed try (a main-queue
// timer hands it there), so no caller waits for an opening, and what was written meanwhile
// reaches the file without any later write; such a try waits for no other process's lock beside
// the file (LockWait::TryOnce), nor for another connection that keeps the file busy, so an exit of
// the process meanwhile does not wait for it either;
// the suite's lock is taken only once the file was read, to take its values and replay the log over
// them through the suite's own write operations, each conditional write judged at its place among
// them. When damage is found after the values were read, every value the suite holds goes into the
// log first: it wins over what the new file takes.
//
// A write that waited the whole busy timeout for another connection's write transaction makes
// the ones after it try once without waiting (they stay pending and answer false) until one goes
// through; no write of the replay of the log waits, even where another process takes a write
// transaction after one of them went through, and one that found the file busy counts as one
// that waited. What a write leaves pending is written by the next write, or else by a flush on
// the background queue kRetryInterval later.
//
// A new file is made without waiting for the disk (a kill right after a write still finds the
// write in it); its name is synced in the background, its content by the first checkpoint.
//
// Failure contract: as DefaultsSuite's. A write the file refused stays in memory and is written
// again by the next write or `flush` (or the flush kRetryInterval later); a failed wipe leaves the
// removed keys to the next flush; a write made while the file is unread is made again once it is
// read.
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
#include <variant>
#include <vector>

#include "platform/runtime/Process.hpp"
#include "platform/storage/DatabaseFile.hpp"
#include "platform/storage/DefaultsSuite.hpp"
#include "platform/storage/SlotFile.hpp"

namespace tarvolin::platform {

class SqliteDefaultsSuite final : public DefaultsSuite {
 public:
  /// How long a suite that could not read its file waits before it tries again.
  static constexpr std::chrono::seconds kRetryInterval{60};

  /// Opens the file, creating it (and its folder) when missing, and reads every value; where it
  /// reads nothing, the suite starts unread (above).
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
  /// The entries, keys and items the log of writes made while the file is unread holds: what it
  /// keeps in memory grows with this.
  std::size_t loggedForTesting() const;

 protected:
  void arrangeKeptApart(const std::set<std::string>& keys) override;

 private:
  class Database;
  /// What one opening of the file read: the connection and the values, or why not.
  struct Reading;
  /// Lets a check or a retry that ends after the suite is gone find it gone, and a child forked
  /// since the suite was made tell itself apart.
  struct Watch {
    std::mutex mutex;
    SqliteDefaultsSuite* suite = nullptr;
    const unsigned generation = forkGeneration();  // of the process that made the suite
  };
  /// What a write made while the suite has not read its file does to one key, outright.
  struct Change {
    enum class Base { Kept, Set, Removed };
    Base base = Base::Kept;
    Value value;  // what it was set to
    /// Items appended after the base, in order.
    Value::List appended;
  };
  /// Outright writes, merged per key: they commute across keys.
  struct Outright {
    std::map<std::string, Change> changes;
  };
  struct WhereAbsent {
    Value::Dictionary values;
  };
  struct Where {
    Value::Dictionary values;
    std::function<bool(const Stored&)> condition;
  };
  struct Erased {
    std::string key;
  };
  struct Wiped {
    std::set<std::string> kept;
  };
  using Logged = std::variant<Outright, WhereAbsent, Where, Erased, Wiped>;

  /// Opens the file (moving a damaged one aside when no other connection has it open) and reads
  /// its values and its slot file's, without the suite's lock: it may wait for other processes,
  /// as `wait` says for the lock beside the file.
  static Reading openAndRead(const std::filesystem::path& file, LockWait wait);
  /// Reads the slot file beside it; its keys and values take the place of the database file's.
  static void readSlots(const std::filesystem::path& file, Reading& reading);
  /// Takes what was read, under the lock, and replays the log over it; or, when nothing was
  /// read, keeps the suite on its log and says why (once for each cause) into `lines`. True
  /// when the suite has its file now.
  bool take(Reading reading, std::vector<std::string>& lines);
  /// After a try: has a file just read checked in the background, or tries again later.
  static void afterTry(const std::shared_ptr<Watch>& watch, const std::filesystem::path& file,
                       bool read);
  /// Reads the file again and hands it to the suite, if it is still there; on the calling
  /// thread, without waiting for another process's lock beside the file.
  static void retry(const std::shared_ptr<Watch>& watch, const std::filesystem::path& file);
  /// Runs the task on the background queue kRetryInterval from now; nothing in a child forked
  /// since the suite was made.
  static void later(const Watch& watch, std::function<void()> task);
  /// What a write left for the file (pending keys, unwritten items, the slot file's record) is
  /// written again kRetryInterval from now, by one flush until that ran, even with no later write.
  void flushLaterLocked();
  bool flushLocked();
  /// Lets writes copy the log into the file again, or, when the check found the file damaged,
  /// closes it with every value held going into the log: true when the file is to be read again.
  bool checked(const FileCheck& check);
  void replayLocked(std::vector<Logged> log);
  /// The entry of the log that the next outright write joins.
  Outright& outrightLocked();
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
  // The write operations, with the lock held: what a call does, and what a replay does again.
  bool setLocked(const std::string& key, Value value);
  /// setValues, with keys kept apart or not.
  bool setAnyLocked(Value::Dictionary values);
  /// setValues for keys that are not kept apart.
  bool setValuesLocked(Value::Dictionary values);
  bool setWhereAbsentLocked(Value::Dictionary values);
  bool setValuesWhereLocked(Value::Dictionary values,
                            const std::function<bool(const Stored&)>& condition);
  bool removeKeyLocked(const std::string& key);
  bool eraseLocked(const std::string& key);
  bool appendLocked(const std::string& key, Value item);
  bool removeAllExceptLocked(const std::set<std::string>& kept);

  const std::filesystem::path file_;
  const std::shared_ptr<Watch> watch_;
  mutable std::mutex mutex_;
  std::unique_ptr<Database> database_;  // null while the suite has not read its file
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

  std::unique_ptr<SlotFile> slots_;  // null when the suite keeps those values with the others
  /// Keys kept in the slot file.
  std::set<std::string> slotKeys_;
  /// Of those, keys the database file still holds rows of (their move was cut short).
  std::set<std::string> slotKeysInDatabase_;
  /// The slot file lacks the latest change of a key kept apart.
  bool slotsPending_ = false;
  std::string slotRecord_;
  /// The writes made while the suite has not read its file, oldest first.
  std::vector<Logged> log_;
  /// Why the file could not be read, as last said on the console.
  std::string said_;
  /// A flush is due by flushLaterLocked.
  bool flushDue_ = false;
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
