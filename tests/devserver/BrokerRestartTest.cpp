// The development backend's broker, killed under it: started again on its port, with the
// library's link, the shadow responder and observers following it there; a session the broker
// kept outlives a clean restart, and nothing of it comes again after a crash; the gate holds a
// CONNECT until the broker and its shadow service are back.
#include <gtest/gtest.h>

#include <fstream>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "devserver/AuthorizerGate.hpp"
#include "devserver/DevServerFixture.hpp"
#include "devserver/GateClient.hpp"
#include "peers/MqttPeer.hpp"
#include "peers/MqttWire.hpp"

namespace tarvolin::testing {
namespace {

class BrokerRestartTest : public DevServerFixture {
 protected:
  // The log lines that hold the text, so far.
  std::size_t linesWith(const std::string& text) const {
    const auto lines = log.items();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(),
                      [&](const auto& line) { return line.find(text) != std::string::npos; }));
  }
  // True once the log lines that hold the text reach the count. A broker started again on a
  // loaded machine, and the link that follows it on its back-off (which grows while the broker is
  // away), may each take longer than one peer wait: this waits up to three.
  bool linesWithReach(const std::string& text, std::size_t count) const {
    for (int wait = 0; wait < 3; ++wait) {
      if (log.waitUntil([&](const std::vector<std::string>& lines) {
            return static_cast<std::size_t>(
                       std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
                         return line.find(text) != std::string::npos;
                       })) >= count;
          })) {
        return true;
      }
    }
    return false;
  }
  // Kills the broker with the signal; true once the backend runs another on the same port.
  bool killBroker(int signal, const std::string& howItEnded) {
    const pid_t killed = server->brokerPid();
    if (killed <= 0 || ::kill(killed, signal) != 0) return false;
    return logged("broker: mosquitto " + std::to_string(killed) + " ended (" + howItEnded +
                  "); starting it again") &&
           linesWithReach("on 127.0.0.1:" + std::to_string(server->mqttPort()) + " again",
                          ++restarts) &&
           server->brokerPid() > 0 && server->brokerPid() != killed;
  }
  peers::MqttPeer::Options following(Inbox<int>& followedAgain) const {
    auto options = observer();
    options.reconnect = true;
    options.reconnected = [&followedAgain] { followedAgain.push(1); };
    return options;
  }

  // The backend's log so far, a line each.
  std::string backendLog() const {
    std::string text;
    for (const auto& line : log.items()) text += line + "\n";
    std::ifstream broker(folder.path() / "state" / "broker.log");
    text += "broker.log:\n";
    for (std::string line; std::getline(broker, line);) text += line + "\n";
    return text;
  }

  std::size_t restarts = 0;
};

TEST_F(BrokerRestartTest, ABrokerKilledIsStartedAgainAndTheLinkTheShadowsAndObserversFollowIt) {
  const std::string userId = signUp();
  ASSERT_FALSE(userId.empty());
  const std::string answered = "shadow: answered account_devaccount";
  ASSERT_TRUE(linesWithReach(answered, 1));
  const std::string admitted = "gate: admitted " + userId + "_";
  ASSERT_TRUE(linesWithReach(admitted, 1));
  Inbox<int> followedAgain;
  Inbox<std::string> seen;
  peers::MqttPeer watcher(server->mqttPort(), "watcher", following(followedAgain));
  ASSERT_TRUE(watcher.connect());
  ASSERT_TRUE(watcher.subscribe(
      "locations/#", 1, [&](const std::string& topic, const std::string&) { seen.push(topic); }));
  const std::size_t answeredBefore = linesWith(answered);
  const std::size_t admittedBefore = linesWith(admitted);

  ASSERT_TRUE(killBroker(SIGKILL, "signal 9")) << backendLog();

  // The library's own reconnect after the drop got through the gate, which waited for the
  // broker, and the responder, back on it, answered the shadow the link asked for again.
  EXPECT_TRUE(linesWithReach(admitted, admittedBefore + 1));
  EXPECT_TRUE(linesWithReach(answered, answeredBefore + 1));
  // The observer is back with its subscription.
  ASSERT_TRUE(followedAgain.waitForSize(1));
  EXPECT_TRUE(watcher.waitUntilUp(std::chrono::milliseconds(0)));
  peers::MqttPeer publisher(server->mqttPort(), "publisher", observer());
  ASSERT_TRUE(publisher.connect());
  ASSERT_TRUE(publisher.publish("locations/devaccount/devproject/" + userId, "{}"));
  ASSERT_TRUE(seen.waitForSize(1));
  EXPECT_EQ(seen.items().front(), "locations/devaccount/devproject/" + userId);
}

TEST_F(BrokerRestartTest,
       ASessionTheBrokerKeptOutlivesACleanRestartAndNothingOfItComesAgainAfterACrash) {
  const auto keeping = [this] {
    auto options = observer();
    options.keepSession = true;
    return options;
  };
  const auto publish = [this](const std::string& topic) {
    peers::MqttPeer publisher(server->mqttPort(), "publisher", observer());
    return publisher.connect() && publisher.publish(topic, "{}");
  };
  // Subscribed before it connects, so that its handler takes what the session has waiting.
  const auto comeBack = [&](peers::MqttPeer& subscriber, Inbox<std::string>& seen) {
    return subscriber.subscribe(
               "locations/#", 1,
               [&seen](const std::string& topic, const std::string&) { seen.push(topic); }) &&
           subscriber.connect();
  };
  {
    peers::MqttPeer subscriber(server->mqttPort(), "keeper", keeping());
    ASSERT_TRUE(subscriber.connect());
    ASSERT_TRUE(
        subscriber.subscribe("locations/#", 1, [](const std::string&, const std::string&) {}));
  }  // gone: the broker keeps its session, and what comes for it
  ASSERT_TRUE(publish("locations/before"));

  // A clean stop saves the session with what waits in it; the broker started after it takes it
  // up, and what comes meanwhile joins it.
  ASSERT_TRUE(killBroker(SIGTERM, "exit status 0"));
  ASSERT_TRUE(publish("locations/while-away"));
  {
    Inbox<std::string> seen;
    peers::MqttPeer subscriber(server->mqttPort(), "keeper", keeping());
    ASSERT_TRUE(comeBack(subscriber, seen));
    ASSERT_TRUE(seen.waitForSize(2));
    EXPECT_EQ(seen.items(), (std::vector<std::string>{"locations/before", "locations/while-away"}));
  }

  // After a crash the saved session is older than what was delivered since: it is dropped, and
  // nothing delivered above comes again. A marker published now is the first thing that comes.
  ASSERT_TRUE(killBroker(SIGKILL, "signal 9"));
  Inbox<std::string> seen;
  peers::MqttPeer subscriber(server->mqttPort(), "keeper", keeping());
  ASSERT_TRUE(comeBack(subscriber, seen));
  ASSERT_TRUE(publish("locations/marker"));
  ASSERT_TRUE(seen.waitForSize(1));
  EXPECT_EQ(seen.items().front(), "locations/marker");
}

TEST(GateWaitTest, AnAdmittedCONNECTWaitsForABrokerThatIsNotThereYetAndForItsShadowService) {
  int brokerPort = freeLoopbackPort();
  const std::string salt = "0123456789abcdefABCDEF0123456789";
  Inbox<std::string> log;
  Inbox<int> asked;  // each time the gate found the broker's listener and asked for the shadows
  std::atomic<bool> shadowsAnswer{false};
  devserver::AuthorizerGate gate(
      {"auth-name", "Token-Key", "quilt", "c2ln", salt, brokerPort, "backend", "secret",
       [&] {
         asked.push(1);
         return shadowsAnswer.load();
       }},
      [&](const std::string& line) { log.push(line); });
  ASSERT_TRUE(gate.start(0));

  const std::string frame = maskedFrame(peers::mqttPacket(
      0x10, libraryConnect("U1_D1", timeStampAgo(std::chrono::seconds(0)), salt)));
  const std::string request =
      "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "x-amz-customauthorizer-name: auth-name\r\ntoken-key: quilt\r\n"
      "x-amz-customauthorizer-signature: c2ln\r\n\r\n" +
      frame;
  const int client = peers::connectLoopback(gate.port());
  ASSERT_GE(client, 0);
  ASSERT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(log.waitUntil([](const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), "gate: holding U1_D1 until the broker is back") !=
           lines.end();
  }));

  // The broker's listener is back, but not yet its shadow service: the gate goes on holding.
  const int listener = peers::listenOnLoopback(brokerPort);
  ASSERT_GE(listener, 0);
  ASSERT_TRUE(asked.waitForSize(2));
  shadowsAnswer = true;

  // Both are back: the CONNECT goes on to the broker, with the gate's credentials. The
  // connections the gate dropped while the shadows were away come first, and end at once.
  std::string received;
  peers::MqttPacket first;
  for (bool connectCame = false; !connectCame;) {
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, static_cast<int>(kPeerWaitLimit.count() * 1000)), 1);
    const int broker = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(broker, 0);
    received.clear();
    char chunk[1024];
    while (!connectCame) {
      connectCame = peers::takeMqttPacket(received, first, 1 << 16) == peers::MqttRead::Packet;
      if (connectCame) break;
      const ssize_t n = ::recv(broker, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(broker);
  }
  const auto onward = peers::parseMqttConnect(first.body);
  ASSERT_TRUE(onward);
  EXPECT_EQ(onward->clientId, "U1_D1");
  EXPECT_EQ(onward->username, "backend");
  EXPECT_EQ(onward->password, "secret");
  ::close(listener);
  ::close(client);
}

}  // namespace
}  // namespace tarvolin::testing
