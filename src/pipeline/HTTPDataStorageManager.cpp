/*
 * Keeps rejected REST positions as HttpLocationData rows in a container made once under a mutex.
 * The container's view context does all store work, and saving, fetching and deleting log their
 * failures through QueueStorage under one queue label. shared() returns a process-wide instance
 * that tests can replace.
 */
#include "pipeline/HTTPDataStorageManager.hpp"

#include "foundation/DeviceInfo.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/QueueStorage.hpp"
#include "pipeline/TarvolinModel.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

// The label that appears in every failure log line of this queue.
constexpr char kQueue[] = "REST location queue";

void printLoadingFailed(const platform::StoreError& error) {
  if (error.saidAlready()) return;
  platform::Environment::current().console()->printLine(" Loading of store failed:" +
                                                        error.description());
}

}  // namespace

HTTPDataStorageManager& HTTPDataStorageManager::shared() {
  return ReplaceableInstance<HTTPDataStorageManager>::process().get();
}

void HTTPDataStorageManager::setSharedForTesting(
    std::shared_ptr<HTTPDataStorageManager> replacement) {
  ReplaceableInstance<HTTPDataStorageManager>::process().replace(std::move(replacement));
}

std::shared_ptr<platform::PersistentContainer> HTTPDataStorageManager::persistentContainer() {
  // The lock ensures that concurrent first calls make just one container; the setter takes the
  // same lock.
  std::lock_guard lock(mutex_);
  if (!persistentContainer_) {
    auto container =
        std::make_shared<platform::PersistentContainer>(model_, TarvolinModel::model());
    // As every stack's: a store that cannot be added now is tried again at a later use.
    container->persistentStoreCoordinator()->retryAddingStore(CoreDataStack::kStoreRetryInterval,
                                                              printLoadingFailed);
    // A load failure is printed, but the container is still kept, so later operations reach the
    // retry armed above.
    container->loadPersistentStores([](std::optional<platform::StoreError> error) {
      if (error) printLoadingFailed(*error);
    });
    persistentContainer_ = std::move(container);
  }
  return persistentContainer_;
}

void HTTPDataStorageManager::setPersistentContainer(
    std::shared_ptr<platform::PersistentContainer> container) {
  std::lock_guard lock(mutex_);
  persistentContainer_ = std::move(container);
}

std::shared_ptr<platform::ManagedObjectContext> HTTPDataStorageManager::context() {
  // Each operation goes through persistentContainer, taking the lock every time.
  return persistentContainer()->viewContext();
}

void HTTPDataStorageManager::saveLocationData(const Location& location, const std::string& activity,
                                              bool isManual, std::int64_t speed) {
  // Device and account values are read on the caller's thread before the store block, so the block
  // only writes.
  auto& device = DeviceInfo::sharedInstance();
  const auto battery = static_cast<std::int16_t>(device.batteryStatus());
  // A position the host asked for is stored with the moving state instead of the application
  // state.
  const auto appState = isManual ? std::string(kMoving) : device.appState();
  const bool lowPower = device.isLowPowerEnabled();
  const bool authorised = device.locationState();
  const bool servicesOn = device.isLocationServicesEnabled();
  const bool motion = device.getMotionStatus();
  const bool online = device.networkStatus();
  const auto tz = device.timeOffSet();
  const auto userId = TokenManager::getUserId();
  const auto at = iso8601(platform::Environment::current().clock()->now());

  auto queue = context();
  queue->performAndWait([&] {
    auto row = platform::insertNewObject<HttpLocationData>(*queue);
    row.set_latitude(location.coordinate().latitude);
    row.set_longitude(location.coordinate().longitude);
    row.set_accuracy(location.horizontalAccuracy());
    row.set_altitude(location.altitude());
    // The integer speed is stored as a floating-point attribute.
    row.set_speed(static_cast<double>(speed));
    row.set_activity(activity);
    row.set_battery_remaining(battery);
    row.set_app_stat(appState);
    row.set_gps_stat(authorised);
    row.set_location_permission(servicesOn);
    row.set_motion_stat(motion);
    row.set_net_stat(online);
    row.set_timezone_offset(tz);
    row.set_user_id(userId);
    row.set_bat_saver_mode(lowPower);
    // The time the row is queued, not the time of the position itself.
    row.set_recorded_at(at);
    // On a failed save the new row stays pending in the context and the failure is logged.
    if (auto error = queue->save()) QueueStorage::logFailure(kQueue, "store a location", *error);
  });
}

std::vector<HttpLocationData> HTTPDataStorageManager::fetchDeviceData() {
  // A failed fetch yields no rows; the fetched objects are wrapped as typed views.
  return platform::viewsOf<HttpLocationData>(
      QueueStorage::fetch(*context(), HttpLocationData::fetchRequest(), kQueue));
}

void HTTPDataStorageManager::deleteRecords(const std::vector<HttpLocationData>& records) {
  QueueStorage::remove(*context(), records, kQueue);
}

void HTTPDataStorageManager::deleteAllRecords() {
  QueueStorage::removeAll(*context(), HttpLocationData::fetchRequest(), kQueue);
}

}  // namespace tarvolin
