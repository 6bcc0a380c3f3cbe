#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "support/CapturingConsole.hpp"
#include "support/DamagedPage.hpp"
#include "support/FileReads.hpp"
#include "support/FreshSandbox.hpp"
#include "support/QuietFork.hpp"
#include "support/ScopedTimeZone.hpp"
#include "tarvolin/DeliveryMonitor.hpp"

namespace tarvolin {
namespace {

class OfflineQueueTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    documents = testing::installFreshSandbox()->documents();
    describeDevice();
    loop->advanceBy(std::chrono::milliseconds(1500));
    SharedUtil::setDefaultString("user-1", kUserId);
    SharedUtil::setDefaultString("app-1", kUserAppId);
    SharedUtil::setDefaultBoolean(true, kLocationEvents);
    SharedUtil::setDefaultBoolean(true, kNearbyEvents);
    SharedUtil::setDefaultBoolean(true, kEventListener);
    SharedUtil::setDefaultString("B", KcurrentAppState);
    SharedUtil::setDefaultInteger(1, kTrackingOption);
  }
  void TearDown() override {
    DeliveryMonitor::setListener(nullptr);
    MQTTDataStorageManager::setSharedForTesting(nullptr);
    PipelineFixture::TearDown();
  }

  std::filesystem::path documents;
  testing::ScopedTimeZone zone{"IST-5:30"};
  const Location& fix = testing::kFix;
};

TEST_F(OfflineQueueTest, ARowHoldsTheMessageValuesAsTheyStoodWhenStored) {
  MQTTDataStorageManager queue;
  queue.saveLocationData(fix, "M", false, 12);
  // What changes afterwards does not reach the row.
  SharedUtil::setDefaultString("user-2", kUserId);
  device->update([](auto& s) { s.lowPower = false; });

  const auto rows = queue.fetchDeviceData();
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.activity(), "M");
  EXPECT_EQ(row.altitude(), 34.5);
  EXPECT_EQ(row.app_context(), "B");
  EXPECT_EQ(row.app_id(), "app-1");
  EXPECT_EQ(row.battery_remaining(), 58);
  EXPECT_TRUE(row.battery_saver());
  EXPECT_EQ(row.battery_status(), "charging");
  EXPECT_EQ(row.course(), 90.25);
  EXPECT_EQ(row.device_manufacturer(), "iPhone");
  EXPECT_EQ(row.device_model(), "iPhone 12 Pro Max");
  EXPECT_TRUE(row.event_listener());
  EXPECT_FALSE(row.geofence_events());
  EXPECT_TRUE(row.gps_status());  // authorised, whatever the services switch says
  EXPECT_EQ(row.horizontal_accuracy(), 5.0);
  EXPECT_EQ(row.latitude(), 52.52);
  EXPECT_TRUE(row.location_events());
  EXPECT_EQ(row.location_id()->size(), 24u);
  EXPECT_FALSE(row.location_listener());
  EXPECT_FALSE(row.location_permission());  // the services switch
  EXPECT_EQ(row.longitude(), 13.405);
  EXPECT_TRUE(row.nearby_events());
  EXPECT_TRUE(row.network_status());
  EXPECT_EQ(row.os_version(), "17.2");
  EXPECT_EQ(row.recorded_at(), "2026-01-01T00:00:01.500Z");  // storage time, not the fix's
  EXPECT_EQ(row.speed(), 12);
  EXPECT_EQ(row.tracking_mode(), "balanced");
  EXPECT_FALSE(row.trips_events());
  EXPECT_EQ(row.tz_offset(), "+0530");
  EXPECT_EQ(row.user_id(), "user-1");
  EXPECT_EQ(row.vertical_accuracy(), 3.0);
}

TEST_F(OfflineQueueTest, IdTimeSpeedAndModeFollowTheirRules) {
  const struct Case {
    const char* name;
    bool manual;
    std::int64_t speed;
    std::optional<std::string> id, at;
    std::int16_t storedSpeed;
    std::optional<std::string> storedId, storedAt;  // absent: made at storage
    const char* mode;
  } cases[] = {
      {"nothing given", false, 12, std::nullopt, std::nullopt, 12, std::nullopt, std::nullopt,
       "balanced"},
      {"a trip's id and time", false, 0, "5f5e1000aaaaaa0000bbbbbb", "2025-05-05T05:05:05.000Z", 0,
       "5f5e1000aaaaaa0000bbbbbb", "2025-05-05T05:05:05.000Z", "balanced"},
      {"empty id and time count as absent", false, 1, "", "", 1, std::nullopt, std::nullopt,
       "balanced"},
      {"manual", true, -1, std::nullopt, std::nullopt, -1, std::nullopt, std::nullopt, "manual"},
      {"speed at the top of the range", false, 32767, std::nullopt, std::nullopt, 32767,
       std::nullopt, std::nullopt, "balanced"},
      {"speed beyond it is stored as 0", false, 40000, std::nullopt, std::nullopt, 0, std::nullopt,
       std::nullopt, "balanced"},
      {"speed below the range", false, -32769, std::nullopt, std::nullopt, 0, std::nullopt,
       std::nullopt, "balanced"},
  };
  MQTTDataStorageManager queue;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue.deleteAllRecords();
    queue.saveLocationData(fix, "S", c.manual, c.speed, c.id, c.at);
    const auto rows = queue.fetchDeviceData();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].speed(), c.storedSpeed);
    EXPECT_EQ(rows[0].tracking_mode(), c.mode);
    if (c.storedId) {
      EXPECT_EQ(rows[0].location_id(), c.storedId);
    } else {
      EXPECT_EQ(rows[0].location_id()->substr(0, 8), "6955b901");
    }
    EXPECT_EQ(rows[0].recorded_at(), c.storedAt.value_or("2026-01-01T00:00:01.500Z"));
  }
}

TEST_F(OfflineQueueTest, RowsAreReadInPagesAndDeletedByRowId) {
  MQTTDataStorageManager queue;
  EXPECT_TRUE(queue.fetchDeviceData().empty());
  for (int speed = 0; speed < 5; ++speed) queue.saveLocationData(fix, "S", false, speed);

  auto first = queue.fetchPage(0, 2);
  ASSERT_EQ(first.size(), 2u);
  auto rest = queue.fetchPage(first.back().object()->pk(), 10);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_EQ(rest[0].speed(), 2);

  queue.deleteRecords({first[1], rest[1]});
  queue.deleteRecord(first[1]);  // already gone: nothing happens
  // Another stack on the same file sees the deletes.
  MQTTDataStorageManager other(CoreDataStack().managedObjectContext());
  std::vector<int> speeds;
  for (const auto& row : other.fetchDeviceData()) speeds.push_back(row.speed());
  EXPECT_EQ(speeds, (std::vector<int>{0, 2, 4}));

  other.deleteAllRecords();
  EXPECT_TRUE(queue.fetchDeviceData().empty());
}

TEST_F(OfflineQueueTest, AFullStoreReportsQueuedExactlyWhatItHoldsAndKeepsTheRestUntilRoom) {
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  std::vector<std::string> reported;
  DeliveryMonitor::setListener([&](DeliveryStep step, const std::string& id) {
    if (step == DeliveryStep::Queued) reported.push_back(id);
  });
  // What a host started now would find: the rows in the store file, through a stack of its own,
  // in row order, which is the order the replay sends them in.
  const auto inFile = [&] {
    std::vector<std::string> ids;
    MQTTDataStorageManager restarted;
    for (const auto& row : restarted.fetchDeviceData()) ids.push_back(*row.location_id());
    return ids;
  };
  auto shared = std::make_shared<MQTTDataStorageManager>();
  MQTTDataStorageManager::setSharedForTesting(shared);
  auto& queue = *shared;
  // Every position under an id of its own, in the order recorded.
  std::vector<std::string> recorded;
  const auto save = [&](const char* activity, std::int64_t speed) {
    recorded.push_back("position-" + std::to_string(recorded.size()));
    queue.saveLocationData(fix, activity, false, speed, recorded.back());
  };
  save("S", 0);
  auto coordinator = queue.context()->persistentStoreCoordinator();
  // The disk is full: the file cannot grow beyond the pages it has.
  ASSERT_FALSE(coordinator->setPageLimitForTesting(coordinator->pageCountForTesting()));
  constexpr int kPositions = 120;
  for (int i = 0; i < kPositions; ++i) save("M", i);

  const auto held = inFile();
  ASSERT_LT(held.size(), static_cast<std::size_t>(kPositions));
  // The oldest positions, in their order; the others wait in memory.
  EXPECT_EQ(held, std::vector<std::string>(recorded.begin(), recorded.begin() + held.size()));
  EXPECT_EQ(reported, held);
  // Neither the queue nor the host's look at it counts a position the file does not hold.
  std::vector<std::string> queued;
  for (const auto& row : queue.fetchDeviceData()) queued.push_back(*row.location_id());
  EXPECT_EQ(queued, held);
  EXPECT_EQ(DeliveryMonitor::queuedLocationIds(), held);
  // Read from the settings' history: the log file is the one of the process's first line.
  const auto logs = stored("savelocationServerLogs");
  ASSERT_TRUE(logs && logs->list());
  const auto failures =
      std::count_if(logs->list()->begin(), logs->list()->end(), [](const platform::Value& entry) {
        return entry.dictionary()
            ->at("response")
            .text()
            ->starts_with("Offline location queue: could not store a location: ");
      });
  EXPECT_GE(static_cast<std::size_t>(failures), kPositions + 1 - held.size());

  // Room for a few more rows, not for every one kept: as many as fit are committed, oldest
  // first, and the rest wait on.
  ASSERT_FALSE(coordinator->setPageLimitForTesting(coordinator->pageCountForTesting() + 2));
  save("M", 0);
  const auto some = inFile();
  EXPECT_GT(some.size(), held.size());
  ASSERT_LT(some.size(), recorded.size());
  EXPECT_EQ(some, std::vector<std::string>(recorded.begin(), recorded.begin() + some.size()));
  EXPECT_EQ(reported, some);

  // Room again: the next position is stored after every one kept meanwhile, each reported once,
  // all in the order recorded.
  ASSERT_FALSE(coordinator->setPageLimitForTesting(0));
  save("S", 0);
  EXPECT_EQ(inFile(), recorded);
  EXPECT_EQ(reported, recorded);
  EXPECT_EQ(DeliveryMonitor::queuedLocationIds(), recorded);
}

TEST_F(OfflineQueueTest, StoreFailuresAreLoggedNotHidden) {
  SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
  std::filesystem::create_directories(documents / CoreDataStack::kStoreFileName);
  MQTTDataStorageManager queue;
  queue.saveLocationData(fix, "S", false, 0);
  EXPECT_TRUE(queue.fetchDeviceData().empty());

  const auto logs = stored("savelocationServerLogs");
  ASSERT_TRUE(logs && logs->list());
  std::vector<std::string> lines;
  for (const auto& entry : *logs->list())
    lines.push_back(*entry.dictionary()->at("response").text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Offline location queue: could not store a location: "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Offline location queue: could not read the stored locations: "))
      << lines[1];
  // The position is kept for a save that can succeed, outside the context.
  EXPECT_FALSE(queue.context()->hasChanges());
}

// Two hosts on one store: one (a forked child) has it open and queues positions while the other
// finds it damaged. The file stays at its name while the first has it open, so that nothing the
// first reports Queued lands in a file moved aside: the other says so once and reports none of
// its own positions Queued until, the first gone, it moves the file aside and carries its rows.
// Every position either reported Queued is in the store at the name.
TEST_F(OfflineQueueTest, ADamagedStoreAnotherHostHasOpenStaysUntilItLetsGo) {
  const auto file = documents / CoreDataStack::kStoreFileName;
  std::set<std::string> reported;
  DeliveryMonitor::setListener([&](DeliveryStep step, const std::string& id) {
    if (step == DeliveryStep::Queued) reported.insert(id);
  });
  MQTTDataStorageManager().saveLocationData(fix, "S", false, 0, "before");
  testing::leftByAnEarlierProcess(file);

  // The holder reports each position Queued (its id and a line break), then "ready" once it
  // queued the first ones; told to go on, it queues the others and is killed.
  constexpr int kFirst = 3, kThen = 14;
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t holder = testing::quietFork();
  ASSERT_NE(holder, -1);
  if (holder == 0) {
    DeliveryMonitor::setListener([&](DeliveryStep step, const std::string& id) {
      const auto line = id + "\n";
      if (step == DeliveryStep::Queued &&
          ::write(toParent[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ::_exit(4);
      }
    });
    MQTTDataStorageManager theirs;
    char go = 0;
    for (int n = 0; n < kFirst; ++n) {
      theirs.saveLocationData(fix, "M", false, n, "theirs-" + std::to_string(n));
    }
    if (::write(toParent[1], "ready\n", 6) != 6 || ::read(toChild[0], &go, 1) != 1) ::_exit(3);
    for (int n = kFirst; n < kFirst + kThen; ++n) {
      theirs.saveLocationData(fix, "M", false, n, "theirs-" + std::to_string(n));
    }
    ::kill(::getpid(), SIGKILL);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  std::string heard;
  const auto hear = [&](bool toTheEnd) {
    char buffer[256];
    ssize_t n;
    while ((toTheEnd || heard.find("ready\n") == std::string::npos) &&
           (n = ::read(toParent[0], buffer, sizeof buffer)) > 0) {
      heard.append(buffer, static_cast<std::size_t>(n));
    }
  };
  hear(false);
  ASSERT_NE(heard.find("ready\n"), std::string::npos);

  ASSERT_NE(testing::damageIndexOf(file, "TripsLocal"), 0);
  const auto console = testing::installCapturingConsole();
  MQTTDataStorageManager mine;
  mine.saveLocationData(fix, "S", false, 0, "mine-0");
  // Tried again a minute later, while the holder still has the file open: said no more.
  loop->advanceBy(CoreDataStack::kStoreRetryInterval);
  mine.saveLocationData(fix, "S", false, 0, "mine-1");
  EXPECT_EQ(reported, std::set<std::string>{"before"});  // nothing of this process stored
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(documents)) {
    aside += entry.path().filename().string().find(".unreadable-") != std::string::npos;
  }
  EXPECT_EQ(aside, 0);
  const auto lines = console->lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("another process has it open"), std::string::npos) << lines[0];

  ASSERT_EQ(::write(toChild[1], "g", 1), 1);
  hear(true);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ::close(toParent[0]);
  ::close(toChild[1]);
  std::set<std::string> theirs;
  for (std::size_t at = 0, end; (end = heard.find('\n', at)) != std::string::npos; at = end + 1) {
    if (heard.compare(at, end - at, "ready") != 0) theirs.insert(heard.substr(at, end - at));
  }
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kFirst + kThen));

  // Let go: the next try moves the file aside, carries every row and stores what waited.
  loop->advanceBy(CoreDataStack::kStoreRetryInterval);
  mine.storeUnsaved();
  EXPECT_EQ(reported, (std::set<std::string>{"before", "mine-0", "mine-1"}));
  const auto ids = MQTTDataStorageManager().readLocationIds();
  const std::set<std::string> inStore(ids.begin(), ids.end());
  const auto lost = [&](const std::set<std::string>& queued) {
    std::vector<std::string> missing;
    for (const auto& id : queued) {
      if (!inStore.count(id)) missing.push_back(id);
    }
    return missing;
  };
  EXPECT_EQ(lost(theirs), std::vector<std::string>{})
      << lost(theirs).size() << " of the " << theirs.size() << " positions the holder reported "
      << "Queued are in no store file";
  EXPECT_EQ(lost(reported), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvolin
