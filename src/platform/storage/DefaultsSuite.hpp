// The named defaults suite stand-in: typed values under text keys, persisted per suite.
//
// Failure contract: every write and removal is persisted before it returns; when the file
// cannot be written the change stays in memory, `set`/`remove` answer false and the next write
// or `flush` tries again. Reads never fail. Every operation is safe from any thread; sequences
// of operations are not atomic (last write wins).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/storage/Value.hpp"

namespace tarvolin::platform {

class DefaultsSuite {
 public:
  virtual ~DefaultsSuite() = default;

  virtual std::optional<Value> value(const std::string& key) const = 0;
  virtual bool set(const std::string& key, Value value) = 0;
  virtual bool remove(const std::string& key) = 0;
  /// Writes what is not on disk yet; true when the suite's file holds every value.
  virtual bool flush() = 0;
  /// Every key with its value, as one consistent copy.
  virtual Value::Dictionary snapshot() const = 0;

  // Typed reads: absent when nothing is stored or the value is of another kind.
  std::optional<std::string> text(const std::string& key) const;
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<double> real(const std::string& key) const;
  std::optional<bool> flag(const std::string& key) const;
  std::optional<Date> date(const std::string& key) const;
  std::optional<Bytes> bytes(const std::string& key) const;
  std::optional<Value::List> list(const std::string& key) const;
  std::optional<Value::Dictionary> dictionary(const std::string& key) const;
};

/// Hands out suites by name; the same name gives the same suite for the life of the store.
class DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;
  virtual std::shared_ptr<DefaultsSuite> suite(const std::string& name) = 0;
};

/// One JSON file per suite, "<folder>/<name>.json", mode 0600, rewritten atomically on every
/// change so that a reader never sees half a file. A file that cannot be parsed reads as empty.
class JsonDefaultsSuite final : public DefaultsSuite {
 public:
  explicit JsonDefaultsSuite(std::filesystem::path file);

  std::optional<Value> value(const std::string& key) const override;
  bool set(const std::string& key, Value value) override;
  bool remove(const std::string& key) override;
  bool flush() override;
  Value::Dictionary snapshot() const override;

  const std::filesystem::path& file() const { return file_; }

 private:
  bool persistLocked();

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  Value::Dictionary values_;
  bool dirty_ = false;
};

class JsonDefaultsStore final : public DefaultsStore {
 public:
  explicit JsonDefaultsStore(std::filesystem::path folder);
  /// Names are limited to letters, digits, '.', '_' and '-'; another name gives no suite.
  std::shared_ptr<DefaultsSuite> suite(const std::string& name) override;

 private:
  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<DefaultsSuite>> suites_;
};

}  // namespace tarvolin::platform
