// The simulated device a host switches the library to: the location service, a replay at a
// speed-up with its hook before each fix, and the network the host takes away and gives back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/SimulationForTesting.hpp"
#include "support/FreshSandbox.hpp"
#include "support/OwnNotificationCenter.hpp"
#include "support/VirtualLoop.hpp"
#include "tarvolin/Simulation.hpp"
#include "tarvolin/tarvolin.h"

namespace tarvolin::platform {
namespace {

using namespace std::chrono_literals;

struct Receiver : LocationManagerDelegate {
  void didUpdateLocations(LocationManager&, const std::vector<LocationPtr>& fixes) override {
    arrivals.insert(arrivals.end(), fixes.size(), Environment::current().clock()->now());
    replaying.push_back(Simulation::isReplaying());
    for (const auto& fix : fixes) received.push_back(*fix);
  }
  std::vector<Date> arrivals;
  std::vector<bool> replaying;  // at each arrival
  std::vector<Location> received;
};

class SimulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts where a host starts: without a simulated device.
    forgetSimulatedDeviceForTesting();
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

  /// The simulated device, and a manager of its location service whose updates go to
  /// `receiver`.
  static std::shared_ptr<LocationManager> simulatedDeviceTo(Receiver& receiver) {
    Simulation::useSimulatedDevice();
    auto manager = Environment::current().locationService()->makeManager();
    manager->setDelegate(&receiver);
    manager->startUpdatingLocation();
    return manager;
  }

  testing::OwnNotificationCenter center;  // the observers a test adds go with it
  std::shared_ptr<testing::VirtualLoop> loop;
  std::filesystem::path folder;
};

TEST_F(SimulationTest, ATrackIsReplayedFasterWithTheHookBeforeEachFix) {
  Receiver receiver;
  const auto manager = simulatedDeviceTo(receiver);
  auto service = Environment::current().locationService();
  EXPECT_EQ(service->authorizationStatus(), AuthorizationStatus::AuthorizedAlways);
  EXPECT_TRUE(service->locationServicesEnabled());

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

// Recorded times centuries apart, further than a time difference counts, replayed faster and
// slower: the replay runs (the sanitizer stops the test on an overflow), the first fix at once,
// the one after the long gap not within the test's time.
TEST_F(SimulationTest, RecordedTimesCenturiesApartReplayAtAnySpeed) {
  Receiver receiver;
  const auto manager = simulatedDeviceTo(receiver);
  const auto path =
      gpxFile("ages.gpx", {"52.50,13.40,1680-01-01T00:00:00Z", "52.51,13.40,2260-01-01T00:00:00Z",
                           "52.52,13.40,2260-01-01T00:00:01Z"});
  for (const double speedUp : {0.001, 1.0, 1000.0}) {
    SCOPED_TRACE(speedUp);
    receiver.received.clear();
    std::string error;
    ASSERT_EQ(Simulation::replayTrack(path, speedUp, {}, &error), 3u) << error;
    loop->advanceBy(10s);
    ASSERT_EQ(receiver.received.size(), 1u);
    EXPECT_EQ(receiver.received[0].coordinate().latitude, 52.50);
    Simulation::stopReplay();
  }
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

TEST_F(SimulationTest, OneFixIsFedAsTheDeviceReportsItFromCppAndFromC) {
  std::string error;
  char why[80] = "untouched";
  const Location berlin({52.52, 13.405}, 34.0, 4.0, 6.0, 90.0, 1.5, loop->now() - 2s);
  EXPECT_FALSE(Simulation::feedFix(berlin, &error));
  EXPECT_EQ(error, "no simulated device: call useSimulatedDevice");
  EXPECT_FALSE(
      tarvolin_simulation_feedFix(R"({"latitude":52.52,"longitude":13.405})", why, sizeof why));
  EXPECT_STREQ(why, "no simulated device: call useSimulatedDevice");

  Receiver receiver;
  const auto manager = simulatedDeviceTo(receiver);
  ASSERT_TRUE(Simulation::feedFix(berlin, &error)) << error;
  loop->runUntilIdle();
  ASSERT_EQ(receiver.received, std::vector<Location>{berlin});
  EXPECT_EQ(Environment::current().locationService()->authorizationStatus(),
            AuthorizationStatus::AuthorizedAlways);
  EXPECT_FALSE(Simulation::feedFix(Location({91.0, 13.4}, 0, 5, 5, loop->now()), &error));
  EXPECT_EQ(error, "the coordinate is not valid");

  // From C, as JSON keyed as the library writes a fix; what is left out takes a recorded
  // track's defaults, and no time stamp means the moment it is fed.
  const Date now = loop->now();
  const Date at = Date(std::chrono::milliseconds(1777629600250));  // 2026-05-01T10:00:00.250Z
  struct Fed {
    const char* json;
    Location fix;
  };
  const Fed fed[] = {
      {R"({"latitude":52.53,"longitude":13.41})", Location({52.53, 13.41}, 0, 5, -1, -1, -1, now)},
      {R"({"latitude":52.54,"longitude":13.42,"altitude":40})",
       Location({52.54, 13.42}, 40, 5, 10, -1, -1, now)},
      {R"({"latitude":52.55,"longitude":13.43,"altitude":40,"horizontalAccuracy":3,)"
       R"("verticalAccuracy":2,"speed":4.5,"course":180,"timestamp":"2026-05-01T10:00:00.250Z"})",
       Location({52.55, 13.43}, 40, 3, 2, 180, 4.5, at)},
      {R"({"latitude":52.56,"longitude":13.44,"altitude":null,"speed":null,"timestamp":null})",
       Location({52.56, 13.44}, 0, 5, -1, -1, -1, now)},
  };
  for (const auto& c : fed) {
    receiver.received.clear();
    EXPECT_TRUE(tarvolin_simulation_feedFix(c.json, why, sizeof why)) << c.json << ": " << why;
    EXPECT_STREQ(why, "") << c.json;
    loop->runUntilIdle();
    EXPECT_EQ(receiver.received, std::vector<Location>{c.fix}) << c.json;
  }

  // Refused with the reason, and nothing fed.
  const std::pair<const char*, const char*> refused[] = {
      {nullptr, "the fix is not a JSON object"},
      {"not json", "the fix is not a JSON object"},
      {"[52.5, 13.4]", "the fix is not a JSON object"},
      {"{\"latitude\":52.5,\"longitude\":13.4,\"note\":\"\xff\"}", "the fix is not valid UTF-8"},
      {R"({"latitude":52.5})", R"(the fix needs "latitude" and "longitude")"},
      {R"({"latitude":"52.5","longitude":13.4})", R"("latitude" must be a number)"},
      {R"({"latitude":52.5,"longitude":13.4,"speed":true})", R"("speed" must be a number)"},
      {R"({"latitude":52.5,"longitude":13.4,"timestamp":"yesterday"})",
       R"("timestamp" must be a time stamp such as "2026-05-01T10:00:00.000Z")"},
      {R"({"latitude":52.5,"longitude":13.4,"timestamp":1777629600})",
       R"("timestamp" must be a time stamp such as "2026-05-01T10:00:00.000Z")"},
      {R"({"latitude":52.5,"longitude":190})", "the coordinate is not valid"},
  };
  receiver.received.clear();
  for (const auto& [json, reason] : refused) {
    EXPECT_FALSE(tarvolin_simulation_feedFix(json, why, sizeof why)) << (json ? json : "NULL");
    EXPECT_STREQ(why, reason);
  }
  // Without a buffer the answer is the same.
  EXPECT_FALSE(tarvolin_simulation_feedFix("{}", nullptr, 0));
  loop->runUntilIdle();
  EXPECT_TRUE(receiver.received.empty());
}

TEST_F(SimulationTest, AReplayFromCSaysWhyItCannotRunWithinTheHostsBuffer) {
  char why[64];
  const std::string missing = (folder / "gone.gpx").string();
  EXPECT_EQ(
      tarvolin_simulation_replayTrack(missing.c_str(), 1.0, nullptr, nullptr, why, sizeof why), 0u);
  EXPECT_STREQ(why, "no simulated device: call useSimulatedDevice");

  Simulation::useSimulatedDevice();
  // Cut to the buffer, never inside a character: "é" takes two bytes, and three fit.
  char small[4];
  EXPECT_EQ(tarvolin_simulation_replayTrack("ééé.gpx", 1.0, nullptr, nullptr, small, sizeof small),
            0u);
  EXPECT_STREQ(small, "é");
  char one[1] = {'x'};
  EXPECT_EQ(tarvolin_simulation_replayTrack("ééé.gpx", 1.0, nullptr, nullptr, one, sizeof one), 0u);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(tarvolin_simulation_replayTrack(missing.c_str(), 2.0, nullptr, nullptr, nullptr, 0),
            0u);
  EXPECT_EQ(tarvolin_simulation_replayTrack(nullptr, 2.0, nullptr, nullptr, why, sizeof why), 0u);
  EXPECT_STRNE(why, "");
  // A device is never read: it would never end.
  EXPECT_EQ(tarvolin_simulation_replayTrack("/dev/zero", 1.0, nullptr, nullptr, why, sizeof why),
            0u);
  EXPECT_STREQ(why, "/dev/zero: not a regular file");

  // A replay from C: its hook before each fix, with the host's data, and the count fed.
  const auto path = gpxFile(
      "track.gpx", {"52.50,13.40,2026-05-01T10:00:00Z", "52.51,13.40,2026-05-01T10:00:08Z"});
  std::vector<std::size_t> hooked;
  const auto hook = [](std::size_t index, void* data) {
    static_cast<std::vector<std::size_t>*>(data)->push_back(index);
  };
  EXPECT_EQ(tarvolin_simulation_replayTrack(path.c_str(), 8.0, hook, &hooked, why, sizeof why), 2u);
  EXPECT_STREQ(why, "");
  EXPECT_TRUE(tarvolin_simulation_isReplaying());
  loop->advanceBy(2s);
  EXPECT_EQ(hooked, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(tarvolin_simulation_fixesFed(), 2u);
  EXPECT_FALSE(tarvolin_simulation_isReplaying());

  ASSERT_EQ(tarvolin_simulation_replayTrack(path.c_str(), 1.0, nullptr, nullptr, why, sizeof why),
            2u);
  loop->advanceBy(1s);
  tarvolin_simulation_stopReplay();
  EXPECT_FALSE(tarvolin_simulation_isReplaying());
  loop->advanceBy(30s);
  EXPECT_EQ(tarvolin_simulation_fixesFed(), 1u);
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
