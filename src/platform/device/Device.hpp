// The device: battery, power mode, machine and system identification, the vendor identifier
// and environment reads.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/Refreshed.hpp"

namespace tarvolin::platform {

enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

class Device {
 public:
  virtual ~Device() = default;

  virtual void setBatteryMonitoringEnabled(bool enabled) = 0;
  virtual bool isBatteryMonitoringEnabled() const = 0;
  /// 0.0 to 1.0; -1 while monitoring is off or when the device has no battery. Where the system
  /// reports whole percents, the level is the one whose single-precision product with 100 cuts
  /// back to that percent.
  virtual float batteryLevel() const = 0;
  /// Unknown while monitoring is off or when the device has no battery.
  virtual BatteryState batteryState() const = 0;
  virtual bool isLowPowerModeEnabled() const = 0;

  /// The machine identifier of the system identification (uname's machine field).
  virtual std::string machine() const = 0;
  /// The kernel release of the system identification.
  virtual std::string kernelRelease() const = 0;
  virtual std::string systemName() const = 0;
  virtual std::string systemVersion() const = 0;
  /// The device's model class name ("iPhone" on a phone).
  virtual std::string model() const = 0;
  /// A UUID made once for this installation; kept outside the wipeable settings.
  virtual std::string identifierForVendor() const = 0;
  virtual std::optional<std::string> environment(const std::string& name) const = 0;
};

/// Reads the battery from /sys/class/power_supply, the power profile from the ACPI platform
/// profile, the system from uname and os-release. Every path can be pointed at a fixture.
///
/// Readers answer from memory: the system's identification is read once, at the first reader
/// that needs it; battery and power profile are read again at most once per refresh interval of
/// the environment's clock, and the battery also when monitoring is switched on.
class LinuxDevice final : public Device {
 public:
  struct Options {
    std::filesystem::path powerSupplyRoot = "/sys/class/power_supply";
    std::filesystem::path platformProfile = "/sys/firmware/acpi/platform_profile";
    std::filesystem::path osRelease = "/etc/os-release";
    std::filesystem::path vendorIdentifierFile;  // required
    std::string model = "Linux";
    Duration refreshInterval = std::chrono::seconds(1);
  };

  explicit LinuxDevice(Options options);

  void setBatteryMonitoringEnabled(bool enabled) override;
  bool isBatteryMonitoringEnabled() const override;
  float batteryLevel() const override;
  BatteryState batteryState() const override;
  bool isLowPowerModeEnabled() const override;
  std::string machine() const override;
  std::string kernelRelease() const override;
  std::string systemName() const override;
  std::string systemVersion() const override;
  std::string model() const override { return options_.model; }
  std::string identifierForVendor() const override;
  std::optional<std::string> environment(const std::string& name) const override;

 private:
  struct Battery {
    float level = -1.0f;
    BatteryState state = BatteryState::Unknown;
  };
  struct Identification {
    std::string machine, kernelRelease, systemName, systemVersion;
  };

  Battery battery() const;
  Battery readBattery() const;
  const Identification& identification() const;

  const Options options_;
  mutable std::mutex mutex_;
  bool monitoring_ = false;
  mutable std::string vendorIdentifier_;
  mutable Refreshed<Battery> battery_;
  mutable Refreshed<bool> lowPower_;
  mutable std::once_flag identificationOnce_;
  mutable Identification identification_;
};

/// A random (version 4) UUID in upper-case hex with hyphens.
std::string makeUuid();

}  // namespace tarvolin::platform
