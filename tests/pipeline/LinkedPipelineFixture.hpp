// The pipeline on the library's real link against a real broker (tests/support/Broker), on the
// library's real queues, store and clock: the link deployed for the broker's websockets
// listener with an authorizer signature and a password salt, user U1 of account A1 and project
// P1 stored, and the account's pub/sub state on, as the account shadow of an earlier session
// left it. The messaging service is watched (WatchedMessaging).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "pipeline/WatchedMessaging.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/JsonText.hpp"
#include "support/Broker.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeReachability.hpp"
#include "support/FreshSandbox.hpp"
#include "support/Inbox.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/QueueRows.hpp"
#include "support/Receiver.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin::testing {

/// True once the test holds; polls, as a real peer's progress cannot be waited on otherwise.
inline bool eventually(const std::function<bool()>& test) {
  const auto deadline = std::chrono::steady_clock::now() + kPeerWaitLimit;
  while (!test()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline Ids asSet(const std::vector<std::string>& ids) {
  return Ids(ids.begin(), ids.end());
}

class LinkedPipelineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& env = platform::Environment::current();
    env.setMainQueue(std::make_shared<platform::ThreadMainLoop>());
    env.setBackgroundQueue(std::make_shared<platform::ThreadPoolQueue>(2));
    env.setClock(std::make_shared<platform::SystemClock>());
    installMemoryDefaults();
    installFakeReachability();
    installFreshSandbox();
    // A client id of this process's own: two tests never take each other's session over.
    char vendor[40];
    std::snprintf(vendor, sizeof vendor, "5C1D2E3F-4A5B-4C6D-8E7F-%012X",
                  static_cast<unsigned>(::getpid()));
    installFakeDevice()->update([&](FakeDevice::State& state) { state.vendorIdentifier = vendor; });
    MQTTDataStorageManager::setSharedForTesting(std::make_shared<MQTTDataStorageManager>());
    MqttOfflineLocationUtils::setSharedForTesting(std::make_shared<MqttOfflineLocationUtils>());
    MQTTManager::setSharedForTesting(std::make_shared<MQTTManager>());

    ASSERT_TRUE(broker.start());
    env.setDeployment(std::make_shared<platform::Deployment>(
        std::map<std::string, std::string>{{"iotEndpoint", broker.wsEndpoint()},
                                           {"tokenSignature", "c2lnbmF0dXJl"},
                                           {"passwordSalt", "0123456789abcdefABCDEF0123456789"}}));
    env.setIotMessaging(messaging);
    TokenManager::setUserId("U1");
    TokenManager::setAccountId("A1");
    TokenManager::setProjectId("P1");
    TokenManager::setPubSubState(true);
  }
  void TearDown() override {
    messaging->release();
    // Without a user id the link stays down once the session ended.
    SharedUtil::removeKey(kUserId);
    link().disconnect();
    EXPECT_TRUE(eventually([] { return !link().connected; }));
    EXPECT_TRUE(eventually([] { return !replayer().isReplaying(); }));
  }

  static MQTTManager& link() { return MQTTManager::sharedInstance(); }
  static MQTTDataStorageManager& queue() { return MQTTDataStorageManager::shared(); }
  static MqttOfflineLocationUtils& replayer() { return MqttOfflineLocationUtils::sharedInstance(); }

  /// True once the link is up and its connected status was handled (the replay has started).
  static bool connected() {
    if (!eventually([] { return link().connected.load(); })) return false;
    platform::Environment::current().mainQueue()->sync([] {});
    return true;
  }
  /// Connects the link as the library's callers do when they find it down: again while an
  /// earlier attempt, which may have found the broker still gone, keeps the call from acting.
  static bool reconnect() {
    return eventually([] {
             link().connect();
             return link().connected.load();
           }) &&
           connected();
  }
  static bool replayed() {
    return eventually([] { return !replayer().isReplaying(); });
  }
  /// Starts the broker again on its ports and connects the link, whose connected status
  /// replays the queue; the location ids the broker passed on, once the replay emptied the
  /// queue and `rows` messages arrived (none when that did not happen).
  Ids restartAndReplay(std::size_t rows) {
    if (!broker.start()) return {};
    Receiver receiver(broker.tcpPort());
    if (!reconnect() || !replayed() || !receiver.ids.waitForSize(rows)) return {};
    EXPECT_TRUE(storedIds().empty());
    return asSet(receiver.ids.items());
  }
  static Ids storedIds() { return queuedIds(queue()); }

  Broker broker;
  const std::shared_ptr<WatchedMessaging> messaging = std::make_shared<WatchedMessaging>();
};

}  // namespace tarvolin::testing
