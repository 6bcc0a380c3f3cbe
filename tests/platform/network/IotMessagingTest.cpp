#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "platform/Environment.hpp"
#include "platform/network/IotMessaging.hpp"
#include "support/AckWithholdingRelay.hpp"
#include "support/Broker.hpp"
#include "support/DeploymentVariable.hpp"
#include "support/Inbox.hpp"
#include "support/RawListener.hpp"
#include "support/ShadowResponder.hpp"
#include "support/TestMqttClient.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::platform {
namespace {

using testing::Broker;
using testing::Inbox;
using testing::RawListener;

constexpr int kRegion = 7;
const std::string kKey = "iot-data-manager-broker-custom-auth-enhanced";

WebSocketConnectOptions authorizerOptions(const std::string& clientId) {
  return {clientId, true, "iot-authorizer-ios", "iot-authorizer-ios", "quilt", "c2lnbmF0dXJl+/="};
}

// One messaging service and client, and what the client reported. The inboxes are declared
// first so that they outlive every callback of the client.
struct Client {
  Inbox<MqttStatus> statuses;
  Inbox<std::thread::id> threads;
  std::shared_ptr<IotMessaging> messaging;
  std::shared_ptr<IotDataManager> manager;

  explicit Client(const std::string& endpoint, MqttConfiguration mqtt = {},
                  PahoIotMessaging::Options options = {})
      : Client(std::make_shared<PahoIotMessaging>(std::move(options)), endpoint, std::move(mqtt)) {}
  Client(std::shared_ptr<IotMessaging> service, const std::string& endpoint, MqttConfiguration mqtt)
      : messaging(std::move(service)) {
    auto config = ServiceConfiguration::make(kRegion, endpoint, messaging->identityClient());
    EXPECT_TRUE(config);
    if (config) manager = messaging->registerDataManager(*config, mqtt, kKey);
    EXPECT_TRUE(manager);
  }
  ~Client() {
    manager.reset();
    messaging.reset();
  }

  bool connect(const std::string& clientId = "U1_7A0E3F50-8D2B-4C1A-9F33-2B9E4D1C0A77") {
    return manager->connectUsingWebSocket(authorizerOptions(clientId), [this](MqttStatus s) {
      threads.push(std::this_thread::get_id());
      statuses.push(s);
    });
  }
  // Waits until the status was reported `count` times in all.
  bool waitFor(MqttStatus status, int count = 1) {
    return statuses.waitUntil([&](const std::vector<MqttStatus>& all) {
      return std::count(all.begin(), all.end(), status) >= count;
    });
  }
};

std::vector<MqttStatus> seq(std::initializer_list<MqttStatus> s) {
  return s;
}

TEST(IotMessaging, SendsTheAuthorizerValuesAsTheLastUpgradeHeaderFields) {
  RawListener wire;  // refuses the upgrade with 403
  Client client(wire.url() + "/");

  // Values that would break the request are refused before anything is sent.
  std::vector<WebSocketConnectOptions> bad(7, authorizerOptions("U1_X"));
  bad[0].customAuthorizerName += "\r\nX-Injected: 1";
  bad[1].tokenKeyName = "key\nX-Injected";
  bad[2].tokenValue += "\r";
  bad[3].tokenSignature += "\n";
  bad[4].tokenKeyName = "key: value";
  bad[5].tokenValue += "\x01";
  bad[6].customAuthorizerName += "\x7f";
  Inbox<MqttStatus> badStatuses;
  for (const auto& options : bad) {
    EXPECT_FALSE(
        client.manager->connectUsingWebSocket(options, [&](MqttStatus s) { badStatuses.push(s); }));
  }

  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(client.waitFor(MqttStatus::ConnectionError));
  EXPECT_EQ(client.statuses.items(), seq({MqttStatus::Connecting, MqttStatus::ConnectionError}));
  EXPECT_EQ(badStatuses.size(), 0u);

  ASSERT_EQ(wire.requests().size(), 1u);
  const std::string request = wire.requests().items().front();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /mqtt HTTP/1.1");
  const auto lines = RawListener::headerLines(request);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"x-amz-customauthorizer-name: iot-authorizer-ios",
                                      "iot-authorizer-ios: quilt",
                                      "x-amz-customauthorizer-signature: c2lnbmF0dXJl+/="}));
  EXPECT_NE(request.find("Upgrade: websocket"), std::string::npos);
}

TEST(IotMessaging, ConnectsWithUserNameAndPasswordOverWebSocket) {
  Broker broker({.users = {{"sdk_1767225600.25", "5e0a9c"}}});
  ASSERT_TRUE(broker.start());

  // One client at a time: Paho notices a second socket's connect only after a poll cycle.
  {
    Client wrong(broker.wsEndpoint(), {"sdk_1767225600.25", "other"});
    ASSERT_TRUE(wrong.connect("U1_WRONG"));
    ASSERT_TRUE(wrong.waitFor(MqttStatus::ConnectionRefused));
    EXPECT_EQ(wrong.statuses.items(), seq({MqttStatus::Connecting, MqttStatus::ConnectionRefused}));
  }

  Client good(broker.wsEndpoint(), {"sdk_1767225600.25", "5e0a9c"});
  ASSERT_TRUE(good.connect("U1_GOOD"));
  ASSERT_TRUE(good.waitFor(MqttStatus::Connected));
  // The keep-alive of the configuration's default reaches the broker.
  EXPECT_TRUE(broker.waitForLog("as U1_GOOD (p2, c1, k12, u'sdk_1767225600.25')")) << broker.log();
  // A second connect while the session is up is refused, not stacked.
  EXPECT_FALSE(good.connect("U1_GOOD"));

  // Reports run on the service's delivery thread, never on the caller's.
  const auto threads = good.threads.items();
  EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), 1u);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(IotMessaging, AcknowledgesEachOfAThousandPublishesExactlyOnce) {
  Broker broker;
  ASSERT_TRUE(broker.start());
  Inbox<std::pair<int, bool>> acks;
  Client client(broker.wsEndpoint());
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(client.waitFor(MqttStatus::Connected));

  constexpr int kPublishes = 1000;
  int taken = 0;
  for (int i = 0; i < kPublishes; ++i) {
    taken +=
        client.manager->publish(R"({"location_id":")" + std::to_string(i) + "\"}",
                                "locations/A1/P1/U1", MqttQos::AtLeastOnce, [&acks, i](bool ok) {
                                  acks.push({i, ok});
                                });
  }
  EXPECT_EQ(taken, kPublishes);
  ASSERT_TRUE(acks.waitForSize(kPublishes));
  std::map<int, int> seen;
  for (const auto& [i, ok] : acks.items()) {
    EXPECT_TRUE(ok) << i;
    ++seen[i];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kPublishes));
  for (const auto& [i, times] : seen) EXPECT_EQ(times, 1) << i;

  // Topics a publish must not go to are refused at once.
  for (const std::string& topic :
       std::vector<std::string>{"", "locations/+/P1/U1", "locations/#", std::string("a\0b", 3)}) {
    EXPECT_FALSE(client.manager->publish("{}", topic, MqttQos::AtLeastOnce, {})) << topic;
  }
  EXPECT_EQ(acks.size(), static_cast<size_t>(kPublishes));
}

TEST(IotMessaging, RefusesPublishesBeyondTheWindowUntilAcknowledgementsFreeIt) {
  Broker broker;
  ASSERT_TRUE(broker.start());
  Inbox<bool> acks;
  Client client(broker.wsEndpoint(), {}, {.publishWindow = 5});
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(client.waitFor(MqttStatus::Connected));

  ASSERT_TRUE(broker.pause());  // no acknowledgement comes back meanwhile
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(client.manager->publish("{}", "locations/A1/P1/U1", MqttQos::AtLeastOnce,
                                        [&](bool ok) { acks.push(ok); }));
  }
  EXPECT_FALSE(client.manager->publish("{}", "locations/A1/P1/U1", MqttQos::AtLeastOnce, {}));
  EXPECT_FALSE(client.manager->getShadow("account_A1"));
  ASSERT_TRUE(broker.resume());

  ASSERT_TRUE(acks.waitForSize(5));
  EXPECT_EQ(acks.items(), std::vector<bool>(5, true));
  EXPECT_TRUE(client.manager->publish("{}", "locations/A1/P1/U1", MqttQos::AtMostOnce,
                                      [&](bool ok) { acks.push(ok); }));
  ASSERT_TRUE(acks.waitForSize(6));
}

// Publishes whose acknowledgements a relay withholds, on a clock the test moves: one unanswered
// for the keep-alive gives its place in the window up, and a window of them ends the session
// (Paho would hold them until then), which answers each as not acknowledged.
TEST(IotMessaging,
     PublishesUnansweredForTheKeepAliveGiveUpTheirPlaceAndAWindowOfThemEndsTheSession) {
  Broker broker;
  ASSERT_TRUE(broker.start());
  testing::AckWithholdingRelay relay(broker.wsPort(), "locations/", 1);
  ASSERT_TRUE(relay.open());
  const auto clock = std::make_shared<testing::VirtualLoop>();
  Environment::current().setClock(clock);
  struct Restore {
    ~Restore() { Environment::current().setClock(std::make_shared<SystemClock>()); }
  } restore;
  Inbox<bool> acks;
  Client client(relay.endpoint(), {}, {.publishWindow = 3});
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(client.waitFor(MqttStatus::Connected));
  const auto publish = [&] {
    return client.manager->publish("{}", "locations/A1/P1/U1", MqttQos::AtLeastOnce,
                                   [&](bool ok) { acks.push(ok); });
  };
  const auto keepAlive = std::chrono::seconds(MqttConfiguration{}.keepAliveSeconds);

  EXPECT_TRUE(publish());
  EXPECT_TRUE(publish());
  clock->advanceBy(keepAlive - std::chrono::milliseconds(1));
  EXPECT_TRUE(publish());
  EXPECT_FALSE(publish());  // three in the window, none past the keep-alive yet
  clock->advanceBy(std::chrono::milliseconds(1));
  EXPECT_TRUE(publish());  // the first two gave their places up
  EXPECT_TRUE(publish());
  EXPECT_FALSE(publish());
  EXPECT_EQ(acks.size(), 0u);

  // The other three past the keep-alive as well: five held past it, and none in time.
  clock->advanceBy(keepAlive);
  EXPECT_FALSE(publish());
  ASSERT_TRUE(client.waitFor(MqttStatus::Disconnected));
  ASSERT_TRUE(acks.waitForSize(5));
  EXPECT_EQ(acks.items(), std::vector<bool>(5, false));
}

TEST(IotMessaging, ReportsALostSessionOnceAndLeavesReconnectingToTheCaller) {
  Broker broker;
  ASSERT_TRUE(broker.start());
  Inbox<bool> acks;
  Client client(broker.wsEndpoint());
  ASSERT_TRUE(client.connect("U1_LOST"));
  ASSERT_TRUE(client.waitFor(MqttStatus::Connected));
  ASSERT_TRUE(client.manager->subscribe("events/A1/P1/U1", MqttQos::AtMostOnce,
                                        [](const std::string&, const std::string&) {}));

  // A publish in flight when the broker dies is reported as not acknowledged.
  ASSERT_TRUE(broker.pause());
  ASSERT_TRUE(client.manager->publish("{}", "locations/A1/P1/U1", MqttQos::AtLeastOnce,
                                      [&](bool ok) { acks.push(ok); }));
  broker.kill();
  ASSERT_TRUE(client.waitFor(MqttStatus::Disconnected));
  ASSERT_TRUE(acks.waitForSize(1));
  EXPECT_EQ(acks.items(), std::vector<bool>{false});
  EXPECT_FALSE(client.manager->publish("{}", "locations/A1/P1/U1", MqttQos::AtLeastOnce, {}));
  EXPECT_FALSE(client.manager->subscribe("events/A1/P1/U1", MqttQos::AtMostOnce,
                                         [](const std::string&, const std::string&) {}));

  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(client.connect("U1_LOST"));
  ASSERT_TRUE(client.waitFor(MqttStatus::Connected, 2));
  client.manager->disconnect();
  ASSERT_TRUE(client.waitFor(MqttStatus::Disconnected, 2));
  client.manager->disconnect();  // nothing to end: nothing reported

  // Connected once before the kill and once when asked again: Paho made no attempt of its own.
  const std::string log = broker.log();
  int connections = 0;
  for (auto at = log.find("as U1_LOST"); at != std::string::npos;
       at = log.find("as U1_LOST", at + 1)) {
    ++connections;
  }
  EXPECT_EQ(connections, 2);
  EXPECT_EQ(client.statuses.items(),
            seq({MqttStatus::Connecting, MqttStatus::Connected, MqttStatus::Disconnected,
                 MqttStatus::Connecting, MqttStatus::Connected, MqttStatus::Disconnected}));
  EXPECT_EQ(acks.size(), 1u);
}

// A broker that stops answering (frozen with SIGSTOP: its sockets stay open, nothing is read) is
// found by the keep-alive and by the connect timeout. The client pings after a keep-alive
// without a word from the broker and gives up one and a half keep-alives later; an attempt gives
// up once the connect timeout passed. The client looks at both on a cycle of its own, so a
// session notices such a broker within two and a half keep-alives and 5 s, an attempt within
// the connect timeout and 5 s: with the defaults (12 s and 10 s), within 35 s and 15 s. These
// runs shorten both to a second (Paho's own defaults, 45 s and 30 s, would outlast the wait) and
// measure.
TEST(IotMessaging, TheKeepAliveAndTheConnectTimeoutFindABrokerThatStoppedAnswering) {
  // Milliseconds since a moment.
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  constexpr long kClientCycles = 5000;
  Broker broker;
  ASSERT_TRUE(broker.start());
  MqttConfiguration quick;
  quick.keepAliveSeconds = 1;
  quick.connectTimeoutSeconds = 1;
  const long keepAlive = 1000L * quick.keepAliveSeconds;
  const long connectTimeout = 1000L * quick.connectTimeoutSeconds;
  {
    Inbox<bool> acks;
    Client client(broker.wsEndpoint(), quick);
    ASSERT_TRUE(client.connect("U1_FROZEN"));
    ASSERT_TRUE(client.waitFor(MqttStatus::Connected));
    ASSERT_TRUE(broker.pause());
    const auto frozen = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.manager->publish("{}", "locations/A1/P1/U1", MqttQos::AtLeastOnce,
                                        [&](bool ok) { acks.push(ok); }));
    ASSERT_TRUE(client.waitFor(MqttStatus::Disconnected));
    const auto noticed = since(frozen);
    EXPECT_GE(noticed, keepAlive * 3 / 2);
    EXPECT_LE(noticed, keepAlive * 5 / 2 + kClientCycles);
    ASSERT_TRUE(acks.waitForSize(1));
    EXPECT_EQ(acks.items(), std::vector<bool>{false});
  }
  // Still frozen: the connection is taken by the system, the upgrade never answered.
  Client again(broker.wsEndpoint(), quick);
  const auto attempted = std::chrono::steady_clock::now();
  ASSERT_TRUE(again.connect("U1_FROZEN"));
  ASSERT_TRUE(again.waitFor(MqttStatus::ConnectionError));
  const auto gaveUp = since(attempted);
  EXPECT_GE(gaveUp, connectTimeout);
  EXPECT_LE(gaveUp, connectTimeout + kClientCycles);
  EXPECT_EQ(again.statuses.items(), seq({MqttStatus::Connecting, MqttStatus::ConnectionError}));
  broker.kill();
}

TEST(IotMessaging, DeliversMessagesOnlyToTheHandlerOfTheirTopic) {
  Broker broker;
  ASSERT_TRUE(broker.start());
  Inbox<std::string> events;
  Inbox<std::string> followed;
  Inbox<bool> subscribed;
  Inbox<std::thread::id> threads;
  Client client(broker.wsEndpoint());
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(client.waitFor(MqttStatus::Connected));

  auto record = [&](Inbox<std::string>& into) {
    return [&into, &threads](const std::string& topic, const std::string& payload) {
      threads.push(std::this_thread::get_id());
      into.push(topic + " " + payload);
    };
  };
  const auto ack = [&](bool ok) { subscribed.push(ok); };
  ASSERT_TRUE(
      client.manager->subscribe("events/A1/P1/U1", MqttQos::AtMostOnce, record(events), ack));
  ASSERT_TRUE(
      client.manager->subscribe("users/U2/locations", MqttQos::AtMostOnce, record(followed), ack));
  EXPECT_FALSE(
      client.manager->subscribe("users/+/locations", MqttQos::AtMostOnce, record(followed)));
  EXPECT_FALSE(client.manager->subscribe("users/#", MqttQos::AtMostOnce, record(followed)));
  ASSERT_TRUE(subscribed.waitForSize(2));
  EXPECT_EQ(subscribed.items(), (std::vector<bool>{true, true}));

  testing::TestMqttClient peer(broker.tcpPort(), "peer");
  ASSERT_TRUE(peer.connect());
  ASSERT_TRUE(peer.publish("events/A1/P1/U1", R"({"events":[1]})"));
  ASSERT_TRUE(peer.publish("users/U3/locations", "{3}"));
  ASSERT_TRUE(peer.publish("events/A1/P1/U1/x", "{x}"));
  ASSERT_TRUE(peer.publish("users/U2/locations", "{2}"));
  ASSERT_TRUE(followed.waitForSize(1));
  ASSERT_TRUE(events.waitForSize(1));
  EXPECT_EQ(events.items(), std::vector<std::string>{R"(events/A1/P1/U1 {"events":[1]})"});
  EXPECT_EQ(followed.items(), std::vector<std::string>{"users/U2/locations {2}"});

  // After unsubscribing, the topic's messages go nowhere; the other topic still works.
  ASSERT_TRUE(client.manager->unsubscribe("events/A1/P1/U1", ack));
  ASSERT_TRUE(subscribed.waitForSize(3));
  ASSERT_TRUE(peer.publish("events/A1/P1/U1", "{late}"));
  ASSERT_TRUE(peer.publish("users/U2/locations", "{4}"));
  ASSERT_TRUE(followed.waitForSize(2));
  EXPECT_EQ(events.size(), 1u);

  const auto handlerThreads = threads.items();
  EXPECT_EQ(std::set<std::thread::id>(handlerThreads.begin(), handlerThreads.end()).size(), 1u);
  EXPECT_NE(handlerThreads.front(), std::this_thread::get_id());
  EXPECT_EQ(handlerThreads.front(), client.threads.items().front());
}

TEST(IotMessaging, ShadowGetIsAnsweredOnItsAcceptedTopic) {
  Broker broker;
  ASSERT_TRUE(broker.start());
  testing::ShadowResponder responder(broker.tcpPort());
  ASSERT_TRUE(responder.start());
  const std::string document = R"({"state":{"desired":{"location_tracking":true,"pub/sub":true}}})";
  responder.setDocument("account_A1", document);

  Inbox<std::string> answers;
  Inbox<bool> subscribed;
  Client client(broker.wsEndpoint());
  ASSERT_TRUE(client.connect());
  ASSERT_TRUE(client.waitFor(MqttStatus::Connected));
  for (const std::string type : {"get", "update"}) {
    ASSERT_TRUE(client.manager->subscribe(
        "$aws/things/account_A1/shadow/" + type + "/accepted", MqttQos::AtMostOnce,
        [&](const std::string& topic, const std::string& payload) {
          answers.push(topic + " " + payload);
        },
        [&](bool ok) { subscribed.push(ok); }));
  }
  ASSERT_TRUE(subscribed.waitForSize(2));

  ASSERT_TRUE(client.manager->getShadow("account_A1"));
  ASSERT_TRUE(answers.waitForSize(1));
  EXPECT_EQ(answers.items().front(), "$aws/things/account_A1/shadow/get/accepted " + document);
  EXPECT_EQ(responder.requests().items(), std::vector<std::string>{"account_A1"});

  ASSERT_TRUE(responder.publishUpdate("account_A1", R"({"state":{"desired":{"pub/sub":false}}})"));
  ASSERT_TRUE(answers.waitForSize(2));
  EXPECT_EQ(
      answers.items().back(),
      R"($aws/things/account_A1/shadow/update/accepted {"state":{"desired":{"pub/sub":false}}})");
  EXPECT_TRUE(broker.waitForLog(
      "Received PUBLISH from U1_7A0E3F50-8D2B-4C1A-9F33-2B9E4D1C0A77 (d0, q1, r0, m"));
}

TEST(IotMessaging, VerifiesTheBrokersCertificateAndHostName) {
  Broker trusted({.tlsCertificateHosts = std::vector<std::string>{"127.0.0.1"}});
  Broker otherHost({.tlsCertificateHosts = std::vector<std::string>{"other.example"}});
  ASSERT_TRUE(trusted.start());
  ASSERT_TRUE(otherHost.start());

  // One client at a time: Paho notices a second socket's connect only after a poll cycle.
  for (const auto& [endpoint, caFile] : std::vector<std::pair<std::string, std::string>>{
           {trusted.wssEndpoint(), ""}, {otherHost.wssEndpoint(), otherHost.caFile()}}) {
    PahoIotMessaging::Options options;
    if (!caFile.empty()) options.caFile = caFile;
    Client refused(endpoint, {}, options);
    ASSERT_TRUE(refused.connect());
    ASSERT_TRUE(refused.waitFor(MqttStatus::ConnectionError));
    EXPECT_EQ(refused.statuses.items(), seq({MqttStatus::Connecting, MqttStatus::ConnectionError}));
  }

  // The service the environment makes takes its authority from the deployment.
  testing::DeploymentVariable caFile("TARVOLIN_CA_FILE", trusted.caFile());
  Client good(Environment::current().iotMessaging(), trusted.wssEndpoint(), {});
  ASSERT_TRUE(good.connect());
  ASSERT_TRUE(good.waitFor(MqttStatus::Connected));
  // The environment's service keeps the client registered: end its session before the test's
  // inboxes go.
  good.manager->disconnect();
  ASSERT_TRUE(good.waitFor(MqttStatus::Disconnected));
}

TEST(IotMessaging, RegistersClientsUnderAKey) {
  auto identity = std::make_shared<LocalIdentityClient>();
  Inbox<std::optional<std::string>> initialised;
  identity->initialize([&](std::optional<std::string> error) { initialised.push(error); });
  identity->setFailure("The Internet connection appears to be offline.");
  identity->initialize([&](std::optional<std::string> error) { initialised.push(error); });
  EXPECT_EQ(initialised.items(),
            (std::vector<std::optional<std::string>>{
                std::nullopt, "The Internet connection appears to be offline."}));

  PahoIotMessaging messaging({.identity = identity});
  EXPECT_EQ(messaging.identityClient(), identity);
  EXPECT_FALSE(messaging.dataManager(kKey));
  for (const auto& [region, url] :
       std::vector<std::pair<int, std::string>>{{0, "https://example.iot.test/"},
                                                {kRegion, "not a url"},
                                                {kRegion, "ftp://example.iot.test/"},
                                                {kRegion, ""}}) {
    EXPECT_FALSE(ServiceConfiguration::make(region, url, identity)) << region << url;
  }
  EXPECT_FALSE(ServiceConfiguration::make(kRegion, "https://example.iot.test/", nullptr));

  auto config = ServiceConfiguration::make(kRegion, "https://example.iot.test/", identity);
  ASSERT_TRUE(config);
  auto first = messaging.registerDataManager(*config, {"sdk_1", "p1"}, kKey);
  auto second = messaging.registerDataManager(*config, {"sdk_2", "p2"}, kKey);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(messaging.dataManager(kKey), second);
  EXPECT_FALSE(messaging.dataManager("other"));
  // Not connected: nothing is handed over.
  EXPECT_FALSE(first->publish("{}", "locations/A1/P1/U1", MqttQos::AtLeastOnce, {}));
  EXPECT_FALSE(first->getShadow("account_A1"));
  first->disconnect();
}

}  // namespace
}  // namespace tarvolin::platform
