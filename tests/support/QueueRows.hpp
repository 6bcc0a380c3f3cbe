// The offline location queue as the tests fill and read it: a backlog put straight into the
// store, and the location ids of the rows it holds.
#pragma once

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

}  // namespace tarvolin::testing
