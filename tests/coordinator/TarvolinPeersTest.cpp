#include <gtest/gtest.h>

#include "coordinator/CoordinatorFixture.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "support/Broker.hpp"
#include "support/ShadowResponder.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The public class against the loopback backend and a mosquitto broker together.
class TarvolinPeersTest : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    device->update(
        [](FakeDevice::State& state) { state.vendorIdentifier = processVendorIdentifier(); });
    ASSERT_TRUE(broker.start());
    platform::Environment::current().setDeployment(std::make_shared<platform::Deployment>(
        std::map<std::string, std::string>{{"iotEndpoint", broker.wsEndpoint()},
                                           {"tokenSignature", "c2lnbmF0dXJl+/="},
                                           {"passwordSalt", "0123456789abcdefABCDEF0123456789"}}));
    platform::Environment::current().setIotMessaging(
        std::make_shared<platform::PahoIotMessaging>());
    MQTTManager::setSharedForTesting(std::make_shared<MQTTManager>());
  }
  void TearDown() override {
    // End the session while the test's peers still exist.
    SharedUtil::removeKey(kUserId);
    if (link().connected) {
      link().disconnect();
      pumpUntil([] { return !link().connected; });
    }
    CoordinatorFixture::TearDown();
  }

  static MQTTManager& link() { return MQTTManager::sharedInstance(); }
  static std::string clientId() { return "U1_" + AppUtilis::getUUID(); }
  std::size_t sessions() const {
    const std::string log = broker.log();
    const std::string mark = "as " + clientId() + " (";
    std::size_t count = 0;
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
    return count;
  }

  Broker broker;
};

TEST_F(TarvolinPeersTest, CreateUserStoresTheUserConnectsAndReadsBothShadows) {
  ShadowResponder responder(broker.tcpPort());
  ASSERT_TRUE(responder.start());
  responder.setDocument("account_A1",
                        R"({"state":{"desired":{"location_tracking":true,"pub/sub":true}}})");
  responder.setDocument("user_U1", R"({"state":{"desired":{"event_listener":false,
      "location_listener":true,"geofence_events":false,"nearby_events":true}}})");
  initialize();
  ASSERT_TRUE(pumpUntil([] { return SharedUtil::getDefaultBoolean(kOfflineTracking); }));

  Tarvolin::createUser("driver", userHandler());
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
  EXPECT_EQ(outcomes.items().front(), (Outcome{"U1", std::nullopt}));
  EXPECT_EQ(TokenManager::getUserId(), "U1");
  EXPECT_EQ(TokenManager::getAccountId(), "A1");

  ASSERT_TRUE(pumpUntil([] { return link().connected.load(); })) << broker.log();
  EXPECT_TRUE(broker.waitForLog("as " + clientId() + " (")) << broker.log();
  ASSERT_TRUE(broker.waitForLog("$aws/things/user_U1/shadow/update/accepted (QoS 0)"))
      << broker.log();
  EXPECT_EQ(responder.requests().items(), (Lines{"account_A1", "user_U1"}));
  ASSERT_TRUE(pumpUntil([] { return TokenManager::getLocationListener(); }));
  EXPECT_TRUE(TokenManager::getLocationTrackingState());
  EXPECT_TRUE(TokenManager::getPubSubState());
  EXPECT_FALSE(TokenManager::getEventListener());  // the reply said true, the shadow false
  EXPECT_TRUE(TokenManager::getNearEvents());
  EXPECT_EQ(sessions(), 1u);
}

TEST_F(TarvolinPeersTest, LogoutWipesDisconnectsAndDoesNotComeBack) {
  signIn();
  TokenManager::setDeviceToken("0aff");
  initialize();  // a stored token and user: connects at once
  ASSERT_TRUE(pumpUntil([] { return link().connected.load(); })) << broker.log();
  const auto client = link().iotDataManager.load();

  Tarvolin::logoutUser(messageHandler());
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
  EXPECT_EQ(outcomes.items().front(), (Outcome{"Logged out", std::nullopt}));
  ASSERT_TRUE(pumpUntil([] { return !link().connected; }));

  auto kept = suiteOnDisk();
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(SharedUtil::getDefaultString(kPublishKey), "pk_live");
  EXPECT_EQ(SharedUtil::getDefaultString(kDeviceToken), "0aff");
  EXPECT_EQ(TokenManager::getSDKToken(), "");
  EXPECT_EQ(TokenManager::getUserId(), "");

  // Past every back-off the link could wait: no attempt was made.
  loop->advanceBy(5min);
  EXPECT_EQ(link().iotDataManager.load(), client);
  EXPECT_FALSE(link().connected);
  EXPECT_EQ(sessions(), 1u);
}

TEST_F(TarvolinPeersTest, ANetworkThatComesBackOverWifiConnectsTheStoredUser) {
  TokenManager::setSdkToken("sdk-old");
  network->setConnection(platform::ConnectionKind::Unavailable);
  initialize();  // a token but no user: nothing to connect
  loop->runUntilIdle();
  SharedUtil::setDefaultString("U1", kUserId);
  TokenManager::setAccountId("A1");
  TokenManager::setProjectId("P1");
  EXPECT_FALSE(link().connected);

  network->setConnection(platform::ConnectionKind::Wifi);
  ASSERT_TRUE(pumpUntil([] { return link().connected.load(); })) << broker.log();
  EXPECT_TRUE(broker.waitForLog("as " + clientId() + " (")) << broker.log();
  Lines checks;
  for (const auto& message : logMessages()) {
    if (message.starts_with("Reachability check")) checks.push_back(message);
  }
  EXPECT_EQ(checks, (Lines{"Reachability check unavailable   IsTarcking false",
                           "Reachability check WiFi   IsTarcking false"}));
  EXPECT_EQ(requestLines(), Lines{});
}

}  // namespace
}  // namespace tarvolin::testing
