// The offline queue of location messages that could not be published: rows of
// MqttLocationData in the store file, each holding the message's values as they stood when the
// position was stored. The publish options, the meta-data and the library version are added
// when a row is replayed.
//
// Failure contract: a position is reported Queued to the host's delivery listener exactly when
// its row was committed to the store file. A save that fails (a full disk) is logged, and the
// position is kept in memory, outside the store's context, until a later save or replay finds
// room for it; only then is it reported Queued. A failed delete is logged and the row stays
// stored. A fetch that fails is logged and gives no rows.
//
// Threads: every operation may be called from any thread. The store work runs on the main
// queue, as the context requires, and the caller waits for it; values from the device and the
// settings are read first, on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/MqttLocationData.hpp"
#include "platform/objectstore/ManagedObjectContext.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin {

class MQTTDataStorageManager {
 public:
  /// The one queue, made on first use on the context of a stack of its own.
  static MQTTDataStorageManager& shared();
  /// Makes `instance` the shared one (tests install one on a fresh store); empty brings back a
  /// queue made on next use.
  static void setSharedForTesting(std::shared_ptr<MQTTDataStorageManager> instance);

  /// A queue on the context of a new object-store stack.
  MQTTDataStorageManager();
  explicit MQTTDataStorageManager(std::shared_ptr<platform::ManagedObjectContext> context);
  virtual ~MQTTDataStorageManager() = default;

  const std::shared_ptr<platform::ManagedObjectContext>& context() const { return context_; }

  /// Stores one position with the message values read now, and saves at once. The location id
  /// and recorded time are the given ones when not empty, otherwise a new id and the present
  /// time. A speed outside -32768 to 32767 is stored as 0. Once saved, the position is reported
  /// Queued to the host's delivery listener, and the positions kept from failed saves are
  /// tried again.
  virtual void saveLocationData(const Location& location, const std::string& activity,
                                bool isManual, std::int64_t speed,
                                const std::optional<std::string>& locationId = std::nullopt,
                                const std::optional<std::string>& recordedAt = std::nullopt);

  /// Tries again to store the positions whose save failed; each is reported Queued once stored.
  void storeUnsaved();

  /// Every stored row, oldest first.
  std::vector<MqttLocationData> fetchDeviceData();
  /// At most `limit` rows stored after the row id `afterPk` (0: from the first), oldest first:
  /// one page of a replay, however long the queue.
  std::vector<MqttLocationData> fetchPage(std::int64_t afterPk, std::size_t limit);

  void deleteRecord(const MqttLocationData& record);
  /// Removes the rows that hold the location id, if any are stored or kept from a failed save;
  /// a failure is logged.
  void deleteLocation(const std::string& locationId);
  /// Removes the rows by their row ids in one save; true when they are gone.
  bool deleteRecords(const std::vector<MqttLocationData>& records);
  /// Removes every row at once.
  void deleteAllRecords();

 private:
  // A position the store has not taken yet: its location id and how its row is filled.
  struct Unsaved {
    std::string locationId;
    std::function<void(MqttLocationData& row)> fill;
  };

  std::vector<MqttLocationData> fetch(const platform::FetchRequest& request);
  /// Inserts the rows and saves once, on the main queue; true (each reported Queued) when the
  /// save succeeded, else false with the rows taken out of the context again.
  bool store(std::vector<Unsaved>& rows);

  std::shared_ptr<platform::ManagedObjectContext> context_;
  std::vector<Unsaved> unsaved_;  // main queue only
};

}  // namespace tarvolin
