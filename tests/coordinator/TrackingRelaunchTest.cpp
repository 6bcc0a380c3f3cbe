// The host's last call on tracking holds, also in the next process: its starts and stops, made on
// a thread of its own while the main queue is still to run the trackers' starts and stops, and
// the account's settings arriving among them, leave the tracking flag, the trackers and a
// relaunch on the same sandbox as that last call says. A grant of location access, which a
// tracker hears as it starts, turns the flag on only for the tracker that runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "coordinator/CoordinatorFixture.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "support/FreshServices.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/TimeBasedLocationManager.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;

// Counts the positions the trackers hand on.
class CountingRouter final : public LocationDataManager {
 public:
  void sendDataServer(const LocationPtr&, const std::string&, bool, int,
                      const std::optional<std::string>&,
                      const std::optional<std::string>&) override {
    ++positions;
  }
  int positions = 0;  // main queue only
};

// One way the host tracks.
struct Way {
  const char* name;
  TarvolinTrackingMode mode;
  std::optional<std::int64_t> interval;  // custom only: the interval path
};
const Way kWays[] = {
    {"active", TarvolinTrackingMode::active, std::nullopt},
    {"reactive", TarvolinTrackingMode::reactive, std::nullopt},
    {"passive", TarvolinTrackingMode::passive, std::nullopt},
    {"custom", TarvolinTrackingMode::custom, std::nullopt},
    {"custom with an interval", TarvolinTrackingMode::custom, 5},
};

class TrackingRelaunchTest : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    signIn();
    newProcess();
  }

  /// What a new process on this sandbox has: its own location service (access granted unless
  /// said otherwise), its own trackers and coordinator, nothing running; the settings are what
  /// the last process left.
  void newProcess(
      platform::AuthorizationStatus access = platform::AuthorizationStatus::AuthorizedAlways) {
    freshServices();
    location = std::make_shared<platform::SimulatedLocationService>();
    location->setAuthorization(access);
    platform::Environment::current().setLocationService(location);
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
    router = std::make_shared<CountingRouter>();
    LocationDataManager::setSharedForTesting(router);
  }

  /// Nothing tracked yet, the account's settings allowing it, or still on their way.
  void freshStart(bool settingsArrived) {
    for (const char* key : {kIsLocationTracking, kTrackingOption, kLocationTrackingState,
                            kLocationTrackingStoppedOffline}) {
      SharedUtil::removeKey(key);
    }
    if (settingsArrived) TokenManager::setLocationTrackingState(true);
  }

  static void start(const Way& way) {
    std::shared_ptr<TarvolinTrackingCustomMethods> options;
    if (way.mode == TarvolinTrackingMode::custom) {
      options = std::make_shared<TarvolinTrackingCustomMethods>();
      options->updateInterval = way.interval;
    }
    Tarvolin::startTracking(way.mode, options);
  }

  /// The account's settings arrive, allowing tracking, on the messaging client's thread.
  static void settingsArrive() {
    std::thread([] {
      TokenManager::setLocationTrackingState(true);
      OrvaneManager::sharedInstance().accountShadowApplied();
    }).join();
  }

  /// Feeds a fix 600 m north of the one before, a second later: far enough for every distance
  /// filter and for a significant change.
  void moveOn() {
    ASSERT_TRUE(location->feed(Location(position, 0.0, 5.0, 0.0, now())));
    position.latitude += 0.0054;
    loop->advanceBy(1s);
  }
  platform::Date now() const { return loop->now(); }

  /// The delegates of the managers that update, request or monitor anything.
  std::vector<const platform::LocationManagerDelegate*> busyTrackers() const {
    std::vector<const platform::LocationManagerDelegate*> busy;
    for (const auto& state : location->managers()) {
      if (state.delegate && isBusy(state)) busy.push_back(state.delegate);
    }
    return busy;
  }

  /// The tracker of the way, as its manager's delegate.
  static const platform::LocationManagerDelegate* trackerOfWay(const Way& way) {
    if (way.interval) return &TimeBasedLocationManager::instance();
    return &trackerOf(way.mode);
  }

  /// A new process that initialises, then ten seconds of driving: the positions it takes.
  int positionsAfterARelaunch() {
    newProcess();
    initialize();
    loop->runUntilIdle();
    for (int second = 0; second < 10; ++second) moveOn();
    return router->positions;
  }

  std::shared_ptr<CountingRouter> router;
  LocationCoordinate2D position{48.13, 11.57};
};

TEST_F(TrackingRelaunchTest, AStopBeforeTheMainQueueRanTheStartHoldsAfterARelaunch) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    newProcess();
    freshStart(true);
    // Both calls on the host's thread: the tracker starts on the main queue after the stop.
    std::thread([&] {
      start(way);
      Tarvolin::stopTracking();
    }).join();
    loop->runUntilIdle();
    EXPECT_FALSE(Tarvolin::isLocationTracking());
    EXPECT_EQ(busyTrackers(), std::vector<const platform::LocationManagerDelegate*>{});
    EXPECT_EQ(positionsAfterARelaunch(), 0);
    EXPECT_FALSE(Tarvolin::isLocationTracking());
  }
}

// The host's request for location access, granted, turns tracking on unless a stop turned it
// off: where the host has made no tracking call yet the next launch starts the saved mode
// (passive when none was saved), and where access was refused while tracking, also in an earlier
// process, it starts the mode that ran. A stop before the grant, in this process or an earlier
// one, and a logout's stop hold. The positions each relaunch took are printed.
TEST_F(TrackingRelaunchTest, AGrantOfTheHostsRequestTurnsTrackingOnUnlessAStopTurnedItOff) {
  const Way& active = kWays[0];
  const auto refused = [&] {
    start(active);
    loop->runUntilIdle();
    location->setAuthorization(platform::AuthorizationStatus::Denied);
    loop->runUntilIdle();
  };
  const auto relaunchRefused = [&] {
    newProcess(platform::AuthorizationStatus::Denied);
    initialize();
    loop->runUntilIdle();
  };
  struct Story {
    const char* name;
    std::function<void()> before;
    std::optional<TarvolinTrackingMode> tracks;  // the mode the next launch runs, if any
  };
  const Story stories[] = {
      {"no tracking call yet", [] {}, TarvolinTrackingMode::passive},
      {"a refusal",
       [&] {
         refused();
         relaunchRefused();
       },
       TarvolinTrackingMode::active},
      {"a refusal in this process", refused, TarvolinTrackingMode::active},
      {"a refusal, then a stop",
       [&] {
         refused();
         Tarvolin::stopTracking();
         loop->runUntilIdle();
         relaunchRefused();
       },
       std::nullopt},
      {"a stop",
       [&] {
         start(active);
         loop->runUntilIdle();
         Tarvolin::stopTracking();
         loop->runUntilIdle();
       },
       std::nullopt},
      {"a stop in an earlier process",
       [&] {
         start(active);
         loop->runUntilIdle();
         Tarvolin::stopTracking();
         loop->runUntilIdle();
         newProcess();
         initialize();
         loop->runUntilIdle();
       },
       std::nullopt},
      {"a logout",
       [&] {
         initialize();
         start(active);
         loop->runUntilIdle();
         Tarvolin::logoutUser(messageHandler());
         ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 1; }));
         EXPECT_EQ(outcomes.items().front(), (Outcome{"Logged out", std::nullopt}));
         loop->runUntilIdle();
         signIn();  // a user again, who has not tracked
       },
       std::nullopt},
  };
  for (const auto& story : stories) {
    SCOPED_TRACE(story.name);
    newProcess();
    freshStart(true);
    story.before();
    if (::testing::Test::HasFatalFailure()) return;

    Tarvolin::requestLocation();
    loop->runUntilIdle();
    // Where access was refused, the user allows it in the system settings.
    location->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    loop->runUntilIdle();
    EXPECT_EQ(Tarvolin::isLocationTracking(), story.tracks.has_value());
    const int positions = positionsAfterARelaunch();
    std::printf("%s: %d positions after the relaunch\n", story.name, positions);
    EXPECT_EQ(positions > 0, story.tracks.has_value()) << positions << " positions";
    const auto expected =
        story.tracks
            ? std::vector<const platform::LocationManagerDelegate*>{&trackerOf(*story.tracks)}
            : std::vector<const platform::LocationManagerDelegate*>{};
    EXPECT_EQ(busyTrackers(), expected);
    EXPECT_EQ(Tarvolin::isLocationTracking(), story.tracks.has_value());
  }
}

// Random orders of the host's starts (of any way) and stops, each on a thread of the host's,
// made at once or landing between two tasks of the main queue, with the main queue run at random
// points; in some runs the account's settings arrive among them. Afterwards the flag, the
// trackers (once a few fixes came, which a tracker another start replaced needs to stand down)
// and a relaunch all say what the host said last. The figures of the runs are printed.
TEST_F(TrackingRelaunchTest, RandomStartsAndStopsEndAsTheHostsLastCallSays) {
  std::mt19937 random(20260501);
  const auto pick = [&](int below) { return static_cast<int>(random() % below); };
  constexpr int kRuns = 200;
  constexpr int kRunsNearTheSettings = 80;
  // Of the runs far from and near the settings' arrival.
  struct Figures {
    int runs = 0, flagAgreed = 0, trackersAgreed = 0, relaunchesAgreed = 0;
    int positionsAfterStops = 0;
  };
  Figures figures[2];
  for (int run = 0; run < kRuns + kRunsNearTheSettings; ++run) {
    const bool nearTheSettings = run >= kRuns;
    SCOPED_TRACE("run " + std::to_string(run));
    newProcess();
    freshStart(!nearTheSettings);

    std::optional<Way> last;  // the host's last start, or none after a stop, as the calls land
    const int calls = 1 + pick(6);
    const int settingsAt = nearTheSettings ? pick(calls + 1) : -1;
    std::string story;
    for (int call = 0; call <= calls; ++call) {
      std::function<void()> host;
      if (call == settingsAt) {
        host = [] { settingsArrive(); };
        story += " settings";
      } else if (call < calls) {
        if (pick(3) == 0) {
          host = [&last] {
            last.reset();
            std::thread([] { Tarvolin::stopTracking(); }).join();
          };
          story += " stop";
        } else {
          const Way& way = kWays[pick(std::size(kWays))];
          host = [&last, &way] {
            last = way;
            std::thread([&way] { start(way); }).join();
          };
          story += std::string(" start ") + way.name;
        }
      } else {
        continue;
      }
      // At once, or between two tasks the main queue has yet to run.
      if (pick(2) == 0) {
        host();
      } else {
        loop->async(host);
        story += " (queued)";
      }
      if (pick(3) == 0) {
        loop->runUntilIdle();
        story += " (run)";
      }
    }
    loop->runUntilIdle();
    SCOPED_TRACE(story);

    Figures& tally = figures[nearTheSettings];
    ++tally.runs;
    const bool flag = Tarvolin::isLocationTracking();
    EXPECT_EQ(flag, last.has_value());
    tally.flagAgreed += flag == last.has_value();
    for (int second = 0; second < 10; ++second) moveOn();
    const auto busy = busyTrackers();
    const auto expected = last ? std::vector{trackerOfWay(*last)}
                               : std::vector<const platform::LocationManagerDelegate*>{};
    EXPECT_EQ(busy, expected);
    tally.trackersAgreed += busy == expected;
    const int positions = positionsAfterARelaunch();
    EXPECT_EQ(positions > 0, last.has_value()) << positions << " positions";
    tally.relaunchesAgreed += (positions > 0) == last.has_value();
    if (!last) tally.positionsAfterStops += positions;
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const bool near : {false, true}) {
    const Figures& tally = figures[near];
    std::printf(
        "%d runs%s: the flag agreed with the host's last call in %d, the trackers in %d, a "
        "relaunch in %d; relaunches after a last stop took %d positions\n",
        tally.runs, near ? " near the settings' arrival" : "", tally.flagAgreed,
        tally.trackersAgreed, tally.relaunchesAgreed, tally.positionsAfterStops);
  }
}

}  // namespace
}  // namespace tarvolin::testing
