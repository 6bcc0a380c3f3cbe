// The offline queue of location messages that could not be published: rows of
// MqttLocationData in the store file, each holding the message's values as they stood when the
// position was stored. The publish options, the meta-data and the library version are added
// when a row is replayed.
//
// Failure contract: a position is reported Queued to the host's delivery listener exactly when
// its row was committed to the store file. A save that fails (a full disk) is logged, and the
// position is kept in memory, outside the store's context, until a later save or replay finds
// room for it; only then is it reported Queued. A failed delete is logged and the row stays
// stored; the rows the broker acknowledged go through acknowledgedRows(), which keeps those whose
// delete failed out of every replay and tries again (AcknowledgedRows.hpp). A fetch that fails is
// logged and gives no rows.
//
// Threads: every operation may be called from any thread. Storing a position, reading a page
// (readPage) and deleting the rows the broker acknowledged go straight to the store's connection
// on the caller's thread, with one prepared statement per row and no objects; the operations on
// views run on the main queue, as the context requires, and the caller waits for them. Values from
// the device and the settings are read first, on the caller's thread; the device's make, model
// and system version, which cannot change while the process runs, once per queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/AcknowledgedRows.hpp"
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
  /// The rows the broker acknowledged, on their way out of this queue.
  AcknowledgedRows& acknowledgedRows() const { return *acknowledged_; }

  /// Stores one position with the message values read now, and saves at once. The location id
  /// and recorded time are the given ones when not empty, otherwise a new id and the present
  /// time. A speed outside -32768 to 32767 is stored as 0. The positions kept from failed saves
  /// are saved with it, before it, in the order they were recorded: all of them or none. Once
  /// saved, each is reported Queued to the host's delivery listener.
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
  /// Removes the rows that hold the location id, if any are stored or kept from a failed save,
  /// at once: the broker acknowledged its publish after all. Rows whose delete fails stay stored
  /// but are left out of every replay until a later delete succeeds (AcknowledgedRows).
  void deleteLocation(const std::string& locationId);
  /// Removes the rows by their row ids in one save; true when they are gone.
  bool deleteRecords(const std::vector<MqttLocationData>& records);
  /// Removes every row at once.
  void deleteAllRecords();

  /// At most `limit` saved rows after the row id `afterPk` (0: from the first), oldest first,
  /// as flat rows (values by MqttLocationColumn); none, with the failure logged, when the read
  /// fails. Reads the store file only: what a context has not saved is not seen.
  std::vector<platform::StoredRow> readPage(std::int64_t afterPk, std::size_t limit);
  /// The location id of every saved row (empty for a row without one), oldest first; none, with
  /// the failure logged, when the read fails. Reads that one column of the store file and no
  /// row, so a long queue costs the memory of its ids; what a context has not saved is not seen.
  std::vector<std::string> readLocationIds();

 private:
  // A position the store has not taken yet: its location id and its row's values.
  struct Unsaved {
    std::string locationId;
    std::vector<platform::AttributeValue> values;  // by MqttLocationColumn
  };
  // The device's values that cannot change while the process runs.
  struct FixedDeviceValues {
    std::string brand;
    std::string model;
    std::string osVersion;
  };

  std::vector<MqttLocationData> fetch(const platform::FetchRequest& request);
  /// Finds the queue's entity in the model (QueueStorage::entity).
  std::optional<platform::StoreError> queueEntity(const platform::EntityDescription*& entity) const;
  /// Stores the rows kept from failed saves, then `newest` when given, oldest first; a row that
  /// found no room is kept with all after it, and the rows are reported Queued once committed.
  void storeInOrder(std::optional<Unsaved> newest);
  /// Commits as many kept rows as the store takes, oldest first; the rest stay kept.
  void storeOldestFirst(std::vector<std::string>& queued);
  /// Inserts the rows in one transaction, with the lock held; true (their ids added to
  /// `queued`) when it committed, else false with the failure logged.
  bool store(std::vector<Unsaved>& rows, std::vector<std::string>& queued);

  std::shared_ptr<platform::ManagedObjectContext> context_;
  std::shared_ptr<AcknowledgedRows> acknowledged_;
  std::mutex unsavedMutex_;  // held while storing, so that rows are committed in their order
  std::vector<Unsaved> unsaved_;
  std::once_flag fixedOnce_;
  FixedDeviceValues fixed_;
};

}  // namespace tarvolin
