/*
 * Answers each question about the device by asking the current platform environment, or the
 * settings store through SharedUtil, at the moment of the call, and keeps nothing between calls. A
 * missing device or location service gives a neutral answer (false, 0, empty text or "unknown")
 * instead of failing, so every reader can run before the platform is set up.
 */
#include "foundation/DeviceInfo.hpp"

#include "foundation/Model.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"
#include "rest/ReachabilityCheck.hpp"
#include "tracking/PermissionCheck.hpp"

namespace tarvolin {

namespace {

// Looked up anew on each call, so the next reader sees a replaced environment.
std::shared_ptr<platform::Device> device() {
  return platform::Environment::current().device();
}

std::shared_ptr<platform::LocationService> locationService() {
  return platform::Environment::current().locationService();
}

}  // namespace

DeviceInfo& DeviceInfo::sharedInstance() {
  // Allocated once and never deleted, so no exit-time destructor runs while another thread may
  // still use the instance.
  static DeviceInfo* instance = new DeviceInfo();  // used from any thread until exit
  return *instance;
}

bool DeviceInfo::isLocationServicesEnabled() {
  auto service = locationService();
  return service && service->locationServicesEnabled();
}

bool DeviceInfo::isLowPowerEnabled() {
  auto d = device();
  return d && d->isLowPowerModeEnabled();
}

bool DeviceInfo::locationState() {
  auto service = locationService();
  if (!service) return false;
  // Only the authorisation status decides here; the device-wide switch is read on its own by
  // isLocationServicesEnabled.
  return platform::isAuthorized(service->authorizationStatus());
}

std::int64_t DeviceInfo::batteryStatus() {
  auto d = device();
  // A level of -1 means unknown and maps to 0 rather than to a negative percent.
  if (!d || d->batteryLevel() == -1.0f) return 0;
  // The product is formed in single precision, as the platform does (0.59f x 100 is 58.99...).
  const float percent = d->batteryLevel() * 100.0f;
  return toInt(static_cast<double>(percent));
}

std::string DeviceInfo::timeOffSet() {
  const auto now = platform::Environment::current().clock()->now();
  auto text = offsetFromUTC(platform::localTime(now).secondsFromGMT);
  // offsetFromUTC turns the zone's offset in seconds into text; when it yields nothing, the reply
  // falls back to "+0000" so the field is never empty.
  return text.empty() ? "+0000" : text;
}

std::string DeviceInfo::batteryState() {
  auto d = device();
  // A missing device is treated as Unknown, which reaches the final "unknown", as any value
  // outside the listed cases would.
  switch (d ? d->batteryState() : platform::BatteryState::Unknown) {
    case platform::BatteryState::Charging:
      return "charging";
    case platform::BatteryState::Full:
      return "Full";
    case platform::BatteryState::Unplugged:
      return "unplugged";
    case platform::BatteryState::Unknown:
      break;
  }
  return "unknown";
}

bool DeviceInfo::isCharging() {
  auto d = device();
  return d && d->batteryState() == platform::BatteryState::Charging;
}

std::string DeviceInfo::deviceModel() {
  return rawText(UIDevice::type());
}

std::string DeviceInfo::deviceBrand() {
  auto d = device();
  return d ? whiteSpacesRemoved(d->model()) : std::string();
}

std::string DeviceInfo::osVersion() {
  auto d = device();
  return d ? d->systemVersion() : std::string();
}

bool DeviceInfo::isValidTarget() {
  return true;
}

std::string DeviceInfo::sdkVersion() {
  return kSDKVersion;
}

std::string DeviceInfo::getCarrierName() {
  return {};
}

bool DeviceInfo::networkStatus() {
  return ReachabilityCheck::isConnectedToNetwork();
}

bool DeviceInfo::getMotionStatus() {
  return PermissionCheck::isCoreMotionAuthorized();
}

std::string DeviceInfo::currentActivity() {
  return SharedUtil::getDefaultString(kCurrentMotion);
}

std::string DeviceInfo::appState() {
  auto state = SharedUtil::getDefaultString(KcurrentAppState);
  // An empty stored value, including a key never written, reads as kAppStateForeground.
  return state.empty() ? kAppStateForeground : state;
}

}  // namespace tarvolin
