// Delivery when the broker or the store misbehaves, as a host runs the library: a broker that
// dies and comes back while nothing in the host calls the library, a broker that freezes, one
// whose acknowledgements get lost, and a store whose disk is full. Each ends with every position
// the router took either acknowledged by the broker or in the offline queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "reliability/HostFixture.hpp"
#include "support/AckWithholdingRelay.hpp"
#include "support/TestMqttClient.hpp"
#include "tarvolin/DeliveryMonitor.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using platform::MqttStatus;

constexpr char kEvents[] = "events/A1/P1/U1";

class DeliveryFaultsTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    DeliveryMonitor::setListener([this](DeliveryStep step, const std::string& id) {
      std::lock_guard lock(mutex_);
      steps_[id].push_back(step);
    });
  }
  void TearDown() override {
    DeliveryMonitor::setListener(nullptr);
    HostFixture::TearDown();
  }

  /// The link's deployment with more values (an endpoint in `values` wins).
  void deploy(std::map<std::string, std::string> values) {
    values.emplace("iotEndpoint", broker.wsEndpoint());
    values.emplace("tokenSignature", "c2lnbmF0dXJl");
    values.emplace("passwordSalt", "0123456789abcdefABCDEF0123456789");
    platform::Environment::current().setDeployment(
        std::make_shared<platform::Deployment>(std::move(values)));
  }

  /// The positions routed that the broker did not acknowledge to the library and that are not
  /// in the offline queue: held nowhere but in memory.
  std::vector<std::string> heldOnlyInMemory() {
    std::set<std::string> kept;
    for (const auto& id : queuedIds(queue())) kept.insert(id);
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, steps] : steps_) {
        if (std::count(steps.begin(), steps.end(), DeliveryStep::Acknowledged) > 0 ||
            std::count(steps.begin(), steps.end(), DeliveryStep::Replayed) > 0) {
          kept.insert(id);
        }
      }
    }
    std::vector<std::string> missing;
    for (const auto& id : routed) {
      if (!kept.contains(id)) missing.push_back(id);
    }
    return missing;
  }

  /// The positions the delivery listener heard of at this step.
  std::set<std::string> heard(DeliveryStep step) {
    std::set<std::string> ids;
    std::lock_guard lock(mutex_);
    for (const auto& [id, steps] : steps_) {
      if (std::find(steps.begin(), steps.end(), step) != steps.end()) ids.insert(id);
    }
    return ids;
  }

  /// The times of the attempts the link made from the `first` logged event on, counted from
  /// `since`.
  std::vector<platform::Duration> attemptsFrom(std::size_t first, platform::Date since) const {
    std::vector<platform::Duration> times;
    const auto events = watch->events();
    for (std::size_t i = first; i < events.size(); ++i) {
      if (events[i].attempt) times.push_back(events[i].at - since);
    }
    return times;
  }

  /// Lets `seconds` pass a second at a time, each once the link's attempt under way ended.
  bool waitOut(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      if (!settled()) return false;
      loop->advanceBy(1s);
    }
    return settled();
  }

  /// How often the broker received this from the link ("SUBSCRIBE events/A1/P1/U1").
  std::size_t times(const std::string& operation) const {
    const auto operations = broker.received(clientId());
    return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), operation));
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<DeliveryStep>> steps_;
};

TEST_F(DeliveryFaultsTest, ABrokerBackWithNoCallerBringsTheLinkAndItsStreamsBack) {
  signUp();
  Tarvolin::subscribe(TarvolinSubscribe::events, "U1");
  const std::string subscribeEvents = std::string("SUBSCRIBE ") + kEvents;
  ASSERT_TRUE(pumpUntil([&] { return times(subscribeEvents) == 1; })) << broker.log();

  // The broker dies, and is back on its ports 5 s later. Nothing in the host calls the library
  // meanwhile: no position, no network change, no user call.
  const auto before = watch->events().size();
  broker.kill();
  ASSERT_TRUE(pumpUntil([this] { return watch->drops() == 1 && !watch->attemptRunning(); }));
  const auto lost = loop->now();
  ASSERT_TRUE(waitOut(5));
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(startPeers());
  ASSERT_TRUE(linkBack()) << broker.log();
  // At once after the drop, then 1 s, 2 s and 4 s after each failure: back 2 s after the broker.
  EXPECT_EQ(attemptsFrom(before, lost), (std::vector<platform::Duration>{0s, 1s, 3s, 7s}));
  EXPECT_EQ(loop->now() - lost, 7s);

  // Its streams are back as well: an event published now reaches the host.
  ASSERT_TRUE(pumpUntil([&] { return times(subscribeEvents) == 2; })) << broker.log();
  TestMqttClient peer(broker.tcpPort(), "peer");
  ASSERT_TRUE(peer.connect());
  ASSERT_TRUE(peer.publish(kEvents, R"({"events":[{"event_type":"geofence_entry"}]})", 0));
  ASSERT_TRUE(pumpUntil([this] { return delegate->events().size() == 1; }));

  // Up long enough to start the back-off over, then gone for longer: the waits grow, and the
  // network coming back ends the one under way at once.
  ASSERT_TRUE(waitOut(30));
  const auto beforeAgain = watch->events().size();
  broker.kill();
  ASSERT_TRUE(pumpUntil([this] { return watch->drops() == 2 && !watch->attemptRunning(); }));
  const auto lostAgain = loop->now();
  ASSERT_TRUE(waitOut(16));  // attempts at 0, 1, 3, 7 and 15 s; the next one 16 s later
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(startPeers());
  networkComesBack();
  ASSERT_TRUE(pumpUntil([] { return link().connected.load(); })) << broker.log();
  EXPECT_EQ(attemptsFrom(beforeAgain, lostAgain),
            (std::vector<platform::Duration>{0s, 1s, 3s, 7s, 15s, 16s}));
}

TEST_F(DeliveryFaultsTest, AFrozenBrokerIsFoundAndWhatWasSentToItIsQueued) {
  // A keep-alive and a connect timeout of a second, as a deployment may set them: the test
  // finds the frozen broker in seconds of real time. The defaults find it within 35 s.
  deploy({{"keepAliveSeconds", "1"}, {"connectTimeoutSeconds", "1"}});
  signUp();
  startActiveTracking();
  for (int i = 0; i < 3; ++i) {
    loop->advanceBy(1s);
    feed();
  }
  ASSERT_TRUE(pumpUntil([this] { return heldOnlyInMemory().empty(); }));

  // Frozen: the positions handed over now are never answered.
  ASSERT_TRUE(broker.pause());
  const auto frozen = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    loop->advanceBy(100ms);
    feed();
  }
  ASSERT_TRUE(pumpUntil([] { return !link().connected; }));
  RecordProperty("noticedAfterMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - frozen)
                                      .count()));
  // Positions taken while it stays frozen go to the queue; the attempts time out and back off.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(settled());
    loop->advanceBy(1s);
    feed();
  }
  EXPECT_TRUE(pumpUntil([this] { return heldOnlyInMemory().empty(); }))
      << heldOnlyInMemory().size() << " of " << routed.size() << " positions only in memory";
  broker.kill();
}

TEST_F(DeliveryFaultsTest, EveryThirdAcknowledgementWithheldLeavesNoPositionOnlyInMemory) {
  AckWithholdingRelay relay(broker.wsPort(), "locations/", 3);
  ASSERT_TRUE(relay.open());
  deploy({{"iotEndpoint", relay.endpoint()}});
  signUp();
  startActiveTracking();
  constexpr int kFixes = 60;
  for (int i = 0; i < kFixes; ++i) {
    loop->advanceBy(1s);
    feed();
  }
  // Past the bound for the last of them, and the link's sweep after it: whatever was not
  // acknowledged by then is queued.
  loop->advanceBy(link().acknowledgementBound() + MQTTManager::kAcknowledgementSweep);
  ASSERT_GE(routed.size(), static_cast<std::size_t>(kFixes));
  EXPECT_TRUE(pumpUntil([this] { return heldOnlyInMemory().empty(); }))
      << heldOnlyInMemory().size() << " of " << routed.size() << " positions only in memory";
  // Every third acknowledgement of what went out live; positions queued while the link was
  // still coming up pass the relay only later, so allow for a few fewer.
  EXPECT_GE(relay.withheld(), static_cast<std::size_t>(kFixes / 4));
  RecordProperty("positions", static_cast<int>(routed.size()));
  RecordProperty("acknowledgementsWithheld", static_cast<int>(relay.withheld()));
  EXPECT_TRUE(link().connected);  // the link itself stayed up throughout
}

TEST_F(DeliveryFaultsTest, AFullStoreReportsQueuedOnlyWhatItHoldsAndLosesNothingOnceThereIsRoom) {
  signUp();
  startActiveTracking();
  // Without network the positions go to the queue, whose disk is full after the first.
  network->setConnection(platform::ConnectionKind::Unavailable);
  loop->runUntilIdle();
  loop->advanceBy(1s);
  feed();
  ASSERT_EQ(heard(DeliveryStep::Queued).size(), 1u);
  auto coordinator = queue().context()->persistentStoreCoordinator();
  ASSERT_FALSE(coordinator->setPageLimitForTesting(coordinator->pageCountForTesting()));
  for (int i = 0; i < 40; ++i) {
    loop->advanceBy(1s);
    feed();
  }
  // What the file holds, as a host started now would read it, is what was reported queued, to
  // the listener and to the host's look at the queue alike.
  const auto inFile = [] {
    std::set<std::string> ids;
    MQTTDataStorageManager restarted;
    for (const auto& row : restarted.fetchDeviceData()) ids.insert(*row.location_id());
    return ids;
  };
  const auto stored = inFile();
  ASSERT_LT(stored.size(), routed.size());
  RecordProperty("positions", static_cast<int>(routed.size()));
  RecordProperty("storedWhileFull", static_cast<int>(stored.size()));
  EXPECT_EQ(heard(DeliveryStep::Queued), stored);
  const auto looked = DeliveryMonitor::queuedLocationIds();
  EXPECT_EQ(std::set<std::string>(looked.begin(), looked.end()), stored);

  // Room again, and the next position takes the ones kept meanwhile along into the store.
  ASSERT_FALSE(coordinator->setPageLimitForTesting(0));
  loop->advanceBy(1s);
  feed();
  EXPECT_EQ(inFile().size(), routed.size());
  EXPECT_EQ(heard(DeliveryStep::Queued), inFile());
  // The network back and the link's next connection replay them all.
  networkComesBack();
  link().disconnect();
  ASSERT_TRUE(pumpUntil([this] { return watch->drops() == 1 && link().connected; }));
  ASSERT_TRUE(pumpUntil([] { return !replayer().isReplaying(); }));
  EXPECT_TRUE(pumpUntil([this] { return heldOnlyInMemory().empty(); }))
      << heldOnlyInMemory().size() << " of " << routed.size() << " positions only in memory";
  EXPECT_TRUE(pumpUntil([&] { return unaccounted(routed).empty(); }));
}

// A backlog replayed through a relay that withholds every third acknowledgement of a position:
// more rows than the replay's window takes before every place in it waits on a withheld answer,
// and backlogs whose withheld answers outnumber the messaging client's window.
class WithheldAcknowledgementsTest : public DeliveryFaultsTest,
                                     public ::testing::WithParamInterface<int> {};

TEST_P(WithheldAcknowledgementsTest, TheBacklogDrainsAndTheClientsHoldNoMoreThanTwoWindows) {
  AckWithholdingRelay relay(broker.wsPort(), "locations/", 3);
  ASSERT_TRUE(relay.open());
  deploy({{"iotEndpoint", relay.endpoint()}});
  const int rows = GetParam();
  ASSERT_TRUE(storeBacklog(queue(), rows));
  const auto backlog = queuedIds(queue());
  // As the run that queued them left the account's switch: the replay at the connect does not
  // wait for the account shadow, which would leave the rows to the next session.
  TokenManager::setPubSubState(true);
  signUp();

  // Each time the link waits on nothing but withheld answers, their bound passes.
  const auto waitsOnlyOnWithheld = [&] {
    return loop->pendingTasks() == 0 && !watch->attemptRunning() &&
           watch->handedOver() == watch->answered() + relay.withheldOnOpenConnections();
  };
  const auto rowsWait = [] { return !queue().readPage(0, 1).empty(); };
  for (int round = 0; round < 500 && rowsWait(); ++round) {
    ASSERT_TRUE(pumpWhileHandingOver(waitsOnlyOnWithheld));
    loop->advanceBy(link().acknowledgementBound() + MQTTManager::kAcknowledgementSweep);
  }
  const auto left = queuedIds(queue()).size();
  EXPECT_EQ(left, 0u);
  EXPECT_TRUE(pumpUntil([&] { return unaccounted(backlog).empty(); }))
      << unaccounted(backlog).size() << " rows never reached the broker";
  // Each row again only where the broker's answer to it was withheld.
  const std::size_t repeats = watch->handedOver() - std::min(watch->handedOver(), backlog.size());
  EXPECT_LE(repeats, relay.withheld());
  // What the messaging client holds (and Paho with it) stays within its window for publishes
  // in time and as many past the bound, however many answers are withheld.
  const auto window = static_cast<std::size_t>(platform::PahoIotMessaging::Options{}.publishWindow);
  EXPECT_LE(watch->mostHeld(), 2 * window);
  RecordProperty("rows", rows);
  RecordProperty("rowsLeft", static_cast<int>(left));
  RecordProperty("repeats", static_cast<int>(repeats));
  RecordProperty("acknowledgementsWithheld", static_cast<int>(relay.withheld()));
  RecordProperty("mostHeld", static_cast<int>(watch->mostHeld()));
  RecordProperty("sessionsEnded", static_cast<int>(watch->drops()));
  EXPECT_TRUE(pumpUntil([] { return link().connected.load(); }));
}

INSTANTIATE_TEST_SUITE_P(Backlogs, WithheldAcknowledgementsTest,
                         ::testing::Values(4 * static_cast<int>(MqttOfflineLocationUtils::kWindow),
                                           4000, 10000),
                         [](const auto& info) { return std::to_string(info.param) + "Rows"; });

}  // namespace
}  // namespace tarvolin::testing
