/*
 * Turns queued REST rows back into JSON records and hands the whole list to the REST upload in one
 * call.
 */
#include "pipeline/HttpOfflineLocationUtils.hpp"

#include "pipeline/HTTPDataStorageManager.hpp"
#include "pipeline/LocationUtilsRest.hpp"
#include "pipeline/StoredValues.hpp"

namespace tarvolin {

HttpOfflineLocationUtils& HttpOfflineLocationUtils::sharedInstance() {
  // Allocated once and never destroyed, so it stays usable while the process exits.
  static auto* instance = new HttpOfflineLocationUtils();  // used from any thread until exit
  return *instance;
}

JsonDictionary HttpOfflineLocationUtils::offlineLocationParameter(const HttpLocationData& row) {
  JsonDictionary record;
  // An empty view gives an empty record.
  if (!row) return record;
  const auto values = storedValues(*row.object());
  for (const char* key :
       {"longitude", "latitude", "accuracy", "altitude", "speed", "activity", "app_stat",
        "gps_stat", "location_permission", "motion_stat", "net_stat", "timezone_offset", "user_id",
        "bat_saver_mode", "recorded_at", "battery_remaining"}) {
    const auto found = values.find(key);
    // A key absent from the stored values is skipped, as is a value with no plain JSON form.
    if (found == values.end()) continue;
    if (auto json = platform::toPlainJson(found->second)) record[key] = std::move(*json);
  }
  return record;
}

void HttpOfflineLocationUtils::locationDataToDictionary(
    const std::vector<HttpLocationData>& rows, std::function<void(bool accepted)> completion) {
  std::vector<JsonDictionary> records;
  // The rows are read synchronously on the view context's queue, so every record is ready before
  // the upload starts.
  HTTPDataStorageManager::shared().persistentContainer()->viewContext()->performAndWait([&] {
    for (const auto& row : rows) records.push_back(offlineLocationParameter(row));
  });
  // Records are empty only when no rows came in; then nothing is sent and the completion never
  // runs.
  if (records.empty()) return;
  LocationUtils::sendOfflineLocationData(records, std::move(completion));
}

}  // namespace tarvolin
