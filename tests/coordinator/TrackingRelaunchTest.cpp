// The host's last call on tracking holds, also in the next process: its starts and stops, made on
// a thread of its own while the main queue is still to run the trackers' starts and stops, and
// the account's settings arriving among them, leave the tracking flag, the trackers and a
// relaunch on the same sandbox as that last call says. A grant of location access, which a
// tracker hears as it starts, turns the flag on only for the tracker that runs. The same holds
// where another process kept the settings file from being read while the host made those calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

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
#include "platform/storage/DatabaseFile.hpp"
#include "platform/storage/SecureStore.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/DamagedPage.hpp"
#include "support/FileReads.hpp"
#include "support/FreshSandbox.hpp"
#include "support/FreshServices.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/OtherProcess.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/TimeBasedLocationManager.hpp"
#include "tracking/TrackingFlag.hpp"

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

// What the settings file says of tracking once read afresh, and how many of ten positions the
// next launch takes after a grant of the host's request for access.
struct Ending {
  std::optional<bool> tracking;
  std::optional<bool> offByRefusal;
  int positions = 0;
  friend bool operator==(const Ending&, const Ending&) = default;
  friend void PrintTo(const Ending& ending, std::ostream* out) {
    const auto text = [](const std::optional<bool>& flag) {
      return flag ? (*flag ? "on" : "off") : "absent";
    };
    *out << "flag " << text(ending.tracking) << ", off by refusal " << text(ending.offByRefusal)
         << ", " << ending.positions << " of 10 positions after a grant and a relaunch";
  }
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

  /// A sandbox of its own, where an earlier run of the host tracked (and stopped, if so said).
  void earlierRun(bool stopped) {
    auto& environment = platform::Environment::current();
    const auto sandbox = installFreshSandbox();
    environment.setDefaults(
        std::make_shared<platform::SqliteDefaultsStore>(sandbox->preferences()));
    environment.setSecureStore(
        std::make_shared<platform::FileSecureStore>(sandbox->library() / "Keychain"));
    newProcess();
    signIn();
    freshStart(true);
    start(kWays[0]);
    loop->runUntilIdle();
    if (stopped) {
      Tarvolin::stopTracking();
      loop->runUntilIdle();
    }
    EXPECT_EQ(Tarvolin::isLocationTracking(), !stopped);
    // The earlier run ends, and lets its settings file go.
    environment.setDefaults(std::make_shared<MemoryDefaultsStore>());
    SharedUtil::userDefaultValue();
  }

  /// A new process on the sandbox: its settings are read from the file when first used.
  void thisRun() {
    newProcess();
    readTheSettings();
  }

  static void readTheSettings() {
    auto& environment = platform::Environment::current();
    environment.setDefaults(
        std::make_shared<platform::SqliteDefaultsStore>(environment.sandbox()->preferences()));
  }

  /// The tracking flag as the settings file holds it now.
  static std::optional<bool> trackingInTheFile() {
    std::optional<bool> tracking;
    withQuery(suiteFile(), "SELECT value FROM entries WHERE key = 'isLocationTracking'",
              [&](sqlite3_stmt* query) {
                if (sqlite3_step(query) == SQLITE_ROW) {
                  tracking = sqlite3_column_int(query, 0) == 1;
                }
              });
    return tracking;
  }

  /// The settings file read afresh; then the host asks for location access and is granted it,
  /// and the next launch drives.
  Ending ending() {
    readTheSettings();
    const auto suite = SharedUtil::userDefaultValue();
    Ending ending{suite->flag(kIsLocationTracking), suite->flag(kLocationTrackingOffByRefusal)};
    Tarvolin::requestLocation();
    loop->runUntilIdle();
    ending.positions = positionsAfterARelaunch();
    return ending;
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

TEST_F(TrackingRelaunchTest,
       RefusalsAndGrantsWhileAnotherProcessHeldTheSettingsEndAsOnAFileNobodyHeld) {
  // An earlier run tracked and stopped. As this run starts, another process (a second host on
  // the same sandbox) has the settings file open and this one finds it damaged, so it has read
  // nothing of it when its tracker starts and hears location access refused and granted, in
  // some order. Once the other process lets go and the file is read again, with no later write,
  // the flag and the refusal's marker, and the next launch's positions after a grant of the
  // host's request, are those of the same story on a file that nobody held. The endings are
  // printed.
  // The tracker that runs hears access granted: the flag on, outright.
  const auto trackerStarts = [] { TrackingFlag::grant(TrackingFlag::stops()); };
  const auto refused = [] { TrackingFlag::refuse(); };
  const auto granted = [] { TrackingFlag::grantUnlessStopped(); };
  const struct {
    const char* name;
    std::vector<std::function<void()>> steps;
  } orders[] = {
      {"start, refusal, grant", {trackerStarts, refused, granted}},
      {"start, refusal", {trackerStarts, refused}},
      {"grant, start, refusal", {granted, trackerStarts, refused}},
  };
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    std::optional<Ending> endings[2];
    for (const bool held : {false, true}) {
      earlierRun(true);
      std::unique_ptr<platform::SqliteDefaultsSuite> theirs;
      std::optional<OtherProcess> holder;
      if (held) {
        leftByAnEarlierProcess(suiteFile());
        holder.emplace(
            [&] { theirs = std::make_unique<platform::SqliteDefaultsSuite>(suiteFile()); }, [] {});
        EXPECT_NE(damageIndexOf(suiteFile(), "items"), 0);
        EXPECT_EQ(platform::checkOnce(suiteFile()).verdict, platform::DatabaseVerdict::Unreadable);
      }
      thisRun();
      OrvaneManager::sharedInstance().initializeUserDefaults();
      for (const auto& step : order.steps) step();
      if (held) {
        EXPECT_FALSE(isStored(kUserId)) << "nothing of the file was read";
        EXPECT_TRUE(holder->goOn());
      }
      loop->advanceBy(platform::SqliteDefaultsSuite::kRetryInterval);
      endings[held] = ending();
      std::printf("%s, %s: %s\n", order.name, held ? "held" : "nobody held",
                  ::testing::PrintToString(*endings[held]).c_str());
    }
    EXPECT_EQ(endings[true], endings[false]);
  }
}

TEST_F(TrackingRelaunchTest, AStopMadeWhileAnotherProcessKeptTheSettingsUnreadReachesTheFile) {
  // An earlier run tracked. As this run starts, another process keeps the settings file from
  // being read past the opening's wait: it holds the lock beside the file alone, or has the file
  // open in exclusive locking mode. The host stops tracking meanwhile and writes nothing more.
  // Once the other process lets go, the file is tried again a minute after the opening failed
  // (not before), and holds the stop: the next launch does not track.
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> hold;
  } holders[] = {
      {"the lock beside the file, held alone",
       [](const std::filesystem::path& file) {
         const int fd =
             ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(4);
       }},
      {"a connection in exclusive locking mode",
       [](const std::filesystem::path& file) {
         sqlite3* db = nullptr;
         if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
             sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM entries",
                          nullptr, nullptr, nullptr) != SQLITE_OK) {
           ::_exit(4);
         }
       }},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.name);
    earlierRun(false);
    ASSERT_EQ(trackingInTheFile(), true);
    OtherProcess other([&] { holder.hold(suiteFile()); }, [] {});
    thisRun();
    EXPECT_FALSE(isStored(kUserId)) << "nothing of the file was read";
    Tarvolin::stopTracking();
    loop->runUntilIdle();
    EXPECT_TRUE(other.goOn());
    loop->advanceBy(platform::SqliteDefaultsSuite::kRetryInterval - 1ms);
    EXPECT_EQ(trackingInTheFile(), true);
    loop->advanceBy(1ms);
    EXPECT_EQ(trackingInTheFile(), false);
    readTheSettings();
    EXPECT_EQ(positionsAfterARelaunch(), 0);
  }
}

}  // namespace
}  // namespace tarvolin::testing
