// The named defaults suite stand-in: typed values under text keys, persisted per suite.
//
// Failure contract: every write, append and removal is persisted before it returns; when the
// file cannot be written the change stays in memory, the call answers false and the next write
// or `flush` tries again. Reads never fail. Every operation is safe from any thread; sequences
// of operations are not atomic (last write wins).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/storage/Value.hpp"

namespace tarvolin::platform {

class DefaultsSuite {
 public:
  virtual ~DefaultsSuite() = default;

  virtual std::optional<Value> value(const std::string& key) const = 0;
  /// Hands each key's value (null when nothing is stored) to `read` with the key's place in the
  /// list, in that order, all from one consistent view and without copies: for a caller that
  /// reads many keys at once, as every position does. `read` must not call the suite.
  virtual void readEach(std::span<const std::string> keys,
                        const std::function<void(std::size_t, const Value*)>& read) const;
  virtual bool set(const std::string& key, Value value) = 0;
  virtual bool remove(const std::string& key) = 0;
  /// Removes the key and leaves no copy of its value in the suite's files, for a value that
  /// must not linger there (a secret an older version kept in the suite). Costs a sync.
  virtual bool erase(const std::string& key);
  /// Sets every key to its value as one change; true when all of them are persisted. A suite on
  /// disk writes them in one transaction, so they cost about one write and reach the file
  /// together or not at all.
  virtual bool setValues(Value::Dictionary values);
  /// As setValues, for the keys that hold nothing; a key that holds a value keeps it. Each key's
  /// check and write are one step: a value another thread writes meanwhile lands before it (and
  /// is kept) or after it (and replaces it), never between. True when the file holds what it
  /// set. The default checks and then writes, one step only in a suite no other thread writes.
  virtual bool setWhereAbsent(Value::Dictionary values);
  /// What a condition of setValuesWhere reads: the value stored under a key, if any.
  using Stored = std::function<std::optional<Value>(const std::string&)>;
  /// As setValues, only where `condition` holds of the values stored; the check and the write
  /// are one step, as setWhereAbsent's. True when the file holds what it set, or there was
  /// nothing to set. The default checks and then writes.
  virtual bool setValuesWhere(Value::Dictionary values,
                              const std::function<bool(const Stored&)>& condition);
  /// Adds the item at the end of the list stored under the key; a key holding nothing or a
  /// value that is not a list gets a new list holding only the item. A suite on disk writes
  /// only the item, so the cost does not grow with the list.
  virtual bool append(const std::string& key, Value item);
  /// Removes every key except the kept ones (compared exactly) and writes the result to disk
  /// before it returns; true when the suite's file holds it. A suite on disk does it as one
  /// change and leaves no copy of the removed values in its files where it can.
  virtual bool removeAllExcept(const std::set<std::string>& kept);
  /// Writes what is not on disk yet; true when the suite's file holds every value.
  virtual bool flush() = 0;
  /// Every key with its value, as one consistent copy.
  virtual Value::Dictionary snapshot() const = 0;

  /// Names keys written so often (with every position) that the suite may keep them apart from
  /// the others, where a change costs one small write instead of a transaction. Reads, the
  /// snapshot, removals and the wipe treat them as any other key; `setValues` writes those keys
  /// as one change and the others as another. Only the first call for a suite counts; a suite
  /// that keeps its values in memory keeps these there too.
  void keepApart(const std::set<std::string>& keys) {
    if (keptApart_.load(std::memory_order_acquire)) return;
    if (keptApart_.exchange(true)) return;
    arrangeKeptApart(keys);
  }

  // Typed reads: absent when nothing is stored or the value is of another kind.
  std::optional<std::string> text(const std::string& key) const;
  /// Any number, read as the settings store's integer reader does (Value::asInteger).
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<double> real(const std::string& key) const;
  std::optional<bool> flag(const std::string& key) const;
  std::optional<Date> date(const std::string& key) const;
  std::optional<Bytes> bytes(const std::string& key) const;
  std::optional<Value::List> list(const std::string& key) const;
  std::optional<Value::Dictionary> dictionary(const std::string& key) const;

 protected:
  /// What keepApart does for a suite that stores its values; the default keeps them as they are.
  virtual void arrangeKeptApart(const std::set<std::string>& keys);

 private:
  std::atomic<bool> keptApart_{false};
};

/// Hands out suites by name; the same name gives the same suite for the life of the store.
class DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;
  virtual std::shared_ptr<DefaultsSuite> suite(const std::string& name) = 0;
};

}  // namespace tarvolin::platform
