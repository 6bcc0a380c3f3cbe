/*
 * Checks how LocationDataManager::sendDataServer routes a position over the messaging link. The
 * checks cover the trip update, the delegate and location count calls, the publish on the
 * recording link, the server log lines and the rows MQTTDataStorageManager queues. The count and
 * delegate doubles write into the same journal as the other doubles, so one ordered list of call
 * names shows every step. Later tests follow a publish after the hand-over: an acknowledgement, a
 * session end, the acknowledgement bound, a late acknowledgement, a refused delete and a policy
 * that stops tracking first.
 */
#include <gtest/gtest.h>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "pipeline/AcknowledgedRows.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "pipeline/PipelineDoubles.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "records/LocationDelegate.hpp"
#include "support/FreshSandbox.hpp"
#include "support/QueueRows.hpp"
#include "support/RecordingDelegate.hpp"
#include "tarvolin/DeliveryMonitor.hpp"
#include "tracking/TrackingState.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using testing::RecordingLink;
using Answer = RecordingLink::Answer;
using Calls = std::vector<std::string>;

// 24 characters, the length every message's location_id must have. Passed only in the trip cases.
const std::string kTripId = "5f5e1000aaaaaa0000bbbbbb";
const std::string kTripTime = "2025-05-05T05:05:05.000Z";

class RouterTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    testing::installFreshSandbox();
    MQTTDataStorageManager::setSharedForTesting(std::make_shared<MQTTDataStorageManager>());
    OrvaneLocationCount::setSharedForTesting(
        std::make_shared<testing::RecordingCount>(doubles.journal));
    // Names of delegate calls go into the shared journal, in order with the other doubles'
    // entries.
    LocationDelegate::sharedInstance().setDelegate(std::make_shared<testing::RecordingDelegate>(
        testing::RecordingDelegate::Implements{},
        [journal = doubles.journal](const std::string& call) { journal->add(call); }));
    prepare();
  }
  void TearDown() override {
    LocationDelegate::sharedInstance().setDelegate(nullptr);
    MQTTDataStorageManager::setSharedForTesting(nullptr);
    OrvaneLocationCount::setSharedForTesting(nullptr);
  }

  // The host follows its own positions; the log is on; the message carries every saved key.
  void prepare() {
    // Clearing first also drops settings an earlier case set, such as kOfflineTracking, which a
    // case writes only when it has a value.
    clearSettings();
    SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
    SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
    SharedUtil::setDefaultBoolean(true, kLocationPublishSave);
  }

  // Takes the response text of each entry in the stored server log list. An absent entry, or one
  // that is not a list, gives no lines.
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    const auto entries = stored("savelocationServerLogs");
    if (!entries || !entries->list()) return lines;
    for (const auto& entry : *entries->list()) {
      lines.push_back(*entry.dictionary()->at("response").text());
    }
    return lines;
  }

  std::vector<MqttLocationData> rows() {
    return MQTTDataStorageManager::shared().fetchDeviceData();
  }

  testing::PipelineDoubles doubles;
  const LocationPtr fix = std::make_shared<const Location>(
      LocationCoordinate2D{52.52, 13.405}, 34.5, 5.0, 3.0, 90.0, 1.2,
      Location::Timestamp(std::chrono::seconds(1'748'736'000)));
};

TEST_F(RouterTest, EachRoadCallsPublishesQueuesAndLogsAsItShould) {
  const std::string update = "Location Update " + fix->description();
  // Across the rows: with the publisher off, only the delegate and count are called. With it on,
  // the log starts with the update line, and a broker answer adds a true or false status line. A
  // refusal queues the row. With no network, the row is queued only when offline tracking is on;
  // otherwise tracking stops. A link that is down or drops reconnects and queues the row, whatever
  // the offline setting.
  const struct Case {
    const char* name;
    bool publisher;
    bool network;
    bool connected;
    Answer answer;
    std::optional<bool> offline;
    Calls calls;  // after the trip update
    std::vector<std::string> logs;
    std::size_t rows;
    bool tripValues = false;  // the fix carries a trip's location id and time
  } cases[] = {
      {"publisher off, online",
       false,
       true,
       true,
       Answer::Taken,
       true,
       {"didUpdateLocation", "updateLocationCount"},
       {},
       0},
      {"publisher off, offline with offline tracking",
       false,
       false,
       false,
       Answer::Taken,
       true,
       {"didUpdateLocation", "updateLocationCount"},
       {},
       0},
      {"handed over",
       true,
       true,
       true,
       Answer::Taken,
       false,
       {"didUpdateLocation", "publish"},
       {update, "location updated status  true"},
       0},
      {"refused by the client",
       true,
       true,
       true,
       Answer::Refused,
       false,
       {"didUpdateLocation", "publish"},
       {update, "location updated status  false"},
       1},
      {"refused, a trip's fix",
       true,
       true,
       true,
       Answer::Refused,
       false,
       {"didUpdateLocation", "publish"},
       {update, "location updated status  false"},
       1,
       true},
      {"pub/sub off: dropped on purpose",
       true,
       true,
       true,
       Answer::NotOffered,
       true,
       {"didUpdateLocation", "publish"},
       {update},
       0},
      {"the link drops during the publish",
       true,
       true,
       true,
       Answer::Dropped,
       false,
       {"didUpdateLocation", "publish", "connect"},
       {update},
       1},
      {"the link drops during the publish and is up again at once",
       true,
       true,
       true,
       Answer::Bounced,
       false,
       {"didUpdateLocation", "publish", "connect"},
       {update},
       1},
      {"link down, offline tracking off",
       true,
       true,
       false,
       Answer::Taken,
       false,
       {"didUpdateLocation", "connect"},
       {update},
       1},
      {"link down, a trip's fix",
       true,
       true,
       false,
       Answer::Taken,
       std::nullopt,
       {"didUpdateLocation", "connect"},
       {update},
       1,
       true},
      {"no network, offline tracking on",
       true,
       false,
       true,
       Answer::Taken,
       true,
       {"didUpdateLocation"},
       {update},
       1},
      {"no network, offline tracking off",
       true,
       false,
       true,
       Answer::Taken,
       false,
       {"didUpdateLocation", "stopTracking"},
       {update},
       0},
      {"no network, offline tracking never set",
       true,
       false,
       true,
       Answer::Taken,
       std::nullopt,
       {"didUpdateLocation", "stopTracking"},
       {update},
       0},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare();
    MQTTDataStorageManager::shared().deleteAllRecords();
    const auto callsBefore = doubles.journal->entries().size();
    const auto messagesBefore = doubles.link->messages().size();
    SharedUtil::setDefaultBoolean(c.publisher, KLocationPublisher);
    // Left unset for std::nullopt, so those cases see the cleared default from prepare().
    if (c.offline) SharedUtil::setDefaultBoolean(*c.offline, kOfflineTracking);
    reachability->setConnection(c.network ? platform::ConnectionKind::Wifi
                                          : platform::ConnectionKind::None);
    doubles.link->connected = c.connected;
    doubles.link->answer = c.answer;
    // The link leaves a publish unoffered on purpose only while the account's pub/sub is off.
    TokenManager::setPubSubState(c.answer != Answer::NotOffered);
    // Without trip values the route chooses its own location id and time.
    const auto id = c.tripValues ? std::optional(kTripId) : std::nullopt;
    const auto at = c.tripValues ? std::optional(kTripTime) : std::nullopt;

    LocationDataManager::sharedInstance().sendDataServer(fix, "M", false, 12, id, at);
    loop->runUntilIdle();

    const auto all = doubles.journal->entries();
    // The journal is never cleared, so only the entries after this case's starting count are
    // compared.
    Calls calls(all.begin() + static_cast<std::ptrdiff_t>(callsBefore), all.end());
    // The trip update comes first in every case, even with the publisher off.
    Calls expected{"updateAllActiveTrips M"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(logLines(), c.logs);

    const auto messages = doubles.link->messages();
    std::optional<json> message;
    // Only a message added during this case is checked.
    if (messages.size() > messagesBefore) message = json::parse(messages.back());
    if (message) {
      EXPECT_EQ((*message)["latitude"], 52.52);
      EXPECT_EQ((*message)["speed"], 12);
      // 24 characters whether the id was given or generated.
      EXPECT_EQ((*message)["location_id"].get<std::string>().size(), 24u);
      if (c.tripValues) {
        EXPECT_EQ((*message)["location_id"], kTripId);
        EXPECT_EQ((*message)["recorded_at"], kTripTime);
      }
    }

    const auto queued = rows();
    ASSERT_EQ(queued.size(), c.rows);
    if (queued.empty()) continue;
    const auto& row = queued.front();
    EXPECT_EQ(row.latitude(), 52.52);
    EXPECT_EQ(row.activity(), "M");
    EXPECT_EQ(row.speed(), 12);
    if (c.tripValues) {
      EXPECT_EQ(row.location_id(), kTripId);
      EXPECT_EQ(row.recorded_at(), kTripTime);
    } else if (message) {
      // Never sent, so it is a position of its own with an id of its own.
      EXPECT_NE(row.location_id(), (*message)["location_id"].get<std::string>());
    }
  }
}

// An acknowledgement leaves no row. A session end queues the message only once the loop runs, as a
// manual record with the id and time it was sent under.
TEST_F(RouterTest, APublishTheBrokerNeverAcknowledgedIsQueuedAsItWasSent) {
  SharedUtil::setDefaultBoolean(true, KLocationPublisher);
  doubles.link->connected = true;

  // Acknowledged: nothing stays behind.
  LocationDataManager::sharedInstance().sendDataServer(fix, "S", true, 3);
  doubles.link->acknowledge(true);
  loop->runUntilIdle();
  EXPECT_TRUE(rows().empty());

  // The session ended first: queued later, off the messaging thread, under the id and time the
  // message carried, so a copy that did arrive is recognisable.
  LocationDataManager::sharedInstance().sendDataServer(fix, "S", true, 3);
  const auto sent = json::parse(doubles.link->messages().back());
  doubles.link->acknowledge(false);
  // Still empty before the loop runs, because the queuing is posted rather than done inside the
  // acknowledgement callback.
  EXPECT_TRUE(rows().empty());
  loop->runUntilIdle();
  const auto queued = rows();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].location_id(), sent["location_id"].get<std::string>());
  EXPECT_EQ(queued[0].recorded_at(), sent["recorded_at"].get<std::string>());
  EXPECT_EQ(queued[0].tracking_mode(), "manual");
  EXPECT_EQ(queued[0].activity(), "S");
}

// Follows one publish past the acknowledgement bound. Acknowledged in time, it leaves no row and
// no timer. Unanswered, it is queued exactly at the bound. A late acknowledgement then deletes the
// row on the main queue, and a session ending after the bound adds no second row.
TEST_F(RouterTest, APublishNotAcknowledgedWithinTheBoundIsQueuedUntilALateAcknowledgement) {
  SharedUtil::setDefaultBoolean(true, KLocationPublisher);
  doubles.link->connected = true;
  std::vector<std::string> steps;
  // Records each delivery step by name. Any step other than the first three reads as "replayed".
  DeliveryMonitor::setListener([&](DeliveryStep step, const std::string&) {
    steps.push_back(step == DeliveryStep::Published      ? "published"
                    : step == DeliveryStep::Acknowledged ? "acknowledged"
                    : step == DeliveryStep::Queued       ? "queued"
                                                         : "replayed");
  });
  // No longer than the keep-alive that would end a session whose broker stopped answering.
  const auto bound = MQTTManager::sharedInstance().acknowledgementBound();
  EXPECT_GT(bound, platform::Duration::zero());
  EXPECT_LE(bound, std::chrono::seconds(platform::MqttConfiguration{}.keepAliveSeconds));

  // Acknowledged in time: nothing is queued and nothing waits any more.
  LocationDataManager::sharedInstance().sendDataServer(fix, "S", false, 3);
  doubles.link->acknowledge(true);
  loop->advanceBy(bound);
  EXPECT_TRUE(rows().empty());
  // No active timer means the acknowledgement cancelled the bound's timer.
  EXPECT_EQ(loop->activeTimers(), 0u);

  // Not acknowledged in time: queued under the id and time it was sent with.
  steps.clear();
  LocationDataManager::sharedInstance().sendDataServer(fix, "M", false, 3);
  const auto sent = json::parse(doubles.link->messages().back());
  // One millisecond before the bound nothing is queued. The last millisecond reaches the bound and
  // the row appears.
  loop->advanceBy(bound - std::chrono::milliseconds(1));
  EXPECT_TRUE(rows().empty());
  loop->advanceBy(std::chrono::milliseconds(1));
  auto queued = rows();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].location_id(), sent["location_id"].get<std::string>());
  EXPECT_EQ(queued[0].recorded_at(), sent["recorded_at"].get<std::string>());
  EXPECT_EQ(steps, (Calls{"published", "queued"}));

  // The acknowledgement comes after all: the row leaves the queue, on the main queue.
  doubles.link->acknowledge(true);
  // The delete is posted, so the row is still there until the loop runs.
  EXPECT_EQ(rows().size(), 1u);
  loop->runUntilIdle();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(steps, (Calls{"published", "queued", "acknowledged"}));

  // A session that ends after the bound changes nothing: the row is kept once.
  LocationDataManager::sharedInstance().sendDataServer(fix, "M", false, 3);
  loop->advanceBy(bound);
  doubles.link->acknowledge(false);
  loop->runUntilIdle();
  // This single row belongs to the third message; the earlier row was deleted by the late
  // acknowledgement.
  EXPECT_EQ(rows().size(), 1u);
  // Removed because the listener captures the local steps vector by reference and would otherwise
  // outlive it.
  DeliveryMonitor::setListener(nullptr);
}

// Inside the RefusedDeletes scope the store refuses deletes. The late acknowledgement cannot
// remove the queued row, and a replay skips the row instead of sending it again. After the scope,
// the retry at AcknowledgedRows::kFirstRetry deletes it.
TEST_F(RouterTest, ARowALateAcknowledgementCouldNotDeleteIsNotReplayedAndGoesLater) {
  SharedUtil::setDefaultBoolean(true, KLocationPublisher);
  doubles.link->connected = true;
  LocationDataManager::sharedInstance().sendDataServer(fix, "M", false, 3);
  loop->advanceBy(MQTTManager::sharedInstance().acknowledgementBound());
  ASSERT_EQ(rows().size(), 1u);
  {
    testing::RefusedDeletes full;
    doubles.link->acknowledge(true);
    loop->runUntilIdle();
    EXPECT_EQ(rows().size(), 1u);
    // The replay (a connected status, the network's return) leaves it out.
    MqttOfflineLocationUtils::sharedInstance().replayStoredMessages();
    loop->runUntilIdle();
    EXPECT_FALSE(MqttOfflineLocationUtils::sharedInstance().isReplaying());
    // Only the original publish: the replay sent nothing for the acknowledged row.
    EXPECT_EQ(doubles.link->messages().size(), 1u);
  }
  // Once the store takes deletes again, the next try removes it.
  loop->advanceBy(AcknowledgedRows::kFirstRetry);
  EXPECT_TRUE(rows().empty());
}

// With kUserAppState 1 and the host in the background, the send updates trips and stops tracking.
// The delegate never gets didUpdateLocation, and nothing is logged, published or queued.
TEST_F(RouterTest, APolicyRefusalStopsTrackingBeforeTheHostGetsThePosition) {
  SharedUtil::setDefaultBoolean(true, KLocationPublisher);
  SharedUtil::setDefaultInteger(1, kUserAppState);  // send only in the foreground
  auto application = std::make_shared<platform::HostApplication>("test.host", "1.0");
  application->setState(platform::ApplicationState::Background);
  platform::Environment::current().setApplication(application);
  // Guards the premise: if the policy allowed a background send, the checks below would test a
  // different path.
  ASSERT_FALSE(TrackingState::checkAppTrackingState()) << "the policy allows a background send";
  doubles.link->connected = true;

  LocationDataManager::sharedInstance().sendDataServer(fix, "M", false, 12);
  EXPECT_EQ(doubles.journal->entries(), (Calls{"updateAllActiveTrips M", "stopTracking"}));
  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(doubles.link->messages().empty());
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace tarvolin
