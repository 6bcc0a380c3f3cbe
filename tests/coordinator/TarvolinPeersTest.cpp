#include <gtest/gtest.h>

#include "coordinator/CoordinatorFixture.hpp"
#include "platform/storage/JsonText.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "support/Broker.hpp"
#include "support/ShadowResponder.hpp"
#include "support/TestMqttClient.hpp"
#include "tracking/OrvaneActiveTracking.hpp"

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

// A host that notes, at each stationary position it is handed, how many trip actions the
// backend had received by then.
class TripActionsSeen final : public RecordingDelegate {
 public:
  explicit TripActionsSeen(const FakeBackend& backend) : backend_(backend) {}
  void didUpdateLocation(const TarvolinLocation& location) override {
    RecordingDelegate::didUpdateLocation(location);
    if (location.activity() != "S") return;
    std::size_t actions = 0;
    for (const auto& request : backend_.requests().items()) {
      if (request.path == "/v3/trips/") ++actions;
    }
    atStationary.push(actions);
  }
  Inbox<std::size_t> atStationary;

 private:
  const FakeBackend& backend_;
};

TEST_F(TarvolinPeersTest, AServerTripRunsOnTrackingOfItsOwnAndStampsBothWaysAlike) {
  signIn();
  TokenManager::setLocationTrackingState(true);
  TokenManager::setPubSubState(true);
  SharedUtil::setDefaultBoolean(true, KLocationPublisher);
  SharedUtil::setDefaultBoolean(true, kLocationPublishSave);  // every field is sent
  SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
  auto host = std::make_shared<TripActionsSeen>(backend);
  Tarvolin::setDelegate(host);
  backend.setDefault("POST", "/v3/trips/",
                     Reply::json(200, R"({"code":200,"msg":"Trip updated"})"));
  // The own positions as the broker passes them on, by location id.
  Inbox<nlohmann::json> published;
  TestMqttClient receiver(broker.tcpPort(), "receiver");
  ASSERT_TRUE(receiver.connect());
  ASSERT_TRUE(receiver.subscribe("locations/A1/P1/U1", 1, [&](const auto&, const auto& text) {
    if (auto message = platform::parseJsonObject(text)) published.push(*message);
  }));
  // Connected as initialisation would, without the network monitor whose first notice restarts
  // the saved mode: tracking stays off until the trip starts it.
  SharedUtil::setDefaultString(backend.baseUrl(), KUserBaseUrl);
  link().connect();
  ASSERT_TRUE(pumpUntil([] { return link().connected.load(); })) << broker.log();
  ASSERT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));

  // One action at a fix of its own; what the backend received, and the own position the broker
  // passed on with the action's location id.
  double latitude = 52.50;
  const auto act = [&](const std::function<void(Tarvolin::MessageHandler)>& action) {
    latitude += 0.01;
    EXPECT_TRUE(location->feed(Location({latitude, 13.4}, 30.0, 5.0, 3.0, loop->now())));
    const auto before = outcomes.size();
    action(messageHandler());
    EXPECT_TRUE(pumpUntil([&] { return outcomes.size() == before + 1; }));
    EXPECT_EQ(outcomes.items().back(), (Outcome{"Trip updated", std::nullopt}));
    const auto request = backend.requests().items().back();
    EXPECT_EQ(request.path, "/v3/trips/");
    const auto body = nlohmann::json::parse(request.body);
    const std::string locationId = body.at("location_id");
    nlohmann::json position;
    EXPECT_TRUE(published.waitUntil([&](const std::vector<nlohmann::json>& messages) {
      for (const auto& message : messages) {
        if (message.value("location_id", "") == locationId) position = message;
      }
      return !position.is_null();
    })) << locationId;
    return std::pair(body, position);
  };
  const auto owned = [] {
    return std::pair(SharedUtil::getDefaultBoolean(kIsLocationTracking),
                     SharedUtil::getDefaultBoolean(kTripLocationTracking));
  };
  const auto tracker = [] { return OrvaneActiveTracking::shareInstance().locationManager(); };

  // Started with tracking off: active tracking of the trip's own, and one location id and time
  // for the backend and the pipeline.
  const auto [start, startPosition] =
      act([](auto handler) { Tarvolin::startTrip("S1", "commute", std::move(handler)); });
  EXPECT_EQ(owned(), std::pair(true, true));
  EXPECT_NE(tracker(), nullptr);
  EXPECT_TRUE(start.value("start", false));
  EXPECT_EQ(startPosition.value("recorded_at", ""), start.value("trip_started_at", "-"));
  EXPECT_EQ(startPosition.value("activity", ""), "S");
  Tarvolin::getTripStatus("S1", [&](auto status, auto error) {
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(status ? status->startedTime() : "", start.value("trip_started_at", "-"));
  });

  // A pause reaches the pipeline, and with it the host, before the backend is asked.
  const auto stationaryBefore = host->atStationary.size();
  const auto [pause, pausePosition] =
      act([](auto handler) { Tarvolin::pauseTrip("S1", std::move(handler)); });
  EXPECT_TRUE(pause.value("trip_pause", false));
  EXPECT_EQ(pausePosition.value("activity", ""), "S");
  const auto seen = host->atStationary.items();
  EXPECT_EQ(std::vector<std::size_t>(seen.begin() + static_cast<std::ptrdiff_t>(stationaryBefore),
                                     seen.end()),
            std::vector<std::size_t>{1});

  // A plain end keeps the trip's tracking; the force end that follows stops it.
  const auto [end, endPosition] =
      act([](auto handler) { Tarvolin::stopTrip("S1", std::move(handler)); });
  EXPECT_EQ(endPosition.value("recorded_at", ""), end.value("trip_ended_at", "-"));
  EXPECT_EQ(owned(), std::pair(true, true));
  EXPECT_NE(tracker(), nullptr);
  act([](auto handler) { Tarvolin::forceEndTrip("S1", std::move(handler)); });
  loop->runUntilIdle();
  EXPECT_EQ(owned(), std::pair(false, false));
  EXPECT_EQ(tracker(), nullptr);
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
