// The queue of REST location records the server did not accept: rows of HttpLocationData in a
// container named after the model, whose store is the file every object-store stack uses, so
// the logout wipe empties it too.
//
// Failure contract: as the offline MQTT queue's (a failed save is logged and its rows stay
// pending in the context, a failed delete leaves the rows stored, a failed fetch gives none).
// A store that cannot be loaded is printed as " Loading of store failed:<error>"; the queue then
// stores nothing until a later operation opens it, tried at most once per
// CoreDataStack::kStoreRetryInterval, each failed try printed the same way. Every operation may be
// called from any thread; the store work runs on the main queue and the caller waits for it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/HttpLocationData.hpp"
#include "platform/objectstore/PersistentContainer.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin {

class HTTPDataStorageManager {
 public:
  /// The one queue, made on first use.
  static HTTPDataStorageManager& shared();
  /// Makes `instance` the shared one (tests install one on a fresh store); empty brings back a
  /// queue made on next use.
  static void setSharedForTesting(std::shared_ptr<HTTPDataStorageManager> instance);

  HTTPDataStorageManager() = default;
  virtual ~HTTPDataStorageManager() = default;

  /// The container, made and loaded at the first read and then kept.
  std::shared_ptr<platform::PersistentContainer> persistentContainer();
  void setPersistentContainer(std::shared_ptr<platform::PersistentContainer> container);

  /// Stores one rejected position with the device values read now and the present time, and
  /// saves at once. "app_stat" is "M" for a position the host asked for, else the application
  /// state letter.
  virtual void saveLocationData(const Location& location, const std::string& activity,
                                bool isManual, std::int64_t speed);
  /// Every stored row, oldest first.
  std::vector<HttpLocationData> fetchDeviceData();
  /// Removes exactly these rows (by row id) in one save.
  void deleteRecords(const std::vector<HttpLocationData>& records);
  /// Removes every row at once.
  void deleteAllRecords();

 private:
  std::shared_ptr<platform::ManagedObjectContext> context();

  const std::string model_ = "TarvolinModel";
  std::mutex mutex_;
  std::shared_ptr<platform::PersistentContainer> persistentContainer_;
};

}  // namespace tarvolin
