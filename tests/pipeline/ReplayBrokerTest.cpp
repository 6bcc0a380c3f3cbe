#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

#include "pipeline/LinkedPipelineFixture.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "support/TestMqttClient.hpp"
#include "tarvolin/DeliveryMonitor.hpp"

namespace tarvolin::testing {
namespace {

// The replay of the offline queue over the library's link, started by its connected status.
class ReplayBrokerTest : public LinkedPipelineFixture {
 protected:
  // Stores `count` positions in one save; their location ids.
  static Ids store(int count) {
    EXPECT_TRUE(storeBacklog(queue(), count));
    return storedIds();
  }
};

TEST_F(ReplayBrokerTest, AThousandRowsAreAcknowledgedAndDeleted) {
  Receiver receiver(broker.tcpPort());
  const auto ids = store(1000);
  ASSERT_EQ(ids.size(), 1000u);
  LocationGpsData::sharedInstance().gpsChange(false);  // a status parked while offline
  link().connect();
  ASSERT_TRUE(connected());
  ASSERT_TRUE(replayed());

  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(asSet(messaging->acknowledgedIds()), ids);
  EXPECT_TRUE(messaging->unacknowledgedIds().empty());
  EXPECT_EQ(messaging->overlaps(), 0u);
  ASSERT_TRUE(receiver.ids.waitForSize(1000));
  EXPECT_EQ(asSet(receiver.ids.items()), ids);
  const auto text = receiver.texts.items().front();
  EXPECT_NE(text.find("\n  \"location_id\""), std::string::npos) << text;

  // The parked status followed the rows and left once the broker had it.
  ASSERT_TRUE(receiver.texts.waitForSize(1001));
  EXPECT_TRUE(eventually([] { return SharedUtil::getDefaultDictionary(kGPSStatus).empty(); }));
}

TEST_F(ReplayBrokerTest, ABrokerKilledMidReplayLeavesExactlyTheUnacknowledgedRows) {
  const auto ids = store(1000);
  messaging->holdAfter(300);
  link().connect();
  ASSERT_TRUE(messaging->waitUntilHeld());

  // Frozen, the broker answers nothing more: the replay fills its window and waits.
  ASSERT_TRUE(broker.pause());
  messaging->release();
  ASSERT_TRUE(eventually([&] {
    return messaging->handedOver() - messaging->answered() == MqttOfflineLocationUtils::kWindow;
  }));
  broker.kill();
  ASSERT_TRUE(eventually([] { return !link().connected; }));
  ASSERT_TRUE(replayed());

  const auto acknowledged = asSet(messaging->acknowledgedIds());
  EXPECT_GE(acknowledged.size(), 300u - MqttOfflineLocationUtils::kWindow);
  EXPECT_GE(messaging->unacknowledgedIds().size(), MqttOfflineLocationUtils::kWindow);
  EXPECT_EQ(messaging->handedOver(), messaging->answered());
  Ids left;
  std::set_difference(ids.begin(), ids.end(), acknowledged.begin(), acknowledged.end(),
                      std::inserter(left, left.begin()));
  EXPECT_EQ(storedIds(), left);
  for (const auto& id : messaging->unacknowledgedIds()) EXPECT_EQ(left.count(id), 1u) << id;

  // The broker is back on its ports: the link's next connection replays them, each with its id.
  EXPECT_EQ(restartAndReplay(left.size()), left);
  EXPECT_EQ(messaging->overlaps(), 0u);
}

TEST_F(ReplayBrokerTest, TwoConnectedStatusesNeverPublishARowTwiceAtOnce) {
  const auto ids = store(500);
  Receiver receiver(broker.tcpPort());
  messaging->holdAfter(100);
  link().connect();
  ASSERT_TRUE(connected());
  ASSERT_TRUE(messaging->waitUntilHeld());
  // A session of the same client id takes over: the link drops, comes back at once and reports
  // connected again while the first replay still runs.
  const auto first = link().iotDataManager.load();
  TestMqttClient intruder(broker.tcpPort(), "U1_" + AppUtilis::getUUID());
  ASSERT_TRUE(intruder.connect());
  ASSERT_TRUE(eventually([&] { return link().iotDataManager.load() != first; }));
  ASSERT_TRUE(connected());
  messaging->release();
  ASSERT_TRUE(replayed());

  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(messaging->overlaps(), 0u);
  // Every row was acknowledged once; a row the drop left unanswered went out once more.
  EXPECT_EQ(asSet(messaging->acknowledgedIds()), ids);
  EXPECT_EQ(messaging->handedOver(), messaging->answered());
  EXPECT_EQ(messaging->handedOver(), 500u + messaging->unacknowledgedIds().size());
  ASSERT_TRUE(receiver.ids.waitForSize(500));
  const auto received = asSet(receiver.ids.items());
  EXPECT_EQ(std::set<std::string>(received.begin(), received.end()),
            std::set<std::string>(ids.begin(), ids.end()));
}

// A full disk takes no delete: the rows the broker acknowledged stay stored while the network
// comes and goes, each return a pass of the replay, yet none of them reaches the broker again.
// Once the store takes deletes, the next pass removes them, each reported replayed once.
TEST_F(ReplayBrokerTest, RowsWhoseDeleteAFullStoreRefusedReachTheBrokerOnce) {
  constexpr std::size_t kRows = 300;
  constexpr int kReturns = 10;
  Receiver receiver(broker.tcpPort());
  Inbox<std::string> reported;
  DeliveryMonitor::setListener([&](DeliveryStep step, const std::string& id) {
    if (step == DeliveryStep::Replayed) reported.push(id);
  });
  struct Unlisten {
    ~Unlisten() { DeliveryMonitor::setListener(nullptr); }
  } unlisten;
  const auto ids = store(static_cast<int>(kRows));
  std::optional<RefusedDeletes> full(std::in_place);
  const auto networkReturns = [] {
    link().networkReturned();
    platform::Environment::current().mainQueue()->sync([] {});
  };

  // Half of the returns while the first replay runs, each asking for one more pass; the others
  // after it, each a pass of its own.
  messaging->holdAfter(kRows / 3);
  link().connect();
  ASSERT_TRUE(connected());
  ASSERT_TRUE(messaging->waitUntilHeld());
  for (int i = 0; i < kReturns / 2; ++i) networkReturns();
  messaging->release();
  ASSERT_TRUE(replayed());
  for (int i = 0; i < kReturns / 2; ++i) {
    networkReturns();
    ASSERT_TRUE(replayed());
  }

  EXPECT_EQ(asSet(messaging->acknowledgedIds()), ids);
  EXPECT_EQ(storedIds(), ids);
  EXPECT_TRUE(reported.items().empty());
  const auto sent = messaging->handedOver();
  ASSERT_TRUE(receiver.ids.waitForSize(sent));
  std::map<std::string, int> copies;
  for (const auto& id : receiver.ids.items()) ++copies[id];
  int most = 0;
  for (const auto& [id, count] : copies) most = std::max(most, count);
  RecordProperty("publishesPerRow", std::to_string(static_cast<double>(sent) / kRows));
  RecordProperty("mostCopiesOfARow", most);
  EXPECT_EQ(sent, kRows);
  EXPECT_EQ(most, 1);

  // The store takes deletes again: the next pass removes them.
  ASSERT_TRUE(full->end());
  networkReturns();
  ASSERT_TRUE(replayed());
  EXPECT_TRUE(storedIds().empty());
  ASSERT_TRUE(reported.waitForSize(kRows));
  EXPECT_EQ(asSet(reported.items()), ids);
  EXPECT_EQ(messaging->handedOver(), kRows);
}

}  // namespace
}  // namespace tarvolin::testing
