// Queued REST location records turned back into records and uploaded as one list.
#pragma once

#include <functional>
#include <vector>

#include "pipeline/HttpLocationData.hpp"
#include "rest/APIClient.hpp"

namespace tarvolin {

class HttpOfflineLocationUtils {
 public:
  /// The one instance, made on first use.
  static HttpOfflineLocationUtils& sharedInstance();

  /// Builds the stored form of every row, in order (reading the rows on the main queue), and
  /// uploads them as one list; `completion` gets true when the server accepted the list, on the
  /// HTTP client's thread. No rows: nothing is sent and `completion` is not called.
  void locationDataToDictionary(const std::vector<HttpLocationData>& rows,
                                std::function<void(bool accepted)> completion);

  /// The stored form of a row: "longitude", "latitude", "accuracy", "altitude", "speed" (a
  /// floating-point number), "activity", "app_stat", "gps_stat", "location_permission",
  /// "motion_stat", "net_stat", "timezone_offset", "user_id", "bat_saver_mode",
  /// "recorded_at" (the time it was queued) and "battery_remaining", each from the row; a text
  /// the row lacks stays out. Read it on the main queue.
  static JsonDictionary offlineLocationParameter(const HttpLocationData& row);

 private:
  HttpOfflineLocationUtils() = default;
};

}  // namespace tarvolin
