/*
 * Checks what DeviceInfo reports about the device, with every answer read from fakes installed in
 * the process environment. A fake device supplies the battery, model and system fields, a
 * simulated location service and motion authorization supply the permissions, and fake or
 * route-table reachability supplies the network. Each test changes one fake and asks the shared
 * DeviceInfo straight away, so the answers are read live at each call. The last test checks the
 * model-name table and the machine-identifier table against each other.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/DeviceInfo.hpp"
#include "foundation/Model.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/SuiteOnDisk.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "platform/storage/Files.hpp"
#include "rest/ReachabilityCheck.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeReachability.hpp"
#include "support/ScopedTimeZone.hpp"
#include "support/VirtualLoop.hpp"
#include "tracking/PermissionCheck.hpp"

namespace tarvolin {
namespace {

using platform::AuthorizationStatus;
using platform::BatteryState;

// Member initialisers run when the fixture is built, so the fake device and reachability are in
// place before SetUp. The virtual loop, location service and motion authorization are set only
// after the base has reset the settings.
class DeviceInfoTest : public testing::FreshSettings {
 protected:
  void SetUp() override {
    FreshSettings::SetUp();
    loop = testing::installVirtualLoop();
    auto& env = platform::Environment::current();
    env.setLocationService(location);
    env.setMotion(std::make_shared<platform::MotionAuthorization>());
  }

  // A reference to the process-wide instance; every test reads through this same object, which is
  // why the fakes behind it are swapped instead.
  DeviceInfo& info = DeviceInfo::sharedInstance();
  std::shared_ptr<testing::VirtualLoop> loop;
  std::shared_ptr<testing::FakeDevice> device = testing::installFakeDevice();
  std::shared_ptr<testing::FakeReachability> reachability = testing::installFakeReachability();
  std::shared_ptr<platform::SimulatedLocationService> location =
      std::make_shared<platform::SimulatedLocationService>();
};

TEST_F(DeviceInfoTest, Battery) {
  // Until monitoring is on the level is unknown.
  device->update([](auto& s) {
    s.level = 0.59f;
    s.battery = BatteryState::Charging;
  });
  // With monitoring off, the fake's level and state are not passed on: the percent is 0, the state
  // is unknown and it is not charging.
  EXPECT_EQ(info.batteryStatus(), 0);
  EXPECT_EQ(info.batteryState(), "unknown");
  EXPECT_FALSE(info.isCharging());

  device->setBatteryMonitoringEnabled(true);
  const struct {
    float level;
    BatteryState state;
    std::int64_t percent;
    const char* text;
  } cases[] = {
      {0.59f, BatteryState::Charging, 58, "charging"}, {1.0f, BatteryState::Full, 100, "Full"},
      {0.0f, BatteryState::Unplugged, 0, "unplugged"}, {-1.0f, BatteryState::Unknown, 0, "unknown"},
      {0.5f, BatteryState::Unknown, 50, "unknown"},
  };
  // Each row gives a level and state and what should come back. 0.59f lies slightly below 0.59, so
  // times 100 it is 58.99…; the expected 58 shows the percent is cut, not rounded. A level of -1
  // gives 0, and an unknown state with a known level still gives that level. State texts are
  // compared exactly, including the capital in Full.
  for (const auto& c : cases) {
    device->update([&](auto& s) {
      s.level = c.level;
      s.battery = c.state;
    });
    EXPECT_EQ(info.batteryStatus(), c.percent) << c.level;
    EXPECT_EQ(info.batteryState(), c.text) << c.level;
    // Only Charging counts as charging; Full does not.
    EXPECT_EQ(info.isCharging(), c.state == BatteryState::Charging);
  }
}

TEST_F(DeviceInfoTest, LinuxBatteryGivesBackThePercentTheSystemShows) {
  // The kernel reports whole percents; the single-precision rule must not turn one into the
  // percent below it (the float nearest 0.53 times 100 is 52.99...).
  const auto supply = platform::Environment::current().sandbox()->root() / "power_supply";
  // A BAT0 entry of type Battery, under a folder in the sandbox, stands in for the system's power
  // supply that the device built below reads.
  ASSERT_TRUE(platform::writeFileAtomically(supply / "BAT0" / "type", "Battery\n", 0644));
  platform::LinuxDevice::Options options;
  options.powerSupplyRoot = supply;
  options.vendorIdentifierFile = supply / "vendor";
  auto linuxDevice = std::make_shared<platform::LinuxDevice>(options);
  linuxDevice->setBatteryMonitoringEnabled(true);
  platform::Environment::current().setDevice(linuxDevice);
  // Every whole percent from 0 to 100 is written and read back, so any value the float rule would
  // push down, 53 among them, fails here.
  for (int percent = 0; percent <= 100; ++percent) {
    ASSERT_TRUE(platform::writeFileAtomically(supply / "BAT0" / "capacity",
                                              std::to_string(percent) + "\n", 0644));
    loop->advanceBy(std::chrono::seconds(1));  // the device reads its files once a second
    EXPECT_EQ(info.batteryStatus(), percent);
  }
}

TEST_F(DeviceInfoTest, PermissionsAndNetwork) {
  // Only the two authorized statuses count as granted; undetermined, restricted and denied all
  // report false.
  const std::pair<AuthorizationStatus, bool> statuses[] = {
      {AuthorizationStatus::NotDetermined, false},
      {AuthorizationStatus::Restricted, false},
      {AuthorizationStatus::Denied, false},
      {AuthorizationStatus::AuthorizedAlways, true},
      {AuthorizationStatus::AuthorizedWhenInUse, true},
  };
  for (const auto& [status, granted] : statuses) {
    location->setAuthorization(status);
    EXPECT_EQ(info.locationState(), granted) << static_cast<int>(status);
  }
  EXPECT_TRUE(info.isLocationServicesEnabled());
  // The services switch is separate from authorization: the status is still the last one the loop
  // set, and turning the switch off alone makes the answer false.
  location->setLocationServicesEnabled(false);
  EXPECT_FALSE(info.isLocationServicesEnabled());

  using platform::MotionAuthorizationStatus;
  auto motion = platform::Environment::current().motion();
  // Every status but Authorized reads as not authorized, both through the permission check and
  // through DeviceInfo.
  for (auto status : {MotionAuthorizationStatus::NotDetermined, MotionAuthorizationStatus::Denied,
                      MotionAuthorizationStatus::Restricted}) {
    motion->setStatus(status);
    EXPECT_FALSE(PermissionCheck::isCoreMotionAuthorized());
    EXPECT_FALSE(info.getMotionStatus());
  }
  motion->setStatus(MotionAuthorizationStatus::Authorized);
  EXPECT_TRUE(info.getMotionStatus());

  using platform::ConnectionKind;
  const std::pair<ConnectionKind, bool> kinds[] = {
      {ConnectionKind::Wifi, true},
      {ConnectionKind::Cellular, true},
      {ConnectionKind::None, false},
      {ConnectionKind::Unavailable, false},
  };
  // Both the reachability check and DeviceInfo follow the installed reachability at each call;
  // only Wifi and Cellular count as connected.
  for (const auto& [kind, up] : kinds) {
    reachability->setConnection(kind);
    EXPECT_EQ(ReachabilityCheck::isConnectedToNetwork(), up);
    EXPECT_EQ(info.networkStatus(), up);
  }
  // Route tables that cannot be read mean no network.
  platform::RouteTableReachability::Options unreadable;
  unreadable.ipv4Routes = unreadable.ipv6Routes = "/nonexistent/route";
  platform::Environment::current().setReachability(
      std::make_shared<platform::RouteTableReachability>(unreadable));
  EXPECT_FALSE(ReachabilityCheck::isConnectedToNetwork());
}

// With nothing stored, the app state reads F and the activity reads empty; after that each returns
// the string stored under its key.
TEST_F(DeviceInfoTest, SettingsSystemAndOffset) {
  EXPECT_EQ(info.appState(), "F");
  SharedUtil::setDefaultString("B", KcurrentAppState);
  EXPECT_EQ(info.appState(), "B");
  EXPECT_EQ(info.currentActivity(), "");
  SharedUtil::setDefaultString("M", kCurrentMotion);
  EXPECT_EQ(info.currentActivity(), "M");

  device->update([](auto& s) {
    s.model = "Linux Work Station";
    s.systemVersion = "12.4";
    s.lowPower = true;
  });
  // The brand is the model text with its blanks taken out: "Linux Work Station" becomes
  // "LinuxWorkStation".
  EXPECT_EQ(info.deviceBrand(), "LinuxWorkStation");
  EXPECT_EQ(info.osVersion(), "12.4");
  EXPECT_TRUE(info.isLowPowerEnabled());
  EXPECT_EQ(info.sdkVersion(), "3.1.6");
  EXPECT_TRUE(info.isValidTarget());
  EXPECT_EQ(info.getCarrierName(), "");

  const std::pair<const char*, const char*> zones[] = {
      {"UTC0", "+0000"},     {"IST-5:30", "+0530"}, {"NPT-5:45", "+0545"},
      {"NST+3:30", "-0330"}, {"XXX+0:30", "-0030"},
  };
  // The TZ strings are POSIX style, where the sign is the reverse of the offset. IST-5:30 is 5 h
  // 30 ahead and gives +0530, while XXX+0:30 is half an hour behind and checks that an offset
  // under an hour keeps its minus sign as -0030.
  for (const auto& [zone, offset] : zones) {
    testing::ScopedTimeZone tz(zone);
    EXPECT_EQ(info.timeOffSet(), offset) << zone;
  }
}

TEST_F(DeviceInfoTest, ModelFromTheMachineIdentifier) {
  const struct {
    const char* machine;
    std::optional<std::string> simulated;
    const char* model;
  } cases[] = {
      {"iPhone13,4", std::nullopt, "iPhone 12 Pro Max"},
      {"iPad4,2", std::nullopt, "iPad Air "},
      {"iPad8,10", std::nullopt, "iPad Pro 11\" 2nd gen"},
      {"iPhone14,2", std::nullopt, "?unrecognized?"},
      {"iphone13,4", std::nullopt, "?unrecognized?"},
      {"arm64", "iPhone12,1", "?unrecognized?"},
      {"x86_64", "iPhone12,1", "iPhone 11"},
      {"i386", "AppleTV6,2", "Apple TV 4K"},
      {"x86_64", std::nullopt, "simulator/sandbox"},
      {"x86_64", "iPhone99,9", "simulator/sandbox"},
      {"x86_64", "x86_64", "simulator/sandbox"},
  };
  // The machine identifier is looked up as it is, case included, so a lowercase one is
  // unrecognized. Only the x86_64 and i386 rows take the simulated identifier from the
  // environment; arm64 with one set is looked up by its own name. A simulated identifier that is
  // missing, unknown or itself a simulator machine gives the simulator name.
  for (const auto& c : cases) {
    device->update([&](auto& s) {
      s.machine = c.machine;
      // Cleared for every row, so a simulated identifier from one row cannot carry over into a row
      // that sets none.
      s.environment.clear();
      if (c.simulated) s.environment["SIMULATOR_MODEL_IDENTIFIER"] = *c.simulated;
    });
    EXPECT_EQ(info.deviceModel(), c.model) << c.machine;
  }
}

// Model values run from 0 to 71 with unrecognized last, and each has a distinct name that reads
// back to the same value. Every identifier maps back through modelForMachine to its table model.
// With 71 distinct models named out of 72, each model except unrecognized has at least one
// identifier.
TEST(ModelTable, SeventyTwoModelsAndOneHundredThirtyEightIdentifiers) {
  EXPECT_EQ(static_cast<int>(Model::unrecognized), 71);
  std::set<std::string> names;
  for (int i = 0; i <= 71; ++i) {
    const auto model = static_cast<Model>(i);
    names.insert(rawText(model));
    EXPECT_EQ(modelFromRawText(rawText(model)), model) << i;
  }
  EXPECT_EQ(names.size(), 72u);
  EXPECT_FALSE(modelFromRawText("iPad Air"));  // the blank belongs to the name

  const auto table = machineIdentifiers();
  EXPECT_EQ(table.size(), 138u);
  std::set<std::string> ids;
  std::set<Model> named;
  for (const auto& entry : table) {
    ids.insert(entry.identifier);
    named.insert(entry.model);
    EXPECT_EQ(modelForMachine(entry.identifier), entry.model) << entry.identifier;
  }
  EXPECT_EQ(ids.size(), 138u);
  EXPECT_EQ(named.size(), 71u);
  EXPECT_EQ(named.count(Model::unrecognized), 0u);

  // Spot checks of names with trailing blanks, inch marks and ordinals, which the round trip above
  // would pass even if they were wrong.
  const std::pair<Model, const char*> names_[] = {
      {Model::simulator, "simulator/sandbox"},
      {Model::iPod6, "iPod 6"},
      {Model::iPadAir, "iPad Air "},
      {Model::iPadPro9_7, "iPad Pro 9.7\""},
      {Model::iPadPro2_11, "iPad Pro 11\" 2nd gen"},
      {Model::iPadPro4_12_9, "iPad Pro 4 12.9\""},
      {Model::iPhoneSE2, "iPhone SE 2nd gen"},
      {Model::iPhone12ProMax, "iPhone 12 Pro Max"},
      {Model::AppleWatch1, "Apple Watch 1gen"},
      {Model::AppleWatchSE, "Apple Watch Special Edition"},
      {Model::AppleTV_4K, "Apple TV 4K"},
      {Model::unrecognized, "?unrecognized?"},
  };
  for (const auto& [model, text] : names_) EXPECT_EQ(rawText(model), text);
  // Identifiers whose digits do not match the model's number, such as iPod7,1 for iPod6, so a rule
  // built from the digits would get them wrong.
  const std::pair<const char*, Model> ids_[] = {
      {"iPod7,1", Model::iPod6},          {"iPad6,11", Model::iPad5},
      {"iPad11,3", Model::iPadAir3},      {"iPad5,1", Model::iPadMini4},
      {"iPhone7,1", Model::iPhone6Plus},  {"iPhone10,6", Model::iPhoneX},
      {"Watch5,12", Model::AppleWatchSE}, {"AppleTV5,3", Model::AppleTV4},
  };
  for (const auto& [id, model] : ids_) EXPECT_EQ(modelForMachine(id), model) << id;
}

}  // namespace
}  // namespace tarvolin
