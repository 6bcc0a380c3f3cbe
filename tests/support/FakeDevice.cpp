/*
 * Every getter and setter takes the same mutex that update() holds. A reader therefore sees either
 * the whole state before a change or the whole state after it.
 */
#include "support/FakeDevice.hpp"

#include <unistd.h>

#include <cstdio>

#include "platform/Environment.hpp"

namespace tarvolin::testing {

void FakeDevice::setBatteryMonitoringEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  state_.monitoring = enabled;
}
bool FakeDevice::isBatteryMonitoringEnabled() const {
  std::lock_guard lock(mutex_);
  return state_.monitoring;
}
float FakeDevice::batteryLevel() const {
  std::lock_guard lock(mutex_);
  // With monitoring off this returns -1 whatever level was set; the set level comes back once
  // monitoring is turned on.
  return state_.monitoring ? state_.level : -1.0f;
}
platform::BatteryState FakeDevice::batteryState() const {
  std::lock_guard lock(mutex_);
  return state_.monitoring ? state_.battery : platform::BatteryState::Unknown;
}
bool FakeDevice::isLowPowerModeEnabled() const {
  std::lock_guard lock(mutex_);
  return state_.lowPower;
}
std::string FakeDevice::machine() const {
  std::lock_guard lock(mutex_);
  return state_.machine;
}
std::string FakeDevice::kernelRelease() const {
  std::lock_guard lock(mutex_);
  return state_.kernelRelease;
}
std::string FakeDevice::systemName() const {
  std::lock_guard lock(mutex_);
  return state_.systemName;
}
std::string FakeDevice::systemVersion() const {
  std::lock_guard lock(mutex_);
  return state_.systemVersion;
}
std::string FakeDevice::model() const {
  std::lock_guard lock(mutex_);
  return state_.model;
}
std::string FakeDevice::identifierForVendor() const {
  std::lock_guard lock(mutex_);
  return state_.vendorIdentifier;
}
std::optional<std::string> FakeDevice::environment(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = state_.environment.find(name);
  // A name missing from the map gives nullopt, not an empty string.
  if (found == state_.environment.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<FakeDevice> installFakeDevice() {
  auto fake = std::make_shared<FakeDevice>();
  // The environment keeps its own reference. The caller's copy lets the test keep changing the
  // state after installing it.
  platform::Environment::current().setDevice(fake);
  return fake;
}

std::string processVendorIdentifier() {
  char vendor[40];
  // The pid fills the last twelve hex digits, zero-padded. For example, pid 4660 (0x1234) gives
  // "...-000000001234". The 24-character prefix plus 12 digits plus the terminator fits in 40
  // bytes.
  std::snprintf(vendor, sizeof vendor, "7A0E3F50-8D2B-4C1A-9F33-%012X",
                static_cast<unsigned>(::getpid()));
  return vendor;
}

}  // namespace tarvolin::testing
