// The library as a host uses it, against a loopback backend and a mosquitto broker that a test
// can kill and bring back on the same ports: the coordinator's test world (virtual main queue
// and clock, fake network, device and location service), the real link on Paho with a log of
// its attempts, a shadow responder that switches tracking and pub/sub on, subscribers that
// keep every location id the broker passes on, and a router that gives each position its
// location id at the entry and notes it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "coordinator/CoordinatorFixture.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "reliability/HostTracking.hpp"
#include "reliability/LinkWatch.hpp"
#include "reliability/StampingRouter.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "support/Broker.hpp"
#include "support/QueueRows.hpp"
#include "support/Receiver.hpp"
#include "support/ShadowResponder.hpp"

namespace tarvolin::testing {

class HostFixture : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    device->update(
        [](FakeDevice::State& state) { state.vendorIdentifier = processVendorIdentifier(); });
    auto& environment = platform::Environment::current();
    environment.setIotMessaging(watch);
    watch->followNetwork();
    MQTTManager::setSharedForTesting(std::make_shared<MQTTManager>());
    LocationDataManager::setSharedForTesting(router);
    ASSERT_TRUE(broker.start());
    environment.setDeployment(std::make_shared<platform::Deployment>(
        std::map<std::string, std::string>{{"iotEndpoint", broker.wsEndpoint()},
                                           {"tokenSignature", "c2lnbmF0dXJl"},
                                           {"passwordSalt", "0123456789abcdefABCDEF0123456789"}}));
    ASSERT_TRUE(startPeers());
  }
  void TearDown() override {
    // End the session while the peers still exist, and keep the link from coming back.
    SharedUtil::removeKey(kUserId);
    if (link().connected) {
      link().disconnect();
      pumpUntil([] { return !link().connected; });
    }
    LocationDataManager::setSharedForTesting(nullptr);
    CoordinatorFixture::TearDown();
  }

  static MQTTManager& link() { return MQTTManager::sharedInstance(); }
  static MqttOfflineLocationUtils& replayer() { return MqttOfflineLocationUtils::sharedInstance(); }
  static MQTTDataStorageManager& queue() { return MQTTDataStorageManager::shared(); }
  /// The client id the link connects with.
  static std::string clientId() { return "U1_" + AppUtilis::getUUID(); }

  /// A shadow responder and a subscriber on the broker as it runs now; true once both answer.
  bool startPeers() {
    shadows = std::make_unique<ShadowResponder>(broker.tcpPort());
    if (!shadows->start()) return false;
    shadows->setDocument("account_A1",
                         R"({"state":{"desired":{"location_tracking":true,"pub/sub":true}}})");
    receivers.push_back(std::make_unique<Receiver>(broker.tcpPort()));
    return receivers.back()->ready();
  }

  /// The host's start: initialise, create the user, and wait until the link is up and the
  /// account shadow has switched pub/sub on.
  void signUp() {
    initialize();
    ASSERT_TRUE(pumpUntil([] { return SharedUtil::getDefaultBoolean(kOfflineTracking); }));
    Tarvolin::createUser("reliability", userHandler());
    ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
    ASSERT_EQ(outcomes.items().front(), (Outcome{"U1", std::nullopt}));
    ASSERT_TRUE(pumpUntil([] { return link().connected && TokenManager::getPubSubState(); }))
        << broker.log();
  }

  /// Feeds the next fix of the moving device at the clock's time and lets the tracker use it.
  void feed() {
    EXPECT_TRUE(location->feed(*moving_.next(loop->now())));
    loop->runUntilIdle();
  }

  /// Lets `seconds` pass, feeding a fix every second.
  void track(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      loop->advanceBy(std::chrono::seconds(1));
      feed();
    }
  }

  /// Runs the main queue until `done` holds, for as long as the link keeps taking positions: a
  /// long replay may outlast one peer wait on a loaded machine. False after a whole peer wait
  /// without progress.
  bool pumpWhileHandingOver(const std::function<bool()>& done) {
    for (std::size_t taken = watch->handedOver();;) {
      if (pumpUntil(done)) return true;
      const std::size_t now = watch->handedOver();
      if (now == taken) return false;
      taken = now;
    }
  }

  /// True once no connection attempt of the link is waiting for its outcome.
  bool settled() {
    return pumpUntil([this] { return !watch->attemptRunning(); });
  }
  /// The network goes and comes back over Wi-Fi: the coordinator connects the link.
  void networkComesBack() {
    network->setConnection(platform::ConnectionKind::Unavailable);
    loop->runUntilIdle();
    network->setConnection(platform::ConnectionKind::Wifi);
    loop->runUntilIdle();
  }
  /// Lets the clock run a second at a time, feeding a fix every `feedEvery` seconds (never
  /// when 0), until the link is connected again; false after two minutes.
  bool linkBack(int feedEvery = 0) {
    for (int second = 1; second <= 120; ++second) {
      if (!settled()) return false;
      if (link().connected) return true;
      loop->advanceBy(std::chrono::seconds(1));
      if (feedEvery > 0 && second % feedEvery == 0) feed();
    }
    return false;
  }

  /// Every location id that any subscriber received.
  std::set<std::string> received() const {
    std::set<std::string> ids;
    for (const auto& receiver : receivers) {
      for (auto& id : receiver->ids.items()) ids.insert(std::move(id));
    }
    return ids;
  }
  /// The ids of `expected` that no subscriber received and no queued row holds.
  template <class Ids>
  std::vector<std::string> unaccounted(const Ids& expected) const {
    auto found = received();
    for (const auto& id : queuedIds(queue())) found.insert(id);
    std::vector<std::string> missing;
    for (const auto& id : expected) {
      if (!found.contains(id)) missing.push_back(id);
    }
    return missing;
  }

  Broker broker;
  const std::shared_ptr<LinkWatch> watch = std::make_shared<LinkWatch>();
  std::unique_ptr<ShadowResponder> shadows;
  std::vector<std::unique_ptr<Receiver>> receivers;
  /// The location id of every position routed, in order (main queue).
  std::vector<std::string> routed;
  const std::shared_ptr<StampingRouter> router =
      std::make_shared<StampingRouter>([this](const std::string& id) { routed.push_back(id); });

 private:
  MovingDevice moving_;
};

}  // namespace tarvolin::testing
