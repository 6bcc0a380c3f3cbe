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

constexpr char kQueue[] = "Offline location queue";

}  // namespace

MQTTDataStorageManager& MQTTDataStorageManager::shared() {
  return ReplaceableInstance<MQTTDataStorageManager>::process().get();
}

void MQTTDataStorageManager::setSharedForTesting(
    std::shared_ptr<MQTTDataStorageManager> replacement) {
  ReplaceableInstance<MQTTDataStorageManager>::process().replace(std::move(replacement));
}

MQTTDataStorageManager::MQTTDataStorageManager()
    : MQTTDataStorageManager(CoreDataStack().managedObjectContext()) {}

MQTTDataStorageManager::MQTTDataStorageManager(
    std::shared_ptr<platform::ManagedObjectContext> context)
    : context_(std::move(context)) {}

void MQTTDataStorageManager::saveLocationData(const Location& location, const std::string& activity,
                                              bool isManual, std::int64_t speed,
                                              const std::optional<std::string>& locationId,
                                              const std::optional<std::string>& recordedAt) {
  // Everything the row holds is read first, on the caller's thread; the main queue only
  // stores it.
  auto& device = DeviceInfo::sharedInstance();
  const auto account = LocationUtils::AccountValues::read();
  const auto appState = device.appState();
  const auto battery = static_cast<std::int16_t>(device.batteryStatus());
  const bool lowPower = device.isLowPowerEnabled();
  const auto batteryState = device.batteryState();
  const auto brand = device.deviceBrand();
  const auto model = device.deviceModel();
  const bool authorised = device.locationState();
  const auto id = isNilOrEmpty(locationId) ? AppUtilis::getLocationId() : *locationId;
  const bool servicesOn = device.isLocationServicesEnabled();
  const bool online = device.networkStatus();
  const auto osVersion = device.osVersion();
  const auto at = isNilOrEmpty(recordedAt)
                      ? iso8601(platform::Environment::current().clock()->now())
                      : *recordedAt;
  const bool fitsInt16 = speed >= std::numeric_limits<std::int16_t>::min() &&
                         speed <= std::numeric_limits<std::int16_t>::max();
  const auto mode = isManual ? std::string(kManual) : account.trackingMode;
  const auto tz = device.timeOffSet();

  Unsaved row{id, [=](MqttLocationData& row) {
                row.set_activity(activity);
                row.set_altitude(location.altitude());
                row.set_app_context(appState);
                row.set_app_id(account.appId);
                row.set_battery_remaining(battery);
                row.set_battery_saver(lowPower);
                row.set_battery_status(batteryState);
                row.set_course(location.course());
                row.set_device_manufacturer(brand);
                row.set_device_model(model);
                row.set_event_listener(account.eventListener);
                row.set_geofence_events(account.geofenceEvents);
                row.set_gps_status(authorised);
                row.set_horizontal_accuracy(location.horizontalAccuracy());
                row.set_latitude(location.coordinate().latitude);
                row.set_location_events(account.locationEvents);
                row.set_location_id(id);
                row.set_location_listener(account.locationListener);
                row.set_location_permission(servicesOn);
                row.set_longitude(location.coordinate().longitude);
                row.set_nearby_events(account.nearbyEvents);
                row.set_network_status(online);
                row.set_os_version(osVersion);
                row.set_recorded_at(at);
                row.set_speed(fitsInt16 ? static_cast<std::int16_t>(speed) : std::int16_t{0});
                row.set_tracking_mode(mode);
                row.set_trips_events(account.tripEvents);
                row.set_tz_offset(tz);
                row.set_user_id(account.userId);
                row.set_vertical_accuracy(location.verticalAccuracy());
              }};
  context_->performAndWait([&] {
    std::vector<Unsaved> rows{std::move(row)};
    if (!store(rows)) {
      unsaved_.push_back(std::move(rows.front()));
      return;
    }
    // The room that took this row may take those that found none before.
    storeUnsaved();
  });
}

void MQTTDataStorageManager::storeUnsaved() {
  context_->performAndWait([&] {
    if (!unsaved_.empty() && store(unsaved_)) unsaved_.clear();
  });
}

bool MQTTDataStorageManager::store(std::vector<Unsaved>& rows) {
  std::vector<platform::ObjectPtr> inserted;
  for (auto& unsaved : rows) {
    auto row = platform::insertNewObject<MqttLocationData>(*context_);
    unsaved.fill(row);
    inserted.push_back(row.object());
  }
  if (auto error = context_->save()) {
    QueueStorage::logFailure(kQueue, "store a location", *error);
    // Not stored: taken out of the context again, so that nothing reads or saves them as rows
    // until they are stored whole.
    for (const auto& object : inserted) context_->deleteObject(object);
    return false;
  }
  for (const auto& unsaved : rows) DeliveryReport::report(DeliveryStep::Queued, unsaved.locationId);
  return true;
}

std::vector<MqttLocationData> MQTTDataStorageManager::fetch(const platform::FetchRequest& request) {
  return platform::viewsOf<MqttLocationData>(QueueStorage::fetch(*context_, request, kQueue));
}

std::vector<MqttLocationData> MQTTDataStorageManager::fetchDeviceData() {
  return fetch(MqttLocationData::fetchRequest());
}

std::vector<MqttLocationData> MQTTDataStorageManager::fetchPage(std::int64_t afterPk,
                                                                std::size_t limit) {
  auto request = MqttLocationData::fetchRequest();
  request.range = {afterPk, limit};
  return fetch(request);
}

void MQTTDataStorageManager::deleteRecord(const MqttLocationData& record) {
  deleteRecords({record});
}

void MQTTDataStorageManager::deleteLocation(const std::string& locationId) {
  context_->performAndWait([&] {
    std::erase_if(unsaved_,
                  [&](const Unsaved& unsaved) { return unsaved.locationId == locationId; });
    const auto rows =
        fetch(platform::FetchRequest(std::string(MqttLocationData::entityName), "location_id",
                                     platform::AttributeValue(locationId)));
    QueueStorage::remove(*context_, rows, kQueue);
  });
}

bool MQTTDataStorageManager::deleteRecords(const std::vector<MqttLocationData>& records) {
  return QueueStorage::remove(*context_, records, kQueue);
}

void MQTTDataStorageManager::deleteAllRecords() {
  QueueStorage::removeAll(*context_, MqttLocationData::fetchRequest(), kQueue);
}

}  // namespace tarvolin
