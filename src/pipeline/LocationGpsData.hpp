// The GPS and permission status report, sent when a tracker learns that location use is not
// authorised: published at once while the network and the link are up, otherwise parked under
// "GPSData" (the latest status only) and published after a later replay of the offline queue.
// A status the link refuses or the broker never acknowledges is parked as well.
// Runs on the main queue, like the callbacks that report a status.
#pragma once

#include <memory>

#include "platform/storage/Value.hpp"

namespace tarvolin {

class LocationGpsData {
 public:
  /// The one instance, made on first use.
  static LocationGpsData& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<LocationGpsData> instance);

  LocationGpsData() = default;
  virtual ~LocationGpsData() = default;

  /// Builds a status with the network state `online` and publishes it, or parks it when
  /// offline (replacing a status parked before).
  virtual void gpsChange(bool online);
  /// The status: "app_context", "app_id", "battery_remaining", "bat_saver", "battery_status",
  /// "device_manufacturer", "device_model", "gps_status" (false), "location_id" (new),
  /// "location_permission" (false), "network_status" (`online`), "os_version", "recorded_at"
  /// (now), "tracking_mode" (the saved mode's word), "tz_offset" and "user_id".
  platform::Value::Dictionary gpsDictionary(bool online);
  /// Publishes the parked status, if any; it stays parked until the broker acknowledged it.
  virtual void updateGpsOffline();
};

}  // namespace tarvolin
