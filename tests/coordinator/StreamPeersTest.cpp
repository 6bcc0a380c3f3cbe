// Streams through the public class against a mosquitto broker: events and followed users'
// positions reach the delegate, come back after a reconnection, follow the account shadow's
// pub/sub switch, and an id that would widen a subscription is refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "coordinator/PeersFixture.hpp"
#include "messaging/AppUtilisMessaging.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr char kEvents[] = "events/A1/P1/U1";
constexpr char kFollowed[] = "users/V1/locations";

std::string event(const std::string& type) {
  return R"({"events":[{"event_type":")" + type + R"(","user_id":"U1"}]})";
}

class StreamPeersTest : public PeersFixture {
 protected:
  /// How often the broker received this from the link ("SUBSCRIBE events/A1/P1/U1").
  std::size_t times(const std::string& operation) const {
    const auto operations = broker.received(clientId());
    return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), operation));
  }
  bool receivedTimes(const std::string& operation, std::size_t count) {
    return pumpUntil([&] { return times(operation) == count; });
  }
  /// A peer on the broker's plain listener that publishes at QoS 0.
  ::testing::AssertionResult publish(const std::string& topic, const std::string& text) {
    TestMqttClient peer(broker.tcpPort(), "peer");
    if (peer.connect() && peer.publish(topic, text, 0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not published on " << topic;
  }
  static bool stored(const char* key) { return SharedUtil::getDefaultBoolean(key); }
};

TEST_F(StreamPeersTest, EventsAndAFollowedUserArriveAndAReconnectionSubscribesThemAgain) {
  ASSERT_TRUE(connectWithShadows(kAccountOn, kUserOn));
  const auto printedBefore = console->lines().size();
  Tarvolin::subscribe(TarvolinSubscribe::events, "U1");
  Tarvolin::subscribe(TarvolinSubscribe::location, "V1");
  EXPECT_EQ(console->lines().size(), printedBefore + 1);
  EXPECT_EQ(lastPrinted(), "Subscribed successfully");
  ASSERT_TRUE(receivedTimes(std::string("SUBSCRIBE ") + kEvents, 1)) << broker.log();
  ASSERT_TRUE(receivedTimes(std::string("SUBSCRIBE ") + kFollowed, 1)) << broker.log();

  ASSERT_TRUE(publish(kEvents, event("geofence_entry")));
  ASSERT_TRUE(publish(kFollowed, R"({"user_id":"V1","activity":"M"})"));
  ASSERT_TRUE(pumpUntil(
      [this] { return delegate->events().size() == 1 && delegate->userLocations().size() == 1; }));
  EXPECT_EQ(delegate->events()[0].eventType, "geofence_entry");
  EXPECT_EQ(delegate->userLocations()[0].userId, "V1");

  // The broker goes away and comes back on its ports; the next connection restores both.
  broker.stop();
  ASSERT_TRUE(pumpUntil([] { return !link().connected; }));
  ASSERT_TRUE(broker.start());
  // Without waiting out the link's back-off on the test's clock: as when the network returns.
  ASSERT_TRUE(pumpUntil([] {
    link().networkReturned();
    return link().connected.load();
  }));
  ASSERT_TRUE(receivedTimes(std::string("SUBSCRIBE ") + kEvents, 2)) << broker.log();
  ASSERT_TRUE(receivedTimes(std::string("SUBSCRIBE ") + kFollowed, 2)) << broker.log();
  ASSERT_TRUE(publish(kEvents, event("geofence_exit")));
  ASSERT_TRUE(publish(kFollowed, R"({"user_id":"V1","activity":"S"})"));
  ASSERT_TRUE(pumpUntil(
      [this] { return delegate->events().size() == 2 && delegate->userLocations().size() == 2; }));
  EXPECT_EQ(delegate->events()[1].eventType, "geofence_exit");
  EXPECT_EQ(delegate->userLocations()[1].activity, "S");
}

TEST_F(StreamPeersTest, PubSubSwitchedOffByTheShadowDropsTheStreamsAndOnRestoresThem) {
  ASSERT_TRUE(connectWithShadows(kAccountOn, kUserOn));
  Tarvolin::subscribe(TarvolinSubscribe::both, "U1");
  Tarvolin::subscribe(TarvolinSubscribe::location, "V1");
  ASSERT_TRUE(receivedTimes(std::string("SUBSCRIBE ") + kEvents, 1)) << broker.log();
  ASSERT_TRUE(stored(kLocationListenerSubscribe));

  ASSERT_TRUE(responder->publishUpdate(
      "account_A1", R"({"state":{"desired":{"location_tracking":true,"pub/sub":false}}})"));
  ASSERT_TRUE(receivedTimes(std::string("UNSUBSCRIBE ") + kEvents, 1)) << broker.log();
  ASSERT_TRUE(pumpUntil(
      [] { return !stored(kEventListenerSubscribe) && !stored(kLocationListenerSubscribe); }));
  // Other users' positions are not the shadow's to switch.
  EXPECT_TRUE(stored(kLocationUserSubscribe));
  EXPECT_EQ(AppUtilis::getUserSubscribe(), Lines{"V1"});
  EXPECT_EQ(times(std::string("UNSUBSCRIBE ") + kFollowed), 0u);
  ASSERT_TRUE(publish(kEvents, event("while off")));

  ASSERT_TRUE(responder->publishUpdate(
      "account_A1", R"({"state":{"desired":{"location_tracking":true,"pub/sub":true}}})"));
  ASSERT_TRUE(receivedTimes(std::string("SUBSCRIBE ") + kEvents, 2)) << broker.log();
  ASSERT_TRUE(pumpUntil(
      [] { return stored(kEventListenerSubscribe) && stored(kLocationListenerSubscribe); }));
  ASSERT_TRUE(publish(kEvents, event("after")));
  ASSERT_TRUE(pumpUntil([this] { return !delegate->events().empty(); }));
  // The broker keeps the order of one publisher's messages: the first one off was dropped.
  ASSERT_EQ(delegate->events().size(), 1u);
  EXPECT_EQ(delegate->events()[0].eventType, "after");
}

TEST_F(StreamPeersTest, AnIdThatWouldWidenTheSubscriptionIsRefusedAndNeverSubscribed) {
  ASSERT_TRUE(connectWithShadows(kAccountOn, kUserOn));
  const auto printedBefore = console->lines().size();
  Tarvolin::subscribe(TarvolinSubscribe::location, "+");
  Tarvolin::subscribe(TarvolinSubscribe::both, "V1/#");
  Tarvolin::subscribe(TarvolinSubscribe::location, "V2");
  ASSERT_TRUE(receivedTimes("SUBSCRIBE users/V2/locations", 1)) << broker.log();

  const auto lines = console->lines();
  EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(printedBefore), lines.end()),
            Lines(2, "Id can not be used in a topic"));
  EXPECT_EQ(AppUtilis::getUserSubscribe(), Lines{"V2"});
  for (const auto& operation : broker.received(clientId())) {
    if (operation.starts_with("SUBSCRIBE users/")) {
      EXPECT_EQ(operation, "SUBSCRIBE users/V2/locations");
    }
  }
}

}  // namespace
}  // namespace tarvolin::testing
