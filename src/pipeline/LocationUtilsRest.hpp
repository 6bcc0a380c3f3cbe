// The REST location record: the live form built from a position, and the uploads to
// "/v3/location/". A record counts as accepted only when the reply's message is exactly
// "location recorded successfully.". Completions run on the HTTP client's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rest/APIClient.hpp"
#include "tarvolin/Location.hpp"

namespace tarvolin::LocationUtils {

/// The live record of a position: "longitude", "latitude", "accuracy", "altitude", "speed"
/// (integer), "activity", "battery_remaining", "gps_stat", "location_permission",
/// "motion_stat", "net_stat", "timezone_offset", "user_id" (empty text with no user),
/// "bat_saver_mode" and "recorded_at" (now), the device values read now.
JsonDictionary onlineLocationRecord(const Location& location, const std::string& activity,
                                    std::int64_t speed);

/// Uploads the live record of the position as a one-element list; `completionHandler` gets
/// true when the server accepted it.
void onlineLocationData(const Location& location, const std::string& activity, std::int64_t speed,
                        std::function<void(bool accepted)> completionHandler);

/// Uploads the records unchanged as one list; `completion` gets true when the server accepted
/// them.
void sendOfflineLocationData(const std::vector<JsonDictionary>& records,
                             std::function<void(bool accepted)> completion);

}  // namespace tarvolin::LocationUtils
