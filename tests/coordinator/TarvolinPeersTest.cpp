/*
 * Drives the public class against a running broker and a shadow responder through three moments of
 * a user's life: creating a user and reading both shadows, logging out, and connecting a stored
 * user once the network returns. Each test starts the library with initialize() and waits with
 * pumpUntil or the broker's log until the link, the stored settings or the responder show the
 * expected state. The fixture's sessions() count is checked to stay at one, so neither a shadow
 * read nor a logout leads to another connection.
 */
#include <gtest/gtest.h>

#include "coordinator/PeersFixture.hpp"
#include "support/ShadowResponder.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Adds nothing to the fixture; each test sets up its own responder, user and network state.
class TarvolinPeersTest : public PeersFixture {};

TEST_F(TarvolinPeersTest, CreateUserStoresTheUserConnectsAndReadsBothShadows) {
  // The responder listens on the same plain port as the broker, so it answers the shadow reads
  // that the link makes after connecting.
  ShadowResponder responder(broker.tcpPort());
  ASSERT_TRUE(responder.start());
  responder.setDocument("account_A1",
                        R"({"state":{"desired":{"location_tracking":true,"pub/sub":true}}})");
  responder.setDocument("user_U1", R"({"state":{"desired":{"event_listener":false,
      "location_listener":true,"geofence_events":false,"nearby_events":true}}})");
  initialize();
  // Waits until initialize has stored offline tracking as on, so the user is created only after
  // start-up has finished its own writes.
  ASSERT_TRUE(pumpUntil([] { return SharedUtil::getDefaultBoolean(kOfflineTracking); }));

  Tarvolin::createUser("driver", userHandler());
  // The handler appends one outcome per call, so a size of one means createUser answered exactly
  // once.
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
  EXPECT_EQ(outcomes.items().front(), (Outcome{"U1", std::nullopt}));
  EXPECT_EQ(TokenManager::getUserId(), "U1");
  EXPECT_EQ(TokenManager::getAccountId(), "A1");

  ASSERT_TRUE(pumpUntil([] { return link().connected.load(); })) << broker.log();
  EXPECT_TRUE(broker.waitForLog("as " + clientId() + " (")) << broker.log();
  ASSERT_TRUE(broker.waitForLog("$aws/things/user_U1/shadow/update/accepted (QoS 0)"))
      << broker.log();
  // The account shadow is asked for before the user's, and each is asked for only once.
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

  // The stop that follows the wipe writes the tracking flag back as off.
  auto kept = suiteOnDisk();
  // Only three keys survive the wipe: the tracking flag that the stop writes back, the publish key
  // and the device token, each checked below.
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_TRUE(kept.contains(kIsLocationTracking));
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  EXPECT_TRUE(printed("Tracking stopped"));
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
  // The user is stored only after initialize has run, so the Wi-Fi change below is the only thing
  // that can start the connection.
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
  // The text is compared exactly as logged, including the spelling "IsTarcking"; there is one line
  // for the loss of the network and one for its return.
  EXPECT_EQ(checks, (Lines{"Reachability check unavailable   IsTarcking false",
                           "Reachability check WiFi   IsTarcking false"}));
  EXPECT_EQ(requestLines(), Lines{});
}

}  // namespace
}  // namespace tarvolin::testing
