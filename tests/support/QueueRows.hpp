// The offline location queue as the tests fill and read it: a backlog put straight into the
// store, the location ids of the rows it holds, and a store that refuses to delete them.
#pragma once

#include <sqlite3.h>

#include <set>
#include <string>

#include "pipeline/MQTTDataStorageManager.hpp"

namespace tarvolin::testing {

using Ids = std::multiset<std::string>;

/// Stores `count` rows in one save, as an earlier run that could not publish left them: each
/// with a location id of its own ("65a0c0de" and the row's number in hex) and a position.
/// False when the save failed.
bool storeBacklog(MQTTDataStorageManager& queue, int count);

/// The location ids of every row the queue holds now.
Ids queuedIds(MQTTDataStorageManager& queue);

/// While it lives, the store file of the sandbox in force refuses to delete any row of the queue,
/// as a full disk refuses the writes a delete needs, and takes every other write; a trigger in the
/// file, made and dropped through a connection of its own, so that every connection to the file
/// meets it.
class RefusedDeletes {
 public:
  RefusedDeletes();
  ~RefusedDeletes();
  RefusedDeletes(const RefusedDeletes&) = delete;
  RefusedDeletes& operator=(const RefusedDeletes&) = delete;

  /// The store takes deletes again; true once the trigger is gone.
  bool end();

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tarvolin::testing
