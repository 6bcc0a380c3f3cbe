// A device the test sets: battery, power mode, machine identifier, model, system version and
// environment variables. Safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/device/Device.hpp"

namespace tarvolin::testing {

class FakeDevice final : public platform::Device {
 public:
  struct State {
    bool monitoring = false;
    float level = -1.0f;
    platform::BatteryState battery = platform::BatteryState::Unknown;
    bool lowPower = false;
    std::string machine = "arm64";
    std::string kernelRelease = "6.1.0";
    std::string systemName = "debian";
    std::string systemVersion = "12";
    std::string model = "iPhone";
    std::string vendorIdentifier = "00000000-0000-4000-8000-000000000000";
    std::map<std::string, std::string> environment;
  };

  /// Changes the state under the device's lock.
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    change(state_);
  }

  void setBatteryMonitoringEnabled(bool enabled) override;
  bool isBatteryMonitoringEnabled() const override;
  /// The set level while monitoring is on; -1 otherwise.
  float batteryLevel() const override;
  /// The set state while monitoring is on; Unknown otherwise.
  platform::BatteryState batteryState() const override;
  bool isLowPowerModeEnabled() const override;
  std::string machine() const override;
  std::string kernelRelease() const override;
  std::string systemName() const override;
  std::string systemVersion() const override;
  std::string model() const override;
  std::string identifierForVendor() const override;
  std::optional<std::string> environment(const std::string& name) const override;

 private:
  mutable std::mutex mutex_;
  State state_;
};

/// Installs a fresh fake device in the environment.
std::shared_ptr<FakeDevice> installFakeDevice();

/// A vendor identifier of this process's own: the client ids derived from it never let two test
/// processes that reach one broker take over each other's sessions.
std::string processVendorIdentifier();

}  // namespace tarvolin::testing
