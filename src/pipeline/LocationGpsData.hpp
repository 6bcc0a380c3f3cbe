// The GPS and permission status report sent when a tracker hears that location access was taken
// away.
#pragma once

#include <memory>

namespace tarvolin {

class LocationGpsData {
 public:
  /// The one reporter, made on first use.
  static LocationGpsData& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<LocationGpsData> instance);

  LocationGpsData() = default;
  virtual ~LocationGpsData() = default;

  /// Reports that location access is off: published at once when `online`, otherwise parked
  /// until the next replay.
  virtual void gpsChange(bool online);
};

}  // namespace tarvolin
