#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/BrokerLink.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/JsonText.hpp"
#include "support/Broker.hpp"
#include "support/FakeDevice.hpp"
#include "support/FreshSandbox.hpp"
#include "support/Inbox.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin {
namespace {

using testing::BrokerLink;
using Ids = std::multiset<std::string>;

// True once the test holds; polls, as a real peer's progress cannot be waited on otherwise.
bool eventually(const std::function<bool()>& test) {
  const auto deadline = std::chrono::steady_clock::now() + testing::kPeerWaitLimit;
  while (!test()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Ids asSet(const std::vector<std::string>& ids) {
  return Ids(ids.begin(), ids.end());
}

// A subscriber on the broker's plain listener that keeps the location id of every message.
class Receiver {
 public:
  explicit Receiver(int port) : client_(port, "receiver") {
    EXPECT_TRUE(client_.connect());
    EXPECT_TRUE(client_.subscribe(BrokerLink::kTopic, 1, [this](const auto&, const auto& text) {
      texts.push(text);
      const auto message = platform::parseJsonObject(text);
      if (message && message->contains("latitude")) {
        ids.push(message->value("location_id", std::string()));
      }
    }));
  }
  testing::Inbox<std::string> ids;
  testing::Inbox<std::string> texts;

 private:
  testing::TestMqttClient client_;
};

// The replay against a real broker, on the library's real queues and store.
class ReplayBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = platform::Environment::current();
    env.setMainQueue(std::make_shared<platform::ThreadMainLoop>());
    env.setBackgroundQueue(std::make_shared<platform::ThreadPoolQueue>(2));
    env.setClock(std::make_shared<platform::SystemClock>());
    testing::installMemoryDefaults();
    testing::installFakeDevice();
    testing::installFreshSandbox();
    MQTTDataStorageManager::setSharedForTesting(std::make_shared<MQTTDataStorageManager>());
    MqttOfflineLocationUtils::setSharedForTesting(std::make_shared<MqttOfflineLocationUtils>());
    ASSERT_TRUE(broker.start());
    link = std::make_shared<BrokerLink>(broker);
    MQTTManager::setSharedForTesting(link);
    ASSERT_TRUE(link->open());
  }
  void TearDown() override {
    link->release();
    EXPECT_TRUE(eventually([] { return !replayer().isReplaying(); }));
    MQTTManager::setSharedForTesting(nullptr);
  }

  static MQTTDataStorageManager& queue() { return MQTTDataStorageManager::shared(); }
  static MqttOfflineLocationUtils& replayer() { return MqttOfflineLocationUtils::sharedInstance(); }

  // Stores `count` positions in one save; their location ids.
  static Ids store(int count) {
    auto context = queue().context();
    context->performAndWait([&] {
      for (int i = 0; i < count; ++i) {
        auto row = platform::insertNewObject<MqttLocationData>(*context);
        row.set_latitude(52.0 + i / 10000.0);
        row.set_longitude(13.4);
        char id[25];
        std::snprintf(id, sizeof id, "65a0c0de%016x", i);
        row.set_location_id(std::string(id));
        row.set_recorded_at("2026-01-01T00:00:00.000Z");
      }
      ASSERT_EQ(context->save(), std::nullopt);
    });
    return storedIds();
  }
  static Ids storedIds() {
    Ids ids;
    for (const auto& row : queue().fetchDeviceData()) ids.insert(*row.location_id());
    return ids;
  }
  static bool replayed() {
    return eventually([] { return !replayer().isReplaying(); });
  }

  testing::Broker broker;
  std::shared_ptr<BrokerLink> link;
};

TEST_F(ReplayBrokerTest, AThousandRowsAreAcknowledgedAndDeleted) {
  const auto ids = store(1000);
  ASSERT_EQ(ids.size(), 1000u);
  LocationGpsData::sharedInstance().gpsChange(false);  // a status parked while offline
  Receiver receiver(broker.tcpPort());

  replayer().replayStoredMessages();
  ASSERT_TRUE(replayed());

  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(asSet(link->acknowledgedIds()), ids);
  EXPECT_TRUE(link->unacknowledgedIds().empty());
  EXPECT_EQ(link->overlaps(), 0u);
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
  link->holdAfter(300);
  replayer().replayStoredMessages();
  ASSERT_TRUE(link->waitUntilHeld());

  // Frozen, the broker answers nothing more: the replay fills its window and waits.
  ASSERT_TRUE(broker.pause());
  link->release();
  ASSERT_TRUE(eventually(
      [&] { return link->handedOver() - link->answered() == MqttOfflineLocationUtils::kWindow; }));
  broker.kill();
  ASSERT_TRUE(link->waitUntilDown());
  ASSERT_TRUE(replayed());

  const auto acknowledged = asSet(link->acknowledgedIds());
  EXPECT_GE(acknowledged.size(), 300u - MqttOfflineLocationUtils::kWindow);
  EXPECT_GE(link->unacknowledgedIds().size(), MqttOfflineLocationUtils::kWindow);
  Ids left;
  std::set_difference(ids.begin(), ids.end(), acknowledged.begin(), acknowledged.end(),
                      std::inserter(left, left.begin()));
  EXPECT_EQ(storedIds(), left);
  for (const auto& id : link->unacknowledgedIds()) EXPECT_EQ(left.count(id), 1u) << id;

  // The broker is back: the next connection's replay delivers them, each with its own id.
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(link->open());
  Receiver receiver(broker.tcpPort());
  replayer().replayStoredMessages();
  ASSERT_TRUE(replayed());
  EXPECT_TRUE(storedIds().empty());
  ASSERT_TRUE(receiver.ids.waitForSize(left.size()));
  EXPECT_EQ(asSet(receiver.ids.items()), left);
  EXPECT_EQ(link->overlaps(), 0u);
}

TEST_F(ReplayBrokerTest, TwoConnectedStatusesNeverPublishARowTwiceAtOnce) {
  const auto ids = store(500);
  Receiver receiver(broker.tcpPort());
  link->holdAfter(100);
  replayer().replayStoredMessages();
  ASSERT_TRUE(link->waitUntilHeld());
  replayer().replayStoredMessages();  // the link reports connected again meanwhile
  link->release();
  ASSERT_TRUE(replayed());

  EXPECT_TRUE(storedIds().empty());
  EXPECT_EQ(link->overlaps(), 0u);
  EXPECT_EQ(link->handedOver(), 500u);
  ASSERT_TRUE(receiver.ids.waitForSize(500));
  EXPECT_EQ(asSet(receiver.ids.items()), ids);
}

}  // namespace
}  // namespace tarvolin
