#include "platform/device/Device.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/runtime/Process.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

// Far more than an identifier and the blanks around it.
constexpr std::size_t kMostVendorFileBytes = 4096;

std::string trimmed(std::string text) {
  const auto isBlank = [](unsigned char c) { return c <= ' '; };
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && isBlank(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::optional<std::string> readTrimmed(const std::filesystem::path& path) {
  auto text = readFile(path);
  if (!text) return std::nullopt;
  return trimmed(*text);
}

/// The value of the os-release field, unquoted; absent when missing or empty.
std::optional<std::string> osReleaseField(const std::string& text, const std::string& field) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind(field + "=", 0) != 0) continue;
    std::string value = trimmed(line.substr(field.size() + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

// The level for a whole percent of the kernel. Readers turn a level back into a percent by
// multiplying by 100 in single precision and cutting toward zero; the float nearest p / 100
// can give p - 1 that way (0.53f x 100 is 52.99...), so take the next float up where it does.
float levelOfPercent(long percent) {
  float level = static_cast<float>(percent) / 100.0f;
  while (static_cast<long>(level * 100.0f) < percent) level = std::nextafter(level, 2.0f);
  return level;
}

}  // namespace

std::string makeUuid() {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t r = randomUInt32();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 8-4-4-4-12 upper-case hex digits; written by hand, as this runs for every position.
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

LinuxDevice::LinuxDevice(Options options)
    : options_(std::move(options)),
      battery_(options_.refreshInterval),
      lowPower_(options_.refreshInterval) {}

void LinuxDevice::setBatteryMonitoringEnabled(bool enabled) {
  {
    std::lock_guard lock(mutex_);
    monitoring_ = enabled;
  }
  // Monitoring starts with a fresh reading, not with one kept from before it was off.
  if (enabled) battery_.drop();
}

bool LinuxDevice::isBatteryMonitoringEnabled() const {
  std::lock_guard lock(mutex_);
  return monitoring_;
}

LinuxDevice::Battery LinuxDevice::readBattery() const {
  std::error_code error;
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : std::filesystem::directory_iterator(options_.powerSupplyRoot, error)) {
    folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());  // the first battery by name, e.g. BAT0
  const auto folder = std::find_if(folders.begin(), folders.end(), [](const auto& candidate) {
    return readTrimmed(candidate / "type") == "Battery";
  });
  if (folder == folders.end()) return {};

  Battery battery;
  if (const auto capacity = readTrimmed(*folder / "capacity"); capacity && !capacity->empty()) {
    char* end = nullptr;
    const long percent = std::strtol(capacity->c_str(), &end, 10);
    if (*end == '\0' && percent >= 0 && percent <= 100) battery.level = levelOfPercent(percent);
  }
  const auto status = readTrimmed(*folder / "status");
  if (status == "Charging") {
    battery.state = BatteryState::Charging;
  } else if (status == "Full") {
    battery.state = BatteryState::Full;
  } else if (status == "Discharging" || status == "Not charging") {
    battery.state = BatteryState::Unplugged;
  }
  return battery;
}

LinuxDevice::Battery LinuxDevice::battery() const {
  if (!isBatteryMonitoringEnabled()) return {};
  return battery_.get(Environment::current().clock()->now(), [this] { return readBattery(); });
}

float LinuxDevice::batteryLevel() const {
  return battery().level;
}

BatteryState LinuxDevice::batteryState() const {
  return battery().state;
}

bool LinuxDevice::isLowPowerModeEnabled() const {
  return lowPower_.get(Environment::current().clock()->now(),
                       [this] { return readTrimmed(options_.platformProfile) == "low-power"; });
}

const LinuxDevice::Identification& LinuxDevice::identification() const {
  // None of it changes while the process runs.
  std::call_once(identificationOnce_, [this] {
    utsname name{};
    ::uname(&name);
    const auto osRelease = readFile(options_.osRelease).value_or(std::string());
    identification_.machine = name.machine;
    identification_.kernelRelease = name.release;
    // os-release's ID is one word ("debian"), so the name fits blank-separated texts.
    identification_.systemName = osReleaseField(osRelease, "ID").value_or(name.sysname);
    identification_.systemVersion = osReleaseField(osRelease, "VERSION_ID").value_or(name.release);
  });
  return identification_;
}

std::string LinuxDevice::machine() const {
  return identification().machine;
}

std::string LinuxDevice::kernelRelease() const {
  return identification().kernelRelease;
}

std::string LinuxDevice::systemName() const {
  return identification().systemName;
}

std::string LinuxDevice::systemVersion() const {
  return identification().systemVersion;
}

std::string LinuxDevice::identifierForVendor() const {
  std::lock_guard lock(mutex_);
  if (!vendorIdentifier_.empty()) return vendorIdentifier_;
  // A file of the library's own: nothing but a regular file of an identifier's size is read.
  const auto stored = readKeptFile(options_.vendorIdentifierFile, kMostVendorFileBytes);
  if (const auto id = trimmed(stored.value_or(std::string())); id.size() == 36) {
    vendorIdentifier_ = id;
  } else {
    vendorIdentifier_ = makeUuid();
    // Kept whole from now on; the disk catches up in the background.
    writeFileAtomically(options_.vendorIdentifierFile, vendorIdentifier_, 0600,
                        FileSync::InBackground);
  }
  return vendorIdentifier_;
}

std::optional<std::string> LinuxDevice::environment(const std::string& name) const {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace tarvolin::platform
