/*
 * Runs the library's MQTT link against a real mosquitto broker over WebSocket on loopback, while
 * helper clients on the broker's TCP port intrude, observe, publish or answer shadow requests.
 * Every test connects through connectAndWait, which pumps the event loop until the link reports
 * connected and otherwise fails with the console and broker log attached. SetUp starts the broker
 * and deploys its WebSocket endpoint before installing the Paho messaging service, so the link's
 * attempts go to this broker. The virtual clock sets both the reconnect waits and the time-stamped
 * user names.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "messaging/LinkFixture.hpp"
#include "records/LocationDelegate.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "support/Broker.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/ShadowResponder.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The link against mosquitto over WebSocket on loopback. The virtual clock makes the user names
// predictable: the first attempt is "sdk_1767225600.0".
class BrokerLinkTest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // Set before the broker starts and before anything is deployed, so every connection attempt in
    // the test sees this vendor identifier.
    device->update(
        [](FakeDevice::State& state) { state.vendorIdentifier = processVendorIdentifier(); });
    ASSERT_TRUE(broker.start());
    deploy(broker.wsEndpoint());
    // A real Paho client, so subscriptions, publishes and drops really cross the broker.
    platform::Environment::current().setIotMessaging(
        std::make_shared<platform::PahoIotMessaging>());
  }
  void TearDown() override {
    // End the session while the test's peers and records still exist.
    SharedUtil::removeKey(kUserId);
    // Disconnecting is asynchronous, so TearDown pumps until the flag drops before the fixture's
    // own teardown runs.
    if (link().connected) {
      link().disconnect();
      pumpUntil([] { return !link().connected; });
    }
    // Clears any RecordingDelegate a test installed, so nothing reports to it after its test ends.
    LocationDelegate::sharedInstance().setDelegate(nullptr);
    LinkFixture::TearDown();
  }

  ::testing::AssertionResult connectAndWait() {
    // The connected flag is set from the client's status, so the loop must be pumped for it to
    // change.
    link().connect();
    if (pumpUntil([] { return link().connected.load(); })) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "not connected; console:\n";
    for (const auto& line : console->lines()) failure << line << "\n";
    return failure << "broker log:\n" << broker.log();
  }
  // "U1_" plus the device id, the same id the link connects with; TestMqttClient reuses it to take
  // the link's session over.
  static std::string clientId() { return "U1_" + AppUtilis::getUUID(); }

  /// What the broker received from the link, in order.
  static Lines received(const Broker& broker) { return broker.received(clientId()); }

  Broker broker;
};

// The guarded broker admits only the first attempt's user name with the password derived for it,
// so a connection proves that the derived credentials match.
TEST_F(BrokerLinkTest, TheBrokerAdmitsTheDerivedIdentityAndPassword) {
  Broker guarded({.users = {{"sdk_1767225600.0", kPasswordAtStart}}});
  ASSERT_TRUE(guarded.start());
  deploy(guarded.wsEndpoint());
  ASSERT_TRUE(connectAndWait());
  EXPECT_TRUE(guarded.waitForLog("as " + clientId() + " (p2, c1, k12, u'sdk_1767225600.0')"))
      << guarded.log();
  // The user id is removed only after disconnect, and the test waits for the drop so TearDown
  // finds the link idle.
  link().disconnect();
  SharedUtil::removeKey(kUserId);
  ASSERT_TRUE(pumpUntil([] { return !link().connected; }));
}

TEST_F(BrokerLinkTest, AForcedDropReconnectsAtOnceWithAFreshUserNameASecondOneWaits) {
  ASSERT_TRUE(connectAndWait());
  // The link's current client; a reconnect replaces it, so a changed pointer shows that a new
  // attempt was made.
  const auto client = [] { return link().iotDataManager.load(); };
  struct Drop {
    platform::Duration wait;
    std::string userName;
  };
  // Trace: the clock starts at 1767225600.0; after 250ms the first drop reconnects at once as
  // "sdk_1767225600.25"; another 250ms plus the one-second wait gives "sdk_1767225601.5".
  for (const auto& drop : std::vector<Drop>{{0s, "sdk_1767225600.25"}, {1s, "sdk_1767225601.5"}}) {
    SCOPED_TRACE(drop.userName);
    loop->advanceBy(250ms);
    const auto before = client();
    // A session with the same client id takes over: the broker drops the link's.
    TestMqttClient intruder(broker.tcpPort(), clientId());
    ASSERT_TRUE(intruder.connect());
    ASSERT_TRUE(pumpUntil([] { return !link().connected; }));
    // Only a second drop waits: the old client must still be in place 1ms before the wait ends and
    // be replaced exactly when it ends.
    if (drop.wait > 0s) {
      EXPECT_EQ(client(), before);
      loop->advanceBy(drop.wait - 1ms);
      EXPECT_EQ(client(), before);
      loop->advanceBy(1ms);
    }
    EXPECT_NE(client(), before);
    ASSERT_TRUE(pumpUntil([] { return link().connected.load(); }));
    EXPECT_TRUE(broker.waitForLog("as " + clientId() + " (p2, c1, k12, u'" + drop.userName + "')"))
        << broker.log();
  }
}

TEST_F(BrokerLinkTest, PositionsGoOutWithQos1OnlyWhenAllowedAndEachIsAcknowledgedOnce) {
  Inbox<std::string> arrived;
  TestMqttClient observer(broker.tcpPort(), "observer");
  ASSERT_TRUE(observer.connect());
  ASSERT_TRUE(observer.subscribe("#", 1, [&](const std::string& topic, const std::string& text) {
    arrived.push(topic + " " + text);
  }));
  Inbox<std::pair<int, bool>> acknowledgements;
  // The hand-over callback is recorded only if it runs inside publish; otherwise the result stays
  // nullopt.
  const auto publish = [&](int n) {
    std::optional<bool> answer;
    link().publish(
        "{\"n\":" + std::to_string(n) + "}", [&](bool handedOver) { answer = handedOver; },
        [&acknowledgements, n](MQTTManager::Acknowledgement answer) {
          acknowledgements.push({n, answer == MQTTManager::Acknowledgement::Acknowledged});
        });
    return answer;  // given before publish returned, or never
  };

  // With pub/sub allowed but no connection, nothing is handed over.
  TokenManager::setPubSubState(true);
  EXPECT_EQ(publish(0), std::nullopt);  // not connected
  TokenManager::setPubSubState(false);
  ASSERT_TRUE(connectAndWait());
  // Connected, but the account's pub/sub flag is off, so still nothing is handed over.
  EXPECT_EQ(publish(1), std::nullopt);  // the account's pub/sub is off
  TokenManager::setPubSubState(true);
  Lines expected;
  // Ten publishes, n from 2 to 11, each handed over and expected on the user's location topic in
  // order.
  for (int n = 2; n < 12; ++n) {
    EXPECT_EQ(publish(n), true);
    expected.push_back("locations/A1/P1/U1 {\"n\":" + std::to_string(n) + "}");
  }
  ASSERT_TRUE(arrived.waitForSize(expected.size()));
  EXPECT_EQ(arrived.items(), expected);
  ASSERT_TRUE(acknowledgements.waitForSize(10));
  // Counting acknowledgements per n shows all ten were answered and none twice.
  std::map<int, Lines::size_type> times;
  for (const auto& [n, ok] : acknowledgements.items()) {
    EXPECT_TRUE(ok) << n;
    ++times[n];
  }
  EXPECT_EQ(times.size(), 10u);
  for (const auto& [n, count] : times) EXPECT_EQ(count, 1u) << n;

  // A publish whose acknowledgement never came is reported as not acknowledged, once.
  ASSERT_TRUE(broker.pause());
  EXPECT_EQ(publish(12), true);
  // Killing the paused broker drops the link, and the publish of 12 left waiting must be answered
  // false.
  broker.kill();
  ASSERT_TRUE(pumpUntil([] { return !link().connected; }));
  ASSERT_TRUE(acknowledgements.waitForSize(11));
  EXPECT_EQ(acknowledgements.items().back(), std::pair(12, false));
  EXPECT_EQ(publish(13), std::nullopt);
  // Draining the loop shows no late acknowledgement follows the drop.
  loop->runUntilIdle();
  EXPECT_EQ(acknowledgements.size(), 11u);

  // Every call was logged, sent or not.
  const auto lines = logMessages();
  // Publishes 0 to 13 include the refused and unsent ones, and each is logged exactly once.
  for (int n = 0; n < 14; ++n) {
    const std::string line = "MQTT Publish {\"n\":" + std::to_string(n) + "}";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
}

TEST_F(BrokerLinkTest, IncomingMessagesReachTheDelegateOnlyFromTheirOwnTopics) {
  auto delegate = std::make_shared<RecordingDelegate>();
  LocationDelegate::sharedInstance().setDelegate(delegate);
  SharedUtil::setDefaultBoolean(true, kEventListenerSubscribe);
  SharedUtil::setDefaultBoolean(true, kLocationUserSubscribe);
  // Only "U2" is usable; the embedded NUL needs the length form, because a plain literal would
  // stop at it.
  SharedUtil::setDefaultArray({"U2", "U+", "U#", "U2/locations/x", std::string("U\0", 2)},
                              kSaveUserSubscribe);
  ASSERT_TRUE(connectAndWait());
  // The user-location subscription comes last, so waiting for it means all the subscriptions are
  // in.
  ASSERT_TRUE(broker.waitForLog("users/U2/locations (QoS 0)")) << broker.log();
  // The account shadow's get is subscribed and published before the event and user streams.
  EXPECT_EQ(received(broker), (Lines{"SUBSCRIBE $aws/things/account_A1/shadow/get/accepted",
                                     "PUBLISH $aws/things/account_A1/shadow/get",
                                     "SUBSCRIBE events/A1/P1/U1", "SUBSCRIBE users/U2/locations"}));
  Lines refusals;
  for (const auto& line : console->lines()) {
    // rfind at position 0 is a prefix test.
    if (line.rfind("MQTT ", 0) == 0) refusals.push_back(line);
  }
  // One refusal for each of the four bad stored ids.
  EXPECT_EQ(refusals,
            Lines(4,
                  "MQTT user location subscription refused: a stored id holds '+', '#', '/' "
                  "or NUL"));

  TestMqttClient peer(broker.tcpPort(), "peer");
  ASSERT_TRUE(peer.connect());
  // The two valid messages go last, after malformed payloads, wrong shapes, bad UTF-8,
  // unsubscribed topics, another user's events and shadow junk.
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"events/A1/P1/U1", "not json"},
      {"events/A1/P1/U1", R"([{"event_type":"geofence"}])"},
      {"events/A1/P1/U1", "{\"events\":[{\"event_type\":\"\xff\"}]}"},
      {"users/U2/locations", R"("U2")"},
      {"users/U2/locations", "{"},
      {"users/U3/locations", R"({"user_id":"U3"})"},
      {"users/U2/locations/x", R"({"user_id":"U2x"})"},
      {"events/A1/P1/U2", R"({"events":[{"event_type":"other user"}]})"},
      {"$aws/things/account_A1/shadow/get/accepted", "junk"},
      {"events/A1/P1/U1", R"({"events":[{"event_type":"geofence","user_id":"U1"}]})"},
      {"users/U2/locations", R"({"user_id":"U2","activity":"M"})"},
  };
  for (const auto& [topic, text] : messages) ASSERT_TRUE(peer.publish(topic, text, 0)) << topic;
  ASSERT_TRUE(
      pumpUntil([&] { return !delegate->events().empty() && !delegate->userLocations().empty(); }));
  // One event and one location means every earlier message was dropped without ending the link.
  ASSERT_EQ(delegate->events().size(), 1u);
  EXPECT_EQ(delegate->events().front().eventType, "geofence");
  ASSERT_EQ(delegate->userLocations().size(), 1u);
  EXPECT_EQ(delegate->userLocations().front().userId, "U2");
  EXPECT_EQ(delegate->userLocations().front().activity, "M");
  EXPECT_TRUE(link().connected);
}

TEST_F(BrokerLinkTest, ShadowsAreReadInOrderTheirFlagsStoredAndPubSubOffDropsTheStreams) {
  ShadowResponder responder(broker.tcpPort());
  ASSERT_TRUE(responder.start());
  responder.setDocument("account_A1",
                        R"({"state":{"desired":{"location_tracking":true,"pub/sub":true}}})");
  responder.setDocument("user_U1", R"({"state":{"desired":{
      "event_listener":true,"geofence_events":true,"location_events":false,
      "location_listener":true,"nearby_events":false,"trips_events":true,"is_deleted":false}}})");
  ASSERT_TRUE(connectAndWait());
  ASSERT_TRUE(broker.waitForLog("$aws/things/user_U1/shadow/update/accepted (QoS 0)"))
      << broker.log();
  // The user shadow is read only after the account's; each get/accepted subscription is then
  // replaced by its update/accepted one.
  EXPECT_EQ(received(broker), (Lines{"SUBSCRIBE $aws/things/account_A1/shadow/get/accepted",
                                     "PUBLISH $aws/things/account_A1/shadow/get",
                                     "SUBSCRIBE $aws/things/user_U1/shadow/get/accepted",
                                     "PUBLISH $aws/things/user_U1/shadow/get",
                                     "UNSUBSCRIBE $aws/things/account_A1/shadow/get/accepted",
                                     "SUBSCRIBE $aws/things/account_A1/shadow/update/accepted",
                                     "UNSUBSCRIBE $aws/things/user_U1/shadow/get/accepted",
                                     "SUBSCRIBE $aws/things/user_U1/shadow/update/accepted"}));
  EXPECT_EQ(responder.requests().items(), (Lines{"account_A1", "user_U1"}));
  // The get request carries an empty payload.
  EXPECT_TRUE(broker.waitForLog("'$aws/things/user_U1/shadow/get', ... (0 bytes)"));
  const std::vector<std::pair<const char*, bool>> flags = {
      {kLocationTrackingState, true}, {kPubSubState, true},     {kEventListener, true},
      {kGeofenceEvents, true},        {kLocationEvents, false}, {kLocationListener, true},
      {kNearbyEvents, false},         {kTripEvents, true},      {kOrvaneDeleteUser, false}};
  for (const auto& [key, value] : flags) {
    EXPECT_EQ(SharedUtil::getDefaultBoolean(key), value) << key;
    // value(key) shows each flag was actually stored, not just read back as false by default.
    EXPECT_TRUE(SharedUtil::userDefaultValue()->value(key)) << key;
  }

  ASSERT_TRUE(responder.publishUpdate("account_A1", R"({"state":{"desired":{"pub/sub":false}}})"));
  ASSERT_TRUE(
      responder.publishUpdate("user_U1", R"({"state":{"desired":{"nearby_events":true}}})"));
  // Turning pub/sub off drops both streams, as the journal shows, while the link stays connected.
  ASSERT_TRUE(journal->waitForSize(3));
  EXPECT_EQ(journal->items(),
            (Lines{"replay while connected", "unsubscribeEvents", "unsubscribeLocation"}));
  ASSERT_TRUE(pumpUntil([] { return SharedUtil::getDefaultBoolean(kNearbyEvents); }));
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kPubSubState));
  EXPECT_TRUE(SharedUtil::getDefaultBoolean(kLocationTrackingState));
  // Marks that pub/sub was last set by the shadow.
  EXPECT_TRUE(SharedUtil::getDefaultBoolean(kPubSubStateUpdatedByShadow));
}

}  // namespace
}  // namespace tarvolin::testing
