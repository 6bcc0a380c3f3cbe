/*
 * Tests how reachability is found from kernel route tables and how it is reported to observers.
 * The pure parsers and the description strings are checked first. Then a RouteTableReachability
 * reads route files written into the sandbox, while a virtual loop advances time so that the
 * cached answer and the monitor's polling can be observed. Monitors post
 * kReachabilityChangedNotification through the loop, never inline. The fake reachability must
 * drive started monitors in the same way.
 */
#include <gtest/gtest.h>

#include "platform/Environment.hpp"
#include "platform/device/Reachability.hpp"
#include "platform/storage/Files.hpp"
#include "support/FakeReachability.hpp"
#include "support/OwnNotificationCenter.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::platform {
namespace {

using namespace std::chrono_literals;

const std::string kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// kUpDefault and kDownDefault differ only in the Flags column, and the tests accept only the first
// as a usable default route.
const std::string kUpDefault = "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
// This row differs from a default route in its Destination and Mask columns, so on its own it
// never counts.
const std::string kLocalNet = "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
const std::string kDownDefault = "eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n";

TEST(Reachability, ReadsTheDefaultRouteFromRouteTables) {
  EXPECT_TRUE(hasDefaultRouteIpv4(kHeader + kLocalNet + kUpDefault));
  EXPECT_FALSE(hasDefaultRouteIpv4(kHeader + kLocalNet));
  EXPECT_FALSE(hasDefaultRouteIpv4(kHeader + kDownDefault));
  EXPECT_FALSE(hasDefaultRouteIpv4(kHeader));
  EXPECT_FALSE(hasDefaultRouteIpv4(""));
  // A malformed row makes the parser answer false rather than fail.
  EXPECT_FALSE(hasDefaultRouteIpv4(kHeader + "eth0 zz yy\n"));

  const std::string zero(32, '0');
  const std::string v6Default = zero + " 00 " + zero + " 00 fe800000000000000000000000000001 " +
                                "00000400 00000001 00000000 00000003 wlan0\n";
  const std::string v6Reject =
      zero + " 00 " + zero + " 00 " + zero + " ffffffff 00000001 00000000 00200200 lo\n";
  // The reject row comes first here, so a true result shows that the parser keeps scanning past a
  // row that does not qualify.
  EXPECT_TRUE(hasDefaultRouteIpv6(v6Reject + v6Default));
  EXPECT_FALSE(hasDefaultRouteIpv6(v6Reject));

  EXPECT_EQ(description(ConnectionKind::None), "No Connection");
  EXPECT_EQ(description(ConnectionKind::Wifi), "WiFi");
  EXPECT_EQ(description(ConnectionKind::Cellular), "Cellular");
  // Unavailable is the only description in lower case.
  EXPECT_EQ(description(ConnectionKind::Unavailable), "unavailable");
}

TEST(Reachability, CheckAnswersFromMemoryBetweenReadings) {
  auto loop = testing::installVirtualLoop();
  const auto folder = Environment::current().sandbox()->root() / "net";
  RouteTableReachability::Options options;
  options.ipv4Routes = folder / "route";
  options.ipv6Routes = folder / "ipv6_route";
  options.pollInterval = 2s;
  options.refreshInterval = 10s;
  ASSERT_TRUE(writeFileAtomically(options.ipv4Routes, kHeader + kUpDefault, 0644));
  RouteTableReachability reachability(options);
  // The constructor's first reading is cached, and later checks answer from this cache until
  // refreshInterval has passed.
  EXPECT_TRUE(reachability.isDefaultRouteReachable());

  ASSERT_TRUE(writeFileAtomically(options.ipv4Routes, kHeader + kDownDefault, 0644));
  loop->advanceBy(9s);
  // Only 9 s of the 10 s refreshInterval have gone, so the stale up route is still reported.
  EXPECT_TRUE(reachability.isDefaultRouteReachable());  // kept
  loop->advanceBy(1s);
  // At 10 s the interval is reached, the file is read again, and the down route is now seen.
  EXPECT_FALSE(reachability.isDefaultRouteReachable());

  // A monitor's poll hands its reading to the check, before the check's own interval is over.
  auto monitor = reachability.makeMonitor();
  ASSERT_TRUE(monitor->startNotifier());
  ASSERT_TRUE(writeFileAtomically(options.ipv4Routes, kHeader + kUpDefault, 0644));
  loop->advanceBy(2s);
  // Only one 2 s poll has passed, well short of the check's own 10 s, yet the check already sees
  // the route is back up.
  EXPECT_TRUE(reachability.isDefaultRouteReachable());
}

TEST(Reachability, MonitorPostsOnStartAndOnEachChange) {
  testing::OwnNotificationCenter center;
  auto loop = testing::installVirtualLoop();
  auto& env = Environment::current();
  const auto folder = env.sandbox()->root() / "net";
  RouteTableReachability::Options options;
  options.ipv4Routes = folder / "route";
  options.ipv6Routes = folder / "ipv6_route";
  options.pollInterval = 2s;
  ASSERT_TRUE(writeFileAtomically(options.ipv4Routes, kHeader + kUpDefault, 0644));
  RouteTableReachability reachability(options);
  EXPECT_TRUE(reachability.isDefaultRouteReachable());

  auto monitor = reachability.makeMonitor();
  std::vector<ConnectionKind> seen;
  env.notificationCenter()->addObserver(
      kReachabilityChangedNotification, monitor.get(), [&](const Notification& n) {
        EXPECT_TRUE(loop->isCurrent());
        auto* m = static_cast<const ReachabilityMonitor*>(n.object);
        seen.push_back(m->connection());
      });
  ASSERT_TRUE(monitor->startNotifier());
  EXPECT_TRUE(seen.empty());  // posted, not inline
  loop->runUntilIdle();
  EXPECT_EQ(seen, std::vector<ConnectionKind>{ConnectionKind::Wifi});

  loop->advanceBy(10s);  // nothing changed: no further notification
  EXPECT_EQ(seen.size(), 1u);

  ASSERT_TRUE(writeFileAtomically(options.ipv4Routes, kHeader + kLocalNet, 0644));
  loop->advanceBy(2s);
  // With no usable default route the connection becomes Unavailable, not None.
  EXPECT_EQ(seen, (std::vector<ConnectionKind>{ConnectionKind::Wifi, ConnectionKind::Unavailable}));

  monitor->stopNotifier();
  ASSERT_TRUE(writeFileAtomically(options.ipv4Routes, kHeader + kUpDefault, 0644));
  loop->advanceBy(10s);
  // After stopNotifier the up route written above brings no new post, even across several poll
  // intervals.
  EXPECT_EQ(seen.size(), 2u);
  monitor.reset();
  // Time runs on after the monitor has been released, so any poll still scheduled would fire here.
  loop->advanceBy(10s);
}

TEST(FakeReachability, StartedMonitorsFollowTheSetConnection) {
  testing::OwnNotificationCenter center;
  auto loop = testing::installVirtualLoop();
  auto fake = testing::installFakeReachability();
  auto& env = Environment::current();
  auto monitor = fake->makeMonitor();
  int notes = 0;
  env.notificationCenter()->addObserver(kReachabilityChangedNotification, monitor.get(),
                                        [&](const Notification&) { ++notes; });
  // A change made before startNotifier reaches no one, and startNotifier later posts the current
  // state once.
  fake->setConnection(ConnectionKind::Unavailable);  // not started yet
  loop->runUntilIdle();
  EXPECT_EQ(notes, 0);
  ASSERT_TRUE(monitor->startNotifier());
  loop->runUntilIdle();
  EXPECT_EQ(notes, 1);
  // The installed fake also answers the environment's reachability check.
  EXPECT_FALSE(env.reachability()->isDefaultRouteReachable());
  fake->setConnection(ConnectionKind::Cellular);
  loop->runUntilIdle();
  EXPECT_EQ(notes, 2);
  EXPECT_EQ(monitor->connection(), ConnectionKind::Cellular);
  fake->failNotifierStart(true);
  // failNotifierStart makes the next monitor's startNotifier return false.
  EXPECT_FALSE(fake->makeMonitor()->startNotifier());
}

}  // namespace
}  // namespace tarvolin::platform
