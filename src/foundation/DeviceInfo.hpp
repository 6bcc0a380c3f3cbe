// The device as every location message and request describes it. Each reader asks the platform
// stand-ins or the settings store afresh, keeps nothing, and is safe from any thread; the
// stand-ins answer from memory, so a reader never waits on a file. Readers are virtual so a host
// build can override one.
#pragma once

#include <cstdint>
#include <string>

namespace tarvolin {

class DeviceInfo {
 public:
  /// The one instance, made on first use.
  static DeviceInfo& sharedInstance();
  virtual ~DeviceInfo() = default;

  /// The device-wide location-services switch.
  virtual bool isLocationServicesEnabled();
  virtual bool isLowPowerEnabled();
  /// True for the authorisations "always" (3) and "when in use" (4).
  virtual bool locationState();
  /// Battery level in whole percent: 0 while the level is unknown (-1), else level x 100 in
  /// single precision cut toward zero (0.59 gives 58).
  virtual std::int64_t batteryStatus();
  /// The local zone's offset, e.g. "+0530"; "+0000" for none.
  virtual std::string timeOffSet();
  /// "charging", "Full", "unplugged" or "unknown".
  virtual std::string batteryState();
  virtual bool isCharging();
  /// The marketing name of UIDevice::type(), e.g. "iPhone 11" or "?unrecognized?".
  virtual std::string deviceModel();
  /// The platform's model class name without its spaces.
  virtual std::string deviceBrand();
  virtual std::string osVersion();
  virtual bool isValidTarget();
  /// "3.1.6".
  virtual std::string sdkVersion();
  /// There is no cellular provider to ask on this platform: empty text.
  virtual std::string getCarrierName();
  virtual bool networkStatus();
  virtual bool getMotionStatus();
  /// The activity code of the last single fix sent ("current_motion").
  virtual std::string currentActivity();
  /// "B", "F" or "T" as stored under "CurrentAppState"; "F" when nothing is stored.
  virtual std::string appState();

 protected:
  DeviceInfo() = default;
};

}  // namespace tarvolin
