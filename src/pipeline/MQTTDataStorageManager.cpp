/*
 * Keeps positions that could not be published as rows in the offline queue, and reads, pages and
 * deletes them. saveLocationData gathers every column value on the caller's thread, then
 * storeInOrder appends the row to those kept from failed saves under unsavedMutex_ and commits
 * them oldest first through store, which inserts a batch in one transaction. Ids are reported
 * Queued only after their commit, and only once the lock is released. Reads go either through the
 * context's views (fetch, fetchPage) or straight to the store coordinator (readPage,
 * readLocationIds). Deletes by id also drop matching kept rows and go through AcknowledgedRows.
 */
#include "pipeline/MQTTDataStorageManager.hpp"

#include <limits>

#include "foundation/DeviceInfo.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/DeliveryReport.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "pipeline/QueueStorage.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

// The queue's name, passed with every logged failure and to AcknowledgedRows.
constexpr char kQueue[] = "Offline location queue";

}  // namespace

MQTTDataStorageManager& MQTTDataStorageManager::shared() {
  return ReplaceableInstance<MQTTDataStorageManager>::process().get();
}

void MQTTDataStorageManager::setSharedForTesting(
    std::shared_ptr<MQTTDataStorageManager> replacement) {
  ReplaceableInstance<MQTTDataStorageManager>::process().replace(std::move(replacement));
}

// Opens a new CoreDataStack and keeps only its context.
MQTTDataStorageManager::MQTTDataStorageManager()
    : MQTTDataStorageManager(CoreDataStack().managedObjectContext()) {}

// acknowledged_ gets the same context and queue name, so its deletes reach the same store.
MQTTDataStorageManager::MQTTDataStorageManager(
    std::shared_ptr<platform::ManagedObjectContext> context)
    : context_(std::move(context)),
      acknowledged_(std::make_shared<AcknowledgedRows>(context_, kQueue)) {}

void MQTTDataStorageManager::saveLocationData(const Location& location, const std::string& activity,
                                              bool isManual, std::int64_t speed,
                                              const std::optional<std::string>& locationId,
                                              const std::optional<std::string>& recordedAt) {
  // Everything the row holds is read first; what the device cannot change while the process
  // runs is read once.
  auto& device = DeviceInfo::sharedInstance();
  // call_once reads make, model and OS version once per instance; concurrent first saves wait for
  // that single read.
  std::call_once(fixedOnce_, [&] {
    fixed_.brand = device.deviceBrand();
    fixed_.model = device.deviceModel();
    fixed_.osVersion = device.osVersion();
  });
  const auto account = LocationUtils::AccountValues::read();
  // An absent or empty id gets a fresh one; the same id goes into the row and into the Queued
  // report.
  const auto id = isNilOrEmpty(locationId) ? AppUtilis::getLocationId() : *locationId;
  // For example a speed of 40000 exceeds 32767, so fitsInt16 is false and the row holds 0; a speed
  // of -5 is stored as -5.
  const bool fitsInt16 = speed >= std::numeric_limits<std::int16_t>::min() &&
                         speed <= std::numeric_limits<std::int16_t>::max();

  using C = MqttLocationColumn;
  // Every column starts as false, so a column the lines below do not set still holds a value.
  std::vector<platform::AttributeValue> values(C::count, platform::AttributeValue(false));
  values[C::activity] = activity;
  values[C::altitude] = location.altitude();
  values[C::app_context] = device.appState();
  values[C::app_id] = account.appId;
  values[C::battery_remaining] = static_cast<std::int16_t>(device.batteryStatus());
  values[C::battery_saver] = device.isLowPowerEnabled();
  values[C::battery_status] = device.batteryState();
  values[C::course] = location.course();
  values[C::device_manufacturer] = fixed_.brand;
  values[C::device_model] = fixed_.model;
  values[C::event_listener] = account.eventListener;
  values[C::geofence_events] = account.geofenceEvents;
  values[C::gps_status] = device.locationState();
  values[C::horizontal_accuracy] = location.horizontalAccuracy();
  values[C::latitude] = location.coordinate().latitude;
  values[C::location_events] = account.locationEvents;
  values[C::location_id] = id;
  values[C::location_listener] = account.locationListener;
  values[C::location_permission] = device.isLocationServicesEnabled();
  values[C::longitude] = location.coordinate().longitude;
  values[C::nearby_events] = account.nearbyEvents;
  values[C::network_status] = device.networkStatus();
  values[C::os_version] = fixed_.osVersion;
  values[C::recorded_at] = isNilOrEmpty(recordedAt)
                               ? iso8601(platform::Environment::current().clock()->now())
                               : *recordedAt;
  values[C::speed] = fitsInt16 ? static_cast<std::int16_t>(speed) : std::int16_t{0};
  // A manual fix overrides the account's stored tracking mode.
  values[C::tracking_mode] = isManual ? std::string(kManual) : account.trackingMode;
  values[C::trips_events] = account.tripEvents;
  values[C::tz_offset] = device.timeOffSet();
  values[C::user_id] = account.userId;
  values[C::vertical_accuracy] = location.verticalAccuracy();

  // The store attempt happens on the caller's thread, behind the mutex.
  storeInOrder(Unsaved{id, std::move(values)});
}

void MQTTDataStorageManager::storeUnsaved() {
  storeInOrder(std::nullopt);
}

// Ids are collected under the lock and reported after it is released, so the delivery listener
// runs without unsavedMutex_ held.
void MQTTDataStorageManager::storeInOrder(std::optional<Unsaved> newest) {
  std::vector<std::string> queued;
  {
    std::lock_guard lock(unsavedMutex_);
    // The new row goes after those kept from failed saves: the replay sends by row id, so rows
    // must be committed in the order they were recorded.
    if (newest) unsaved_.push_back(std::move(*newest));
    // With at most one row there is a single attempt; on failure the row stays in unsaved_ for the
    // next save or storeUnsaved.
    if (unsaved_.size() <= 1) {
      if (!unsaved_.empty() && store(unsaved_, queued)) unsaved_.clear();
    } else {
      storeOldestFirst(queued);
    }
  }
  for (const auto& queuedId : queued) DeliveryReport::report(DeliveryStep::Queued, queuedId);
}

// Trace with kept rows A, B, C, D: A is stored alone; if that fails nothing more is tried. If it
// commits, B, C and D go together; if that fails, B, then C, then D are tried singly, stopping at
// the first failure, so only a prefix is ever committed.
void MQTTDataStorageManager::storeOldestFirst(std::vector<std::string>& queued) {
  // The oldest row alone first: while the store has no room, that is the one failed attempt.
  // Then all the others in one transaction, and where they find no room together, one by one
  // until one finds none: as many rows as fit are committed, and the order holds.
  std::size_t stored = 0;
  bool oneByOne = true;
  while (stored < unsaved_.size()) {
    const std::size_t count = oneByOne ? 1 : unsaved_.size() - stored;
    const auto first = unsaved_.begin() + static_cast<std::ptrdiff_t>(stored);
    std::vector<Unsaved> rows(std::make_move_iterator(first),
                              std::make_move_iterator(first + static_cast<std::ptrdiff_t>(count)));
    const bool saved = store(rows, queued);
    // The rows go back into unsaved_ with their values, since store returns them, so a failed row
    // is kept intact.
    std::move(rows.begin(), rows.end(), first);
    if (saved) {
      stored += count;
      // Batching starts only after the first single row commits; once it has fallen back to one by
      // one it stays there.
      oneByOne = stored == 1 ? false : oneByOne;
    } else if (oneByOne) {
      break;
    } else {
      oneByOne = true;
    }
  }
  // Only the committed prefix is erased; the rest keep their order.
  unsaved_.erase(unsaved_.begin(), unsaved_.begin() + static_cast<std::ptrdiff_t>(stored));
}

std::optional<platform::StoreError> MQTTDataStorageManager::queueEntity(
    const platform::EntityDescription*& entity) const {
  return QueueStorage::entity(*context_, MqttLocationData::entityName, entity);
}

// Both a missing entity and a failed save end in the same logged false, leaving queued untouched.
bool MQTTDataStorageManager::store(std::vector<Unsaved>& rows, std::vector<std::string>& queued) {
  // One prepared insert per row, bound by column, in one transaction: all of them or none.
  const platform::EntityDescription* entity = nullptr;
  auto error = queueEntity(entity);
  if (!error) {
    platform::ChangeSet changes;
    changes.inserts.reserve(rows.size());
    // Values are moved into the inserts rather than copied.
    for (auto& row : rows) changes.inserts.push_back({entity, std::move(row.values), {}});
    platform::SaveOutcome outcome;
    error = context_->persistentStoreCoordinator()->save(changes, outcome);
    // The values go back with the rows, which are kept when the save failed.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The values are moved back so a failed batch can be retried; without this the kept rows
      // would be empty.
      rows[i].values = std::move(changes.inserts[i].values);
    }
  }
  if (error) {
    QueueStorage::logFailure(kQueue, "store a location", *error);
    return false;
  }
  // Ids are added only after the commit, in row order.
  for (const auto& row : rows) queued.push_back(row.locationId);
  return true;
}

std::vector<platform::StoredRow> MQTTDataStorageManager::readPage(std::int64_t afterPk,
                                                                  std::size_t limit) {
  std::vector<platform::StoredRow> rows;
  const platform::EntityDescription* entity = nullptr;
  auto error = queueEntity(entity);
  if (!error) {
    error = context_->persistentStoreCoordinator()->fetchRows(*entity, std::nullopt, rows,
                                                              {afterPk, limit});
  }
  // On any failure the rows are cleared, so no partial page is returned.
  if (error) {
    QueueStorage::logFailure(kQueue, "read the stored locations", *error);
    rows.clear();
  }
  return rows;
}

std::vector<std::string> MQTTDataStorageManager::readLocationIds() {
  std::vector<std::string> ids;
  const platform::EntityDescription* entity = nullptr;
  auto error = queueEntity(entity);
  if (!error) {
    error = context_->persistentStoreCoordinator()->readAttribute(
        *entity, MqttLocationColumn::location_id, [&](const platform::AttributeValue& value) {
          const auto* text = value.text();
          // A null or empty text gives "", so every row still takes its place in the list.
          ids.push_back(text && *text ? **text : std::string());
        });
  }
  if (error) {
    QueueStorage::logFailure(kQueue, "read the stored locations", *error);
    ids.clear();
  }
  return ids;
}

std::vector<MqttLocationData> MQTTDataStorageManager::fetch(const platform::FetchRequest& request) {
  // QueueStorage::fetch logs a failed fetch under the queue's name; the result is wrapped as
  // views.
  return platform::viewsOf<MqttLocationData>(QueueStorage::fetch(*context_, request, kQueue));
}

std::vector<MqttLocationData> MQTTDataStorageManager::fetchDeviceData() {
  return fetch(MqttLocationData::fetchRequest());
}

std::vector<MqttLocationData> MQTTDataStorageManager::fetchPage(std::int64_t afterPk,
                                                                std::size_t limit) {
  auto request = MqttLocationData::fetchRequest();
  // The same paging as readPage, but as views through the context.
  request.range = {afterPk, limit};
  return fetch(request);
}

void MQTTDataStorageManager::deleteRecord(const MqttLocationData& record) {
  deleteRecords({record});
}

// Kept rows with the id are dropped first, under the lock, so a position already acknowledged is
// never committed later.
void MQTTDataStorageManager::deleteLocation(const std::string& locationId) {
  {
    std::lock_guard lock(unsavedMutex_);
    std::erase_if(unsaved_,
                  [&](const Unsaved& unsaved) { return unsaved.locationId == locationId; });
  }
  // Straight from the file, as the replay reads it: a delete left pending in the context after a
  // failed save would not keep the replay from sending the row again.
  acknowledged_->removeLocation(locationId);
}

bool MQTTDataStorageManager::deleteRecords(const std::vector<MqttLocationData>& records) {
  // The result is QueueStorage's: true only when the rows are gone.
  return QueueStorage::remove(*context_, records, kQueue);
}

void MQTTDataStorageManager::deleteAllRecords() {
  // The unfiltered fetch request selects every row of the queue.
  QueueStorage::removeAll(*context_, MqttLocationData::fetchRequest(), kQueue);
}

}  // namespace tarvolin
