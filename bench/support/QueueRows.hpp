// Rows of the offline queue (MqttLocationData) as the library stores a position, and a raw
// SQLite writer for them: the benchmarks fill the queue without going through the library, and
// the raw baselines insert the same rows.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/storage/Value.hpp"

namespace tarvolin::bench {

/// One raw connection to a file (null when it cannot be opened), closed at the end of the scope.
struct Connection {
  explicit Connection(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* db = nullptr;
};

/// The n-th queued position: every value a stored row holds, under its column's name.
platform::Value::Dictionary queuedRow(std::int64_t n);

/// A prepared INSERT of queued rows into a connection's MqttLocationData table.
class RowInserter {
 public:
  explicit RowInserter(sqlite3* db);
  ~RowInserter();
  RowInserter(const RowInserter&) = delete;
  RowInserter& operator=(const RowInserter&) = delete;

  /// One statement: a transaction of its own unless one is open.
  bool insert(const platform::Value::Dictionary& row);

 private:
  sqlite3_stmt* statement_ = nullptr;
};

/// The library's store file, its tables made.
std::filesystem::path storeFile();
/// Adds `count` rows (numbered from `first`) to the store file's queue in one transaction.
bool seedQueue(std::int64_t first, std::int64_t count);
/// The rows in the store file's queue; absent when it cannot be read.
std::optional<std::int64_t> queuedRowCount();

}  // namespace tarvolin::bench
