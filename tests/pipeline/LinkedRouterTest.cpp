#include <gtest/gtest.h>

#include <sstream>

#include "pipeline/LinkedPipelineFixture.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "tarvolin/DeliveryMonitor.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;

// Positions routed with the publisher on, over the library's link: published while it is up,
// queued while it is down or when the broker never acknowledged them, replayed when it is back.
class LinkedRouterTest : public LinkedPipelineFixture {
 protected:
  void SetUp() override {
    LinkedPipelineFixture::SetUp();
    SharedUtil::setDefaultBoolean(true, KLocationPublisher);
  }

  /// Routes a fix on the main queue, where the location service delivers its fixes.
  static void route(double latitude) {
    const auto fix = std::make_shared<const Location>(
        LocationCoordinate2D{latitude, 13.405}, 34.5, 5.0, 3.0, 90.0, 1.2,
        Location::Timestamp(std::chrono::seconds(1'748'736'000)));
    platform::Environment::current().mainQueue()->sync(
        [&] { LocationDataManager::sharedInstance().sendDataServer(fix, "M", false, 12); });
  }

  /// The QoS of each publish the broker received from the link on the own-positions topic.
  Lines ownPositionQos() const {
    return broker.publishQos("U1_" + AppUtilis::getUUID(), kOwnPositions);
  }
};

TEST_F(LinkedRouterTest, PositionsGoOutWhileTheLinkIsUpAndAreQueuedAndReplayedAcrossAnOutage) {
  Receiver receiver(broker.tcpPort());
  link().connect();
  ASSERT_TRUE(connected());
  for (int i = 0; i < 3; ++i) route(52.0 + i / 100.0);
  ASSERT_TRUE(receiver.ids.waitForSize(3));
  EXPECT_EQ(receiver.ids.items(), messaging->handedOverIds());
  EXPECT_EQ(ownPositionQos(), Lines(3, "q1"));
  ASSERT_TRUE(eventually([&] { return messaging->acknowledgedIds().size() == 3; }));
  EXPECT_TRUE(storedIds().empty());

  broker.kill();
  ASSERT_TRUE(eventually([] { return !link().connected; }));
  for (int i = 3; i < 6; ++i) route(52.0 + i / 100.0);
  const auto queued = storedIds();
  EXPECT_EQ(queued.size(), 3u);
  EXPECT_EQ(messaging->handedOver(), 3u);

  // Back on its ports: the link's next connection replays the queue and empties it.
  EXPECT_EQ(restartAndReplay(3), queued);
  EXPECT_EQ(ownPositionQos(), Lines(6, "q1"));
}

TEST_F(LinkedRouterTest, ALivePositionTheBrokerNeverAcknowledgedIsQueuedWithItsIdAndReplayed) {
  link().connect();
  ASSERT_TRUE(connected());
  ASSERT_TRUE(broker.pause());
  route(52.5);  // handed over, and never acknowledged by the frozen broker
  ASSERT_EQ(messaging->handedOverIds().size(), 1u);
  const std::string id = messaging->handedOverIds().front();
  EXPECT_TRUE(storedIds().empty());

  broker.kill();
  ASSERT_TRUE(eventually([&] { return storedIds() == Ids{id}; }));
  EXPECT_EQ(messaging->unacknowledgedIds(), Lines{id});

  EXPECT_EQ(restartAndReplay(1), Ids{id});
}

// The host's delivery listener, told of each step by the id the position's message carries.
class DeliveryListenerTest : public LinkedRouterTest {
 protected:
  void SetUp() override {
    LinkedRouterTest::SetUp();
    DeliveryMonitor::setListener([this](DeliveryStep step, const std::string& id) {
      steps.push({step, id});
    });
  }
  void TearDown() override {
    DeliveryMonitor::setListener({});
    LinkedRouterTest::TearDown();
  }

  /// The ids reported with the step, in the order they were.
  Lines idsOf(DeliveryStep step) const {
    Lines ids;
    for (const auto& [reported, id] : steps.items()) {
      if (reported == step) ids.push_back(id);
    }
    return ids;
  }

  Inbox<std::pair<DeliveryStep, std::string>> steps;
};

TEST_F(DeliveryListenerTest, EachPositionIsFollowedFromItsPublishOrQueueToItsAcknowledgement) {
  Receiver receiver(broker.tcpPort());
  link().connect();
  ASSERT_TRUE(connected());
  route(52.0);
  route(52.01);
  ASSERT_TRUE(steps.waitUntil([](const auto& items) { return items.size() >= 4; }));
  EXPECT_EQ(idsOf(DeliveryStep::Published), messaging->handedOverIds());
  EXPECT_EQ(asSet(idsOf(DeliveryStep::Acknowledged)), asSet(messaging->handedOverIds()));
  EXPECT_TRUE(DeliveryMonitor::queuedLocationIds().empty());

  broker.kill();
  ASSERT_TRUE(eventually([] { return !link().connected; }));
  route(52.02);
  route(52.03);
  const Lines queued = idsOf(DeliveryStep::Queued);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(DeliveryMonitor::queuedLocationIds(), queued);  // oldest first
  EXPECT_TRUE(idsOf(DeliveryStep::Replayed).empty());

  // Reported once the rows are gone from the queue.
  EXPECT_EQ(restartAndReplay(2), asSet(queued));
  ASSERT_TRUE(steps.waitUntil([](const auto& items) { return items.size() >= 6; }));
  EXPECT_EQ(asSet(idsOf(DeliveryStep::Replayed)), asSet(queued));
  EXPECT_TRUE(DeliveryMonitor::queuedLocationIds().empty());
  EXPECT_EQ(idsOf(DeliveryStep::Published).size(), 2u);
}

TEST_F(DeliveryListenerTest, APublishTheBrokerNeverAcknowledgedIsQueuedUnderItsOwnId) {
  link().connect();
  ASSERT_TRUE(connected());
  ASSERT_TRUE(broker.pause());
  route(52.5);
  ASSERT_EQ(idsOf(DeliveryStep::Published).size(), 1u);
  const std::string id = idsOf(DeliveryStep::Published).front();

  broker.kill();
  ASSERT_TRUE(steps.waitUntil([](const auto& items) { return items.size() >= 2; }));
  EXPECT_EQ(idsOf(DeliveryStep::Queued), Lines{id});
  EXPECT_TRUE(idsOf(DeliveryStep::Acknowledged).empty());
  EXPECT_EQ(restartAndReplay(1), Ids{id});
  ASSERT_TRUE(steps.waitUntil([](const auto& items) { return items.size() >= 3; }));
  EXPECT_EQ(idsOf(DeliveryStep::Replayed), Lines{id});
}

}  // namespace
}  // namespace tarvolin::testing
