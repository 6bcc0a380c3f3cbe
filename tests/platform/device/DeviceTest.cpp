/*
 * Tests LinuxDevice against files the test writes into a fresh folder. The files cover battery
 * level and state from power supply entries, the low-power profile, the os-release identification
 * and a vendor identifier kept in its own file. The virtual loop's clock decides when power files
 * are read again. This shows that answers come from memory for under a second and that the
 * identification is read once.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/Environment.hpp"
#include "platform/device/Device.hpp"
#include "platform/storage/Files.hpp"
#include "support/FreshSandbox.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::platform {
namespace {

using namespace std::chrono_literals;

class DeviceFixture : public ::testing::Test {
 protected:
  // Installed so advanceBy moves the clock the device uses to decide when to read again.
  std::shared_ptr<testing::VirtualLoop> loop = testing::installVirtualLoop();
  std::filesystem::path root = testing::freshFolder();  // no file of another test's device

  void write(const std::filesystem::path& relative, const std::string& text) {
    ASSERT_TRUE(writeFileAtomically(root / relative, text, 0644));
  }

  // Points every path the device reads under root, so each test decides the files' contents.
  LinuxDevice device() {
    LinuxDevice::Options options;
    options.powerSupplyRoot = root / "power_supply";
    options.platformProfile = root / "platform_profile";
    options.osRelease = root / "os-release";
    options.vendorIdentifierFile = root / "vendor";
    return LinuxDevice(options);
  }
};

TEST_F(DeviceFixture, BatteryFromSysfs) {
  write("power_supply/AC/type", "Mains\n");
  write("power_supply/BAT0/type", "Battery\n");
  // From the table: "Not charging" reads as Unplugged. A capacity that is not a number, or is
  // above 100, gives no level.
  const struct {
    std::string capacity, status;
    int percent;  // -1: no level
    BatteryState state;
  } cases[] = {
      {"59\n", "Discharging\n", 59, BatteryState::Unplugged},
      {"100\n", "Full\n", 100, BatteryState::Full},
      {"0\n", "Charging\n", 0, BatteryState::Charging},
      {"80\n", "Not charging\n", 80, BatteryState::Unplugged},
      {"garbage\n", "Unknown\n", -1, BatteryState::Unknown},
      {"101\n", "\n", -1, BatteryState::Unknown},
  };
  auto d = device();
  // Before monitoring is on, the device reports no level and Unknown, whatever the files hold.
  EXPECT_EQ(d.batteryLevel(), -1.0f);  // monitoring off
  EXPECT_EQ(d.batteryState(), BatteryState::Unknown);
  d.setBatteryMonitoringEnabled(true);
  for (const auto& c : cases) {
    write("power_supply/BAT0/capacity", c.capacity);
    write("power_supply/BAT0/status", c.status);
    // One second on, so the device reads the files just written instead of giving its last answer.
    loop->advanceBy(1s);
    const float level = d.batteryLevel();
    if (c.percent < 0) {
      EXPECT_EQ(level, -1.0f) << c.capacity;
    } else {
      EXPECT_NEAR(level, c.percent / 100.0, 1e-6) << c.capacity;
      // The level times 100 must truncate back to the same percent, e.g. 59 and not 58.
      EXPECT_EQ(static_cast<int>(level * 100.0f), c.percent) << c.capacity;
    }
    EXPECT_EQ(d.batteryState(), c.state) << c.status;
  }
  d.setBatteryMonitoringEnabled(false);
  EXPECT_EQ(d.batteryLevel(), -1.0f);
}

TEST_F(DeviceFixture, NoBatteryReadsAsNone) {
  write("power_supply/AC/type", "Mains\n");
  auto d = device();
  d.setBatteryMonitoringEnabled(true);
  // Only a mains supply exists, so there is no level to report.
  EXPECT_EQ(d.batteryLevel(), -1.0f);
  EXPECT_EQ(d.batteryState(), BatteryState::Unknown);
}

TEST_F(DeviceFixture, SystemAndPowerProfile) {
  // Name and version come from ID and VERSION_ID, with the quotes removed, not from PRETTY_NAME.
  write("os-release",
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n");
  write("platform_profile", "low-power\n");
  auto d = device();
  EXPECT_EQ(d.systemName(), "debian");
  EXPECT_EQ(d.systemVersion(), "12");
  EXPECT_TRUE(d.isLowPowerModeEnabled());
  write("platform_profile", "balanced\n");
  loop->advanceBy(1s);
  EXPECT_FALSE(d.isLowPowerModeEnabled());
  // These come from the running system, not from files under root.
  EXPECT_FALSE(d.machine().empty());
  EXPECT_FALSE(d.kernelRelease().empty());
}

TEST_F(DeviceFixture, AnswersFromMemoryAndReadsPowerAgainAtMostOnceASecond) {
  write("power_supply/BAT0/type", "Battery\n");
  write("power_supply/BAT0/capacity", "50\n");
  write("power_supply/BAT0/status", "Discharging\n");
  write("platform_profile", "low-power\n");
  write("os-release", "ID=debian\nVERSION_ID=12\n");
  auto d = device();
  d.setBatteryMonitoringEnabled(true);
  const auto machine = d.machine();
  const auto release = d.kernelRelease();
  struct Seen {
    int percent;
    BatteryState state;
    bool lowPower;
    std::string name, version;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [&] {
    return Seen{static_cast<int>(d.batteryLevel() * 100.0f), d.batteryState(),
                d.isLowPowerModeEnabled(), d.systemName(), d.systemVersion()};
  };
  const Seen first{50, BatteryState::Unplugged, true, "debian", "12"};
  EXPECT_EQ(seen(), first);

  write("power_supply/BAT0/capacity", "40\n");
  write("power_supply/BAT0/status", "Charging\n");
  write("platform_profile", "balanced\n");
  write("os-release", "ID=other\nVERSION_ID=13\n");
  // At 999 ms every answer is still the first reading. At a full second the power values change,
  // while the os-release values stay as first read.
  loop->advanceBy(999ms);
  EXPECT_EQ(seen(), first);
  loop->advanceBy(1ms);
  // The system's identification cannot change while the process runs: read once.
  EXPECT_EQ(seen(), (Seen{40, BatteryState::Charging, false, "debian", "12"}));
  EXPECT_EQ(d.machine(), machine);
  EXPECT_EQ(d.kernelRelease(), release);

  // Switching monitoring on starts from a fresh reading.
  write("power_supply/BAT0/capacity", "30\n");
  // The capacity changes without a clock advance, yet turning monitoring on again reads 30 at
  // once.
  d.setBatteryMonitoringEnabled(false);
  EXPECT_EQ(d.batteryLevel(), -1.0f);
  d.setBatteryMonitoringEnabled(true);
  EXPECT_EQ(static_cast<int>(d.batteryLevel() * 100.0f), 30);
}

TEST_F(DeviceFixture, VendorIdentifierIsMadeOnceAndKept) {
  // A second device reads the same value back from the vendor file; index 14 is the version digit
  // of a version 4 UUID.
  const auto first = device().identifierForVendor();
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first[14], '4');
  EXPECT_EQ(device().identifierForVendor(), first);  // read back from its file
  EXPECT_NE(makeUuid(), makeUuid());
  // A version 4 UUID in upper-case hex, whatever the random bytes.
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (int i = 0; i < 64; ++i) {
    const auto uuid = makeUuid();
    EXPECT_TRUE(std::regex_match(uuid, shape)) << uuid;
  }
}

}  // namespace
}  // namespace tarvolin::platform
