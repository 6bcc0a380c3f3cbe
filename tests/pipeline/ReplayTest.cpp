#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/AcknowledgedRows.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "pipeline/PipelineDoubles.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "support/BusyMainLoop.hpp"
#include "support/ExitedChild.hpp"
#include "support/FreshSandbox.hpp"
#include "support/QueueRows.hpp"
#include "tarvolin/DeliveryMonitor.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using platform::Value;
using testing::kSaveAlways;
using Ids = std::vector<std::string>;
using namespace std::chrono_literals;

using testing::kFix;

// The rebuild of stored rows and the replay's steps, against a link that answers as the test
// says and a loop the test drives.
class ReplayTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    testing::installFreshSandbox();
    MQTTDataStorageManager::setSharedForTesting(std::make_shared<MQTTDataStorageManager>());
    MqttOfflineLocationUtils::setSharedForTesting(std::make_shared<MqttOfflineLocationUtils>());
    SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
    doubles.link->connected = true;
  }
  void TearDown() override {
    DeliveryMonitor::setListener(nullptr);
    MQTTDataStorageManager::setSharedForTesting(nullptr);
    MqttOfflineLocationUtils::setSharedForTesting(nullptr);
  }

  static MQTTDataStorageManager& queue() { return MQTTDataStorageManager::shared(); }
  static MqttOfflineLocationUtils& replayer() { return MqttOfflineLocationUtils::sharedInstance(); }

  // Stores `count` positions, each with speed = its number; returns their location ids.
  static Ids store(int count, int firstSpeed = 0) {
    for (int i = 0; i < count; ++i) queue().saveLocationData(kFix, "M", false, firstSpeed + i);
    return storedIds();
  }
  static Ids storedIds() {
    Ids ids;
    for (const auto& row : queue().fetchDeviceData()) ids.push_back(*row.location_id());
    return ids;
  }
  Ids publishedIds() const {
    Ids ids;
    for (const auto& text : doubles.link->messages()) {
      ids.push_back(json::parse(text).value("location_id", std::string()));
    }
    return ids;
  }
  std::size_t logCount(const std::string& line) {
    const auto entries = stored("savelocationServerLogs");
    if (!entries || !entries->list()) return 0;
    return static_cast<std::size_t>(
        std::count_if(entries->list()->begin(), entries->list()->end(),
                      [&](const Value& e) { return e.dictionary()->at("response") == line; }));
  }
  void replay() {
    replayer().replayStoredMessages();
    loop->runUntilIdle();
  }
  void acknowledge(int count, bool ok) {
    for (int i = 0; i < count; ++i) doubles.link->acknowledge(ok);
    loop->runUntilIdle();
  }

  /// Notes, from now on, the positions reported Replayed to the host's delivery listener.
  void listen() {
    DeliveryMonitor::setListener([this](DeliveryStep step, const std::string& id) {
      std::lock_guard lock(mutex_);
      if (step == DeliveryStep::Replayed) replayed_.push_back(id);
    });
  }
  Ids replayedIds() const {
    std::lock_guard lock(mutex_);
    return replayed_;
  }

  testing::PipelineDoubles doubles;

 private:
  mutable std::mutex mutex_;
  Ids replayed_;
};

TEST_F(ReplayTest, ARowIsRebuiltWithTheOptionsOfReplayTime) {
  const std::string kId = "5f5e1000aaaaaa0000bbbbbb";
  const std::string kAt = "2025-05-05T05:05:05.000Z";
  const struct Case {
    const char* name;
    std::function<void()> options;
    std::vector<std::string> keys;  // beyond the five base keys
    bool publishOnly;
    bool withoutActivity = false;
  } cases[] = {
      {"publish-only, no flags", [] {}, {}, true},
      {"publish-only, one flag", [] { flag("battery_remaining"); }, {"battery_remaining"}, true},
      {"publish-and-save", [] { SharedUtil::setDefaultBoolean(true, kLocationPublishSave); },
       kSaveAlways, false},
      {"publish-and-save with two device flags",
       [] {
         SharedUtil::setDefaultBoolean(true, kLocationPublishSave);
         flag("device_model");
         flag("battery_saver");
       },
       [] {
         auto keys = kSaveAlways;
         keys.push_back("device_model");
         keys.push_back("battery_saver");
         return keys;
       }(),
       false},
      {"publish-and-save, a row without an activity",
       [] { SharedUtil::setDefaultBoolean(true, kLocationPublishSave); },
       [] {
         auto keys = kSaveAlways;
         std::erase(keys, "activity");
         return keys;
       }(),
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearSettings();
    SharedUtil::setDefaultString("user-1", kUserId);
    c.options();
    queue().deleteAllRecords();
    queue().saveLocationData(kFix, "M", true, 12, kId, kAt);
    auto stored = queue().fetchDeviceData().at(0);
    if (c.withoutActivity) {
      queue().context()->performAndWait([&] {
        stored.set_activity(std::nullopt);
        ASSERT_EQ(queue().context()->save(), std::nullopt);
      });
    }
    loop->advanceBy(std::chrono::hours(1));  // nothing is made anew at replay

    const auto message = *platform::toPlainJson(replayer().offlineLocationParameter(stored));
    std::set<std::string> keys;
    for (const auto& [key, value] : message.items()) keys.insert(key);
    std::set<std::string> expected{"latitude", "longitude", "sdk_version", "publish_only",
                                   "location_id"};
    expected.insert(c.keys.begin(), c.keys.end());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(message["publish_only"], c.publishOnly);
    EXPECT_EQ(message["location_id"], kId);
    EXPECT_EQ(message["sdk_version"], "3.1.6");
    EXPECT_EQ(message["latitude"], 52.52);
    // The row's own values, as stored an hour ago.
    const json rowValues = {{"recorded_at", kAt}, {"tracking_mode", "manual"}, {"speed", 12},
                            {"activity", "M"},    {"user_id", "user-1"},       {"course", 90.25}};
    for (const auto& [key, value] : rowValues.items()) {
      if (message.contains(key)) {
        EXPECT_EQ(message[key], value) << key;
      }
    }
    if (message.contains("battery_remaining")) {
      EXPECT_TRUE(message["battery_remaining"].is_number_integer());
    }
  }

  // Meta-data stored at replay time goes along in either mode.
  SharedUtil::setDefaultDictionary({{"trip", "t-1"}}, kLocationPublishMeta_data);
  const auto withMeta =
      *platform::toPlainJson(replayer().offlineLocationParameter(queue().fetchDeviceData().at(0)));
  EXPECT_EQ(withMeta["meta-data"], json({{"trip", "t-1"}}));

  // A view that holds no row (one deleted under it) gives the base keys, never a crash.
  const auto empty =
      *platform::toPlainJson(replayer().offlineLocationParameter(MqttLocationData()));
  EXPECT_TRUE(empty.contains("sdk_version"));
  EXPECT_FALSE(empty.contains("location_id"));
}

TEST_F(ReplayTest, RowsLeaveOnlyWhenTheBrokerAcknowledgedThem) {
  const auto ids = store(5);

  // Handed over is not delivered: every row is still there until the broker answers.
  replay();
  EXPECT_EQ(publishedIds(), ids);
  EXPECT_EQ(storedIds(), ids);
  EXPECT_EQ(logCount("Location offline status true"), 5u);
  EXPECT_TRUE(replayer().isReplaying());

  // Two acknowledged, one not, then two acknowledged: the unacknowledged row stays.
  acknowledge(2, true);
  acknowledge(1, false);
  acknowledge(2, true);
  EXPECT_FALSE(replayer().isReplaying());
  EXPECT_EQ(storedIds(), Ids{ids[2]});

  // The next replay sends it again, under its own id, and now it goes.
  replay();
  EXPECT_EQ(publishedIds().back(), ids[2]);
  acknowledge(1, true);
  EXPECT_TRUE(storedIds().empty());
}

TEST_F(ReplayTest, RowsTheLinkDoesNotTakeStayAndThePassGoesOn) {
  const auto ids = store(3);
  const struct Case {
    const char* name;
    testing::RecordingLink::Answer answer;
    std::size_t offered;  // publishes tried in one pass
    std::size_t falseLines;
  } cases[] = {
      {"pub/sub off", testing::RecordingLink::Answer::NotOffered, 3, 0},
      {"refused by the client", testing::RecordingLink::Answer::Refused, 3, 3},
      // Nothing more can go out once the link is down: the pass ends at the first row.
      {"the link drops", testing::RecordingLink::Answer::Dropped, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doubles.link->answer = c.answer;
    const auto before = doubles.link->messages().size();
    const auto falseBefore = logCount("Location offline status false");
    for (int i = 0; i < 2; ++i) {  // any number of replays
      doubles.link->connected = true;
      replay();
      EXPECT_FALSE(replayer().isReplaying());
    }
    EXPECT_EQ(doubles.link->messages().size() - before, 2 * c.offered);
    EXPECT_EQ(logCount("Location offline status false") - falseBefore, 2 * c.falseLines);
    EXPECT_EQ(storedIds(), ids);
  }

  // Once the link takes them, they go.
  doubles.link->connected = true;
  doubles.link->answer = testing::RecordingLink::Answer::Taken;
  replay();
  acknowledge(3, true);
  EXPECT_TRUE(storedIds().empty());
}

TEST_F(ReplayTest, PublishesInFlightAreWindowedAndPacedByAcknowledgements) {
  const auto window = MqttOfflineLocationUtils::kWindow;
  const auto rows = static_cast<int>(MqttOfflineLocationUtils::kPageSize + window);
  const auto ids = store(rows);

  replay();
  EXPECT_EQ(doubles.link->messages().size(), window);  // then it waits for the broker
  acknowledge(10, true);
  EXPECT_EQ(doubles.link->messages().size(), window + 10);
  // Acknowledged rows are deleted in full batches of a window while publishes are in flight.
  EXPECT_EQ(storedIds().size(), static_cast<std::size_t>(rows));

  // The client's own window is full: the row is tried again once an acknowledgement came.
  doubles.link->answer = testing::RecordingLink::Answer::Refused;
  acknowledge(1, true);
  doubles.link->answer = testing::RecordingLink::Answer::Taken;
  const auto refusedAt = doubles.link->messages().size();
  acknowledge(1, true);
  const auto published = publishedIds();
  EXPECT_EQ(published[refusedAt - 1], published[refusedAt]);
  acknowledge(static_cast<int>(window) - 12, true);
  EXPECT_EQ(storedIds(), Ids(ids.begin() + static_cast<std::ptrdiff_t>(window), ids.end()));

  // Across pages, in the order stored, each row once.
  while (replayer().isReplaying()) acknowledge(1, true);
  EXPECT_TRUE(storedIds().empty());
  Ids unique;
  for (const auto& id : publishedIds()) {
    if (unique.empty() || unique.back() != id) unique.push_back(id);
  }
  EXPECT_EQ(unique, ids);
}

TEST_F(ReplayTest, AcknowledgedRowsWaitForTheirDeleteNoLongerThanTheDelay) {
  listen();
  const auto ids = store(10);
  replay();
  ASSERT_EQ(publishedIds(), ids);

  // Three acknowledged while the others are in flight: no batch is full, yet they go once the
  // delay has passed since the first of them, and are reported then.
  acknowledge(1, true);
  loop->advanceBy(AcknowledgedRows::kDelay / 2);
  acknowledge(2, true);
  loop->advanceBy(AcknowledgedRows::kDelay / 2 - 1ms);
  EXPECT_EQ(storedIds(), ids);
  EXPECT_TRUE(replayedIds().empty());
  loop->advanceBy(1ms);
  EXPECT_EQ(storedIds(), Ids(ids.begin() + 3, ids.end()));
  EXPECT_EQ(replayedIds(), Ids(ids.begin(), ids.begin() + 3));

  // The last of the pass go when it ends, without the wait.
  acknowledge(7, true);
  EXPECT_FALSE(replayer().isReplaying());
  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(replayedIds(), ids);
}

TEST_F(ReplayTest, ARowWhoseDeleteFailedIsNotSentAgainAndLeavesOnceTheStoreTakesDeletes) {
  listen();
  const auto ids = store(5);
  const auto failures = [&] {
    const auto entries = stored("savelocationServerLogs");
    if (!entries || !entries->list()) return std::size_t{0};
    return static_cast<std::size_t>(
        std::count_if(entries->list()->begin(), entries->list()->end(), [](const Value& e) {
          return e.dictionary()
              ->at("response")
              .text()
              ->starts_with("Offline location queue: could not remove sent locations: ");
        }));
  };
  {
    testing::RefusedDeletes full;
    replay();
    acknowledge(5, true);
    EXPECT_FALSE(replayer().isReplaying());
    EXPECT_EQ(storedIds(), ids);
    EXPECT_TRUE(replayedIds().empty());
    EXPECT_EQ(failures(), 1u);

    // Each pass (a connected status, the network's return) leaves them out.
    for (int pass = 0; pass < 3; ++pass) {
      replay();
      EXPECT_FALSE(replayer().isReplaying());
    }
    EXPECT_EQ(publishedIds(), ids);

    // A store that keeps refusing is tried again after 1, 2, 4 ... s, never in a loop.
    const auto before = failures();
    loop->advanceBy(1min);
    EXPECT_GE(failures() - before, 3u);
    EXPECT_LE(failures() - before, 6u);
    EXPECT_EQ(storedIds(), ids);
    EXPECT_TRUE(replayedIds().empty());
  }

  // The store takes deletes again: the next try removes them, each reported once.
  loop->advanceBy(AcknowledgedRows::kLongestRetry);
  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(replayedIds(), ids);
  replay();
  EXPECT_EQ(publishedIds(), ids);
}

// A child that the host forks without exec and that calls exit() shares its parent's store file
// and connection, but none of its threads: it ends at once, also while the main queue runs a
// task, and deletes none of the rows its parent owes the store. The parent deletes them itself.
TEST_F(ReplayTest, AForkedChildsExitEndsAtOnceAndLeavesTheParentsRowsAlone) {
  listen();
  const auto ids = store(5);
  replay();
  acknowledge(3, true);
  ASSERT_EQ(queue().acknowledgedRows().held(), 3u);
  for (const bool mainQueueBusy : {false, true}) {
    std::optional<testing::BusyMainLoop> busy;
    if (mainQueueBusy) busy.emplace();
    const auto child = testing::exitInChild({}, std::chrono::seconds(5));
    EXPECT_TRUE(child.exited) << "main queue busy: " << mainQueueBusy;
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
    EXPECT_EQ(storedIds(), ids) << "main queue busy: " << mainQueueBusy;
  }
  loop->advanceBy(AcknowledgedRows::kDelay);
  EXPECT_EQ(storedIds(), Ids(ids.begin() + 3, ids.end()));
  EXPECT_EQ(replayedIds(), Ids(ids.begin(), ids.begin() + 3));
}

TEST_F(ReplayTest, NoRowIsHandedOverOnceAPublishCameBackUnacknowledged) {
  const auto window = MqttOfflineLocationUtils::kWindow;
  const auto ids = store(static_cast<int>(window) + 10);
  replay();
  ASSERT_EQ(doubles.link->messages().size(), window);

  // The session those publishes went out on has ended: the pass hands over nothing more, and
  // ends once the rest of its publishes are answered.
  acknowledge(1, false);
  EXPECT_EQ(doubles.link->messages().size(), window);
  acknowledge(static_cast<int>(window) - 1, false);
  EXPECT_EQ(doubles.link->messages().size(), window);
  EXPECT_FALSE(replayer().isReplaying());
  EXPECT_EQ(storedIds(), ids);
  EXPECT_EQ(logCount("Location offline status false"), 0u);
}

TEST_F(ReplayTest, PublishesUnansweredPastTheBoundGiveWayAndTheirRowsGoOnceMore) {
  const auto window = MqttOfflineLocationUtils::kWindow;
  const auto ids = store(static_cast<int>(window) + 2);
  replay();
  ASSERT_EQ(doubles.link->messages().size(), window);

  // Nothing answered within the bound: the window's publishes give way to the last two rows.
  loop->advanceBy(MQTTManager::sharedInstance().acknowledgementBound() +
                  MQTTManager::kAcknowledgementSweep);
  EXPECT_EQ(publishedIds(), ids);
  EXPECT_EQ(storedIds(), ids);

  // The first is acknowledged after all and its row goes; the session's end says nothing more
  // of the others; the last two are acknowledged in time.
  acknowledge(1, true);
  EXPECT_EQ(storedIds(), Ids(ids.begin() + 1, ids.end()));
  acknowledge(static_cast<int>(window) - 1, false);
  EXPECT_TRUE(replayer().isReplaying());
  acknowledge(2, true);

  // One more pass sends each row still queued once more.
  const Ids unanswered(ids.begin() + 1, ids.begin() + static_cast<std::ptrdiff_t>(window));
  EXPECT_EQ(storedIds(), unanswered);
  const auto published = publishedIds();
  EXPECT_EQ(Ids(published.begin() + static_cast<std::ptrdiff_t>(ids.size()), published.end()),
            unanswered);
  acknowledge(static_cast<int>(unanswered.size()), true);
  EXPECT_FALSE(replayer().isReplaying());
  EXPECT_TRUE(storedIds().empty());
}

TEST_F(ReplayTest, AConnectedStatusDuringAReplayAsksForOneMorePassAfterIt) {
  const auto ids = store(3);
  replay();
  replayer().replayStoredMessages();  // a second connected status, and a third
  replayer().replayStoredMessages();
  loop->runUntilIdle();
  EXPECT_EQ(publishedIds(), ids);  // nothing is sent twice while the first pass runs

  acknowledge(1, true);
  acknowledge(1, false);
  EXPECT_EQ(publishedIds(), ids);
  acknowledge(1, true);
  // The first pass is over; the one more pass sends the row that was not acknowledged.
  EXPECT_EQ(publishedIds(), (Ids{ids[0], ids[1], ids[2], ids[1]}));
  acknowledge(1, true);
  EXPECT_FALSE(replayer().isReplaying());
  EXPECT_TRUE(storedIds().empty());
}

TEST_F(ReplayTest, TheParkedGpsStatusFollowsAPassThatHadRows) {
  LocationGpsData::sharedInstance().gpsChange(false);
  ASSERT_FALSE(SharedUtil::getDefaultDictionary(kGPSStatus).empty());

  replay();  // nothing stored: the parked status waits
  EXPECT_FALSE(replayer().isReplaying());
  EXPECT_TRUE(doubles.link->messages().empty());

  const auto ids = store(2);
  replay();
  acknowledge(2, true);
  const auto messages = doubles.link->messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(json::parse(messages[2]).size(), 16u);  // the status, after the rows
  acknowledge(1, true);
  EXPECT_TRUE(SharedUtil::getDefaultDictionary(kGPSStatus).empty());
}

}  // namespace
}  // namespace tarvolin
