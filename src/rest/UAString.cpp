/*
 * Builds the user-agent text from the current environment: the host app's short version, the
 * device model, the system name and version, the HTTP library version and a trimmed kernel
 * release, joined by single spaces. A part the platform cannot supply becomes empty, but its
 * prefix and separators stay, so the text keeps the same number of slots.
 */
#include "rest/UAString.hpp"

#include <algorithm>

#include "foundation/DeviceInfo.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

// The ASCII control range: every byte below 0x20, the zero byte among them, plus DEL at 0x7f.
bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// The release as the system identification holds it: control characters (the zero bytes that
// pad the field among them) trimmed from both ends.
std::string darwinVersion(const std::string& release) {
  if (std::any_of(release.begin(), release.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // Any byte of 0x80 or above drops the whole release rather than trimming it.
    return {};
  }
  const auto first = std::find_if_not(release.begin(), release.end(), isControl);
  const auto last = std::find_if_not(release.rbegin(), release.rend(), isControl).base();
  // When every byte is a control character, first is end and last is begin, so first < last fails
  // and the result is empty; a release padded with zero bytes loses only the padding.
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::string UAString() {
  auto& environment = platform::Environment::current();
  const auto application = environment.application();
  const auto device = environment.device();

  const std::string appNameAndVersion =
      "TarvolinSDK/" + (application ? application->bundleShortVersion() : std::string());
  const std::string deviceName = DeviceInfo::sharedInstance().deviceModel();
  const std::string deviceVersion =
      device ? device->systemName() + "/" + device->systemVersion() : std::string("/");
  const std::string CFNetworkVersion = "CFNetwork/" + platform::httpLibraryVersion();
  const std::string DarwinVersion =
      "Darwin/" + (device ? darwinVersion(device->kernelRelease()) : std::string());
  return appNameAndVersion + " " + deviceName + " " + deviceVersion + " " + CFNetworkVersion + " " +
         DarwinVersion;
}

}  // namespace tarvolin
