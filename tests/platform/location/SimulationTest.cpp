// The simulated device a host switches the library to: the location service, a replay at a
// speed-up with its hook before each fix, and the network the host takes away and gives back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/Environment.hpp"
#include "support/FreshSandbox.hpp"
#include "support/VirtualLoop.hpp"
#include "tarvolin/Simulation.hpp"

namespace tarvolin::platform {
namespace {

using namespace std::chrono_literals;

struct Receiver : LocationManagerDelegate {
  void didUpdateLocations(LocationManager&, const std::vector<LocationPtr>& fixes) override {
    arrivals.insert(arrivals.end(), fixes.size(), Environment::current().clock()->now());
    replaying.push_back(Simulation::isReplaying());
  }
  std::vector<Date> arrivals;
  std::vector<bool> replaying;  // at each arrival
};

class SimulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop = testing::installVirtualLoop();
    folder = testing::installFreshSandbox()->root();
    std::filesystem::create_directories(folder);
  }

  /// A GPX file of the points, "lat,lon,time" each, in the test's sandbox.
  std::string gpxFile(const std::string& name, const std::vector<std::string>& points) {
    const auto path = folder / name;
    std::ofstream file(path);
    file << "<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
    for (const auto& point : points) {
      const auto comma = point.find(',');
      const auto second = point.find(',', comma + 1);
      file << "<trkpt lat=\"" << point.substr(0, comma) << "\" lon=\""
           << point.substr(comma + 1, second - comma - 1) << "\"><time>" << point.substr(second + 1)
           << "</time></trkpt>\n";
    }
    file << "</trkseg></trk></gpx>\n";
    return path.string();
  }

  std::shared_ptr<testing::VirtualLoop> loop;
  std::filesystem::path folder;
};

TEST_F(SimulationTest, ATrackIsReplayedFasterWithTheHookBeforeEachFix) {
  Simulation::useSimulatedDevice();
  auto service = Environment::current().locationService();
  EXPECT_EQ(service->authorizationStatus(), AuthorizationStatus::AuthorizedAlways);
  EXPECT_TRUE(service->locationServicesEnabled());
  Receiver receiver;
  auto manager = service->makeManager();
  manager->setDelegate(&receiver);
  manager->startUpdatingLocation();

  const auto path =
      gpxFile("track.gpx", {"52.50,13.40,2026-05-01T10:00:00Z", "52.51,13.40,2026-05-01T10:00:08Z",
                            "52.52,13.40,2026-05-01T10:00:20Z"});
  std::vector<std::pair<std::size_t, std::size_t>> hooks;  // index, fixes arrived before it
  const Date start = loop->now();
  const auto count = Simulation::replayTrack(
      path, 4.0, [&](std::size_t index) { hooks.emplace_back(index, receiver.arrivals.size()); });
  ASSERT_EQ(count, 3u);
  EXPECT_TRUE(Simulation::isReplaying());
  loop->advanceBy(10s);

  // 8 s and 12 s recorded, four times faster.
  EXPECT_EQ(receiver.arrivals, (std::vector<Date>{start, start + 2s, start + 5s}));
  EXPECT_EQ(hooks, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(Simulation::fixesFed(), 3u);
  // A host that waits for the end of the replay finds the last fix handed over.
  EXPECT_EQ(receiver.replaying, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(Simulation::isReplaying());

  // A new replay replaces the one that runs.
  ASSERT_TRUE(Simulation::replayTrack(path, 1.0));
  loop->advanceBy(8s);
  ASSERT_TRUE(Simulation::replayTrack(path, 1.0));
  EXPECT_EQ(Simulation::fixesFed(), 0u);
  loop->advanceBy(1s);
  Simulation::stopReplay();
  loop->advanceBy(30s);
  EXPECT_EQ(receiver.arrivals.size(), 6u);  // three, two of the first replay again, one
  EXPECT_FALSE(Simulation::isReplaying());
}

TEST_F(SimulationTest, AReplayThatCannotRunSaysWhy) {
  const auto path = gpxFile("track.gpx", {"52.50,13.40,2026-05-01T10:00:00Z"});
  std::string error;
  EXPECT_FALSE(Simulation::replayTrack(path, 1.0, {}, &error));
  EXPECT_EQ(error, "no simulated device: call useSimulatedDevice");

  Simulation::useSimulatedDevice();
  const std::string missing = path + ".missing";
  const auto empty = gpxFile("empty.gpx", {});
  struct Case {
    std::string path;
    double speedUp;
    std::string error;
  };
  const Case cases[] = {
      {path, 0.0, "the speed-up must be a positive number"},
      {path, -2.0, "the speed-up must be a positive number"},
      {path, std::numeric_limits<double>::quiet_NaN(), "the speed-up must be a positive number"},
      {path, std::numeric_limits<double>::infinity(), "the speed-up must be a positive number"},
      {empty, 1.0, empty + ": no track points"},
  };
  for (const auto& c : cases) {
    error.clear();
    EXPECT_FALSE(Simulation::replayTrack(c.path, c.speedUp, {}, &error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
  error.clear();
  EXPECT_FALSE(Simulation::replayTrack(missing, 1.0, {}, &error));
  EXPECT_TRUE(error.starts_with(missing + ": ")) << error;
  EXPECT_FALSE(Simulation::isReplaying());
}

TEST_F(SimulationTest, TheNetworkGoesAwayAndComesBackAsTheLibrarySeesIt) {
  auto& env = Environment::current();
  // Without the simulated device the host's calls change nothing.
  const auto before = env.reachability();
  Simulation::setNetworkReachable(false);
  EXPECT_EQ(env.reachability(), before);

  Simulation::useSimulatedDevice();
  EXPECT_TRUE(Simulation::isNetworkReachable());
  auto monitor = env.reachability()->makeMonitor();
  std::vector<ConnectionKind> heard;
  env.notificationCenter()->addObserver(
      kReachabilityChangedNotification, monitor.get(),
      [&](const Notification&) { heard.push_back(monitor->connection()); });
  ASSERT_TRUE(monitor->startNotifier());
  loop->runUntilIdle();

  Simulation::setNetworkReachable(false);
  EXPECT_FALSE(env.reachability()->isDefaultRouteReachable());  // at once
  EXPECT_FALSE(Simulation::isNetworkReachable());
  loop->runUntilIdle();
  Simulation::setNetworkReachable(false);  // no change, no notification
  Simulation::setNetworkReachable(true);
  loop->runUntilIdle();
  EXPECT_TRUE(env.reachability()->isDefaultRouteReachable());
  EXPECT_EQ(heard, (std::vector<ConnectionKind>{ConnectionKind::Wifi, ConnectionKind::None,
                                                ConnectionKind::Wifi}));
}

}  // namespace
}  // namespace tarvolin::platform
