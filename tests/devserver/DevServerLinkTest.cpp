// The library's own REST client and MQTT link against the development backend.
#include <gtest/gtest.h>

#include <algorithm>

#include "devserver/DevServerFixture.hpp"
#include "foundation/Trip.hpp"
#include "peers/MqttPeer.hpp"
#include "rest/AppUtilisRequests.hpp"

namespace tarvolin::testing {
namespace {

using nlohmann::json;

using DevServerLinkTest = DevServerFixture;

TEST_F(DevServerLinkTest, TokenUserAndLinkComeUpThroughTheGateAndTheShadowsSwitchTheUserOn) {
  // An unknown key must fail the exchange and leave no SDK token behind, before signUp exchanges
  // the valid one.
  EXPECT_FALSE(exchangeToken("pk_unknown"));
  EXPECT_TRUE(TokenManager::getSDKToken().empty());
  const std::string userId = signUp();
  // The backend issues 24-character user ids.
  ASSERT_EQ(userId.size(), 24u);
  EXPECT_EQ(TokenManager::getUserId(), userId);
  EXPECT_EQ(TokenManager::getAccountId(), "devaccount");
  EXPECT_EQ(TokenManager::getProjectId(), "devproject");

  // createUser connected the link: the gate admitted its credentials, and the account shadow
  // opened tracking and pub/sub.
  ASSERT_TRUE(eventually([] { return link().connected.load(); }));
  // The gate logs a client id made of the user id, an underscore and this device's UUID.
  EXPECT_TRUE(logged("gate: admitted " + userId + "_" + AppUtilis::getUUID()));
  // The pub/sub and tracking flags are set only once the account shadow's answer has been read.
  ASSERT_TRUE(eventually(
      [] { return TokenManager::getPubSubState() && TokenManager::getLocationTrackingState(); }));

  // The user shadow answers with the user's switches as the backend holds them now.
  EXPECT_TRUE(TokenManager::getNearEvents());
  // This changes only the store. The library keeps its earlier true until it reads the user shadow
  // again.
  ASSERT_TRUE(server->store().updateUser(userId, {{"nearby_events", false}}));
  link().disconnect();  // the link comes back at once, and reads both shadows again
  // The flag can turn false only through the reconnect reading the user shadow.
  ASSERT_TRUE(eventually([] { return !TokenManager::getNearEvents(); }));
  EXPECT_TRUE(eventually([] { return link().connected.load(); }));
}

TEST_F(DevServerLinkTest, APositionPublishedByTheLinkReachesASubscriberOfTheBroker) {
  Inbox<std::pair<std::string, std::string>> delivered;
  // The watcher subscribes before signUp, so it is in place before the link can publish anything.
  peers::MqttPeer watcher(server->mqttPort(), "observer", observer());
  ASSERT_TRUE(watcher.connect());
  ASSERT_TRUE(watcher.subscribe("locations/#", 1,
                                [&](const std::string& topic, const std::string& payload) {
                                  delivered.push({topic, payload});
                                }));
  const std::string userId = signUp();
  ASSERT_FALSE(userId.empty());
  // The test waits until the account shadow has also opened pub/sub, not just until the link is
  // connected.
  ASSERT_TRUE(eventually([] { return link().connected && TokenManager::getPubSubState(); }));

  Inbox<bool> acknowledged;
  std::optional<bool> handedOver;
  // The first callback reports whether the link took the message, and the second reports the
  // broker's acknowledgement.
  link().publish(R"({"latitude":52.52,"longitude":13.405})",
                 [&](bool taken) { handedOver = taken; },
                 [&](MQTTManager::Acknowledgement answer) {
                   acknowledged.push(answer == MQTTManager::Acknowledgement::Acknowledged);
                 });
  // The hand-over answer is expected by the time publish returns, with no wait.
  EXPECT_EQ(handedOver, true);
  ASSERT_TRUE(acknowledged.waitForSize(1));
  EXPECT_TRUE(acknowledged.items().front());
  ASSERT_TRUE(delivered.waitForSize(1));
  // The link publishes on a topic built from the account, the project and the user id, and the
  // payload arrives unchanged.
  const std::pair<std::string, std::string> expected = {"locations/devaccount/devproject/" + userId,
                                                        R"({"latitude":52.52,"longitude":13.405})"};
  EXPECT_EQ(delivered.items().front(), expected);
}

class RefusedPasswordTest : public DevServerFixture {
 protected:
  void deployment(std::map<std::string, std::string>& values) override {
    // The library derives its password with a salt the backend does not share, so the gate's check
    // of that password fails.
    values["passwordSalt"] = "not-the-backends-salt";
  }
};

TEST_F(RefusedPasswordTest, AConnectWithAPasswordOfAnotherSaltIsRefusedAndLogged) {
  const std::string userId = signUp();
  ASSERT_FALSE(userId.empty());
  EXPECT_TRUE(logged("gate: refused " + userId + "_" + AppUtilis::getUUID() +
                     ": bad user name or password"));
  EXPECT_FALSE(link().connected);
  // The wrong salt must not appear in any log line, and no line may report an admission.
  for (const auto& line : log.items()) {
    EXPECT_EQ(line.find("not-the-backends-salt"), std::string::npos) << line;
    EXPECT_EQ(line.find("admitted"), std::string::npos) << line;
  }
}

// The account's shadow answers late, and several hosts that made their users about the same time
// ask for it one after the other, while the answers to the others are still held back: every
// host gets every answer.
class LateAccountShadowTest : public DevServerFixture {
 protected:
  // Each answer to the account shadow is held back 1500 ms.
  void adjust(devserver::DevServerConfig& c) override { c.accountShadowDelayMs = 1500; }
};

TEST_F(LateAccountShadowTest, SeveralHostsAskingOneAfterTheOtherEachGetEveryAnswer) {
  constexpr std::size_t kHosts = 6;
  const auto values = server->deploymentValues();
  // The hosts connect as observers on the broker's plain listener, not through the gate.
  const peers::MqttPeer::Options observer{.userName = values.at("observerUserName"),
                                          .password = values.at("observerPassword")};
  // Every host sends requests to the same get topic and subscribes to its accepted topic, so each
  // answer reaches all the hosts.
  const std::string get = "$aws/things/account_" + config.accountId + "/shadow/get";
  Inbox<std::size_t> answered;                          // which host an answer reached
  std::vector<std::unique_ptr<peers::MqttPeer>> hosts;  // after the inbox: they go first
  for (std::size_t i = 0; i < kHosts; ++i) {
    hosts.push_back(std::make_unique<peers::MqttPeer>(server->mqttPort(),
                                                      "host-" + std::to_string(i), observer));
    ASSERT_TRUE(hosts.back()->connect());
    ASSERT_TRUE(hosts.back()->subscribe(
        get + "/accepted", 1, [&answered, i](const std::string&, const std::string& document) {
          // Parsing is done without exceptions, and only an answer whose desired location_tracking
          // is true counts as an answer.
          if (json::parse(document, nullptr, false)["state"]["desired"]["location_tracking"] ==
              true) {
            answered.push(i);
          }
        }));
  }
  // The backend has seen that many requests for the account's shadow.
  const auto seen = [&](std::size_t requests) {
    const std::string line = "shadow: answered account_" + config.accountId;
    return log.waitUntil([&](const std::vector<std::string>& lines) {
      return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= requests;
    });
  };
  // Each request is sent only after the backend has logged the one before it. With the delay,
  // later requests arrive while earlier answers are still held back.
  for (std::size_t i = 0; i < kHosts; ++i) {
    ASSERT_TRUE(hosts[i]->publishAsync(get, "{}"));
    ASSERT_TRUE(seen(i + 1));
  }

  // Each request is answered once, to every host subscribed.
  ASSERT_TRUE(answered.waitForSize(kHosts * kHosts));
  // Six answers each reach six hosts, 36 in all. Counting per host makes sure no host got extra
  // answers at another host's expense.
  std::vector<std::size_t> perHost(kHosts, 0);
  for (const auto i : answered.items()) ++perHost[i];
  EXPECT_EQ(perHost, std::vector<std::size_t>(kHosts, kHosts));
}

TEST_F(DevServerLinkTest, TripsCountsSyncAndLocationsGoThroughTheLibrarysRestClient) {
  const std::string userId = signUp();
  ASSERT_FALSE(userId.empty());

  // An SDK token the backend never issued is renewed, and the call goes through.
  TokenManager::setSdkToken("stale");
  // The stale token gets a 401, after which the library renews the token and repeats the call,
  // which then returns the user.
  Inbox<std::optional<TarvolinUser>> users;
  client().getEventsStatus([&](std::optional<TarvolinUser> user, std::optional<TarvolinError>) {
    users.push(std::move(user));
  });
  ASSERT_TRUE(users.waitForSize(1));
  ASSERT_TRUE(users.items().front());
  EXPECT_EQ(users.items().front()->userId(), userId);
  EXPECT_TRUE(logged("rest: GET /v3/user/ 401"));

  Inbox<std::pair<std::optional<std::string>, std::optional<TarvolinError>>> messages;
  // One handler serves every call below, so the index in messages follows the order of the calls:
  // 0 to 3 for the four steps, 4 for the second end, 5 for the sync, 6 for the location count.
  const auto message = [&](std::optional<std::string> text, std::optional<TarvolinError> error) {
    messages.push({std::move(text), std::move(error)});
  };

  Inbox<std::optional<TarvolinCreateTrip>> created;
  client().createTrip(std::nullopt, [&](std::optional<TarvolinCreateTrip> trip,
                                        std::optional<TarvolinError>) { created.push(trip); });
  ASSERT_TRUE(created.waitForSize(1));
  ASSERT_TRUE(created.items().front() && created.items().front()->tripId);
  const std::string tripId = *created.items().front()->tripId;

  struct Step {
    Trip action;
    std::string reply;
  };
  const std::vector<Step> steps = {{Trip::Start, "Trip started successfully"},
                                   {Trip::Pause, "Trip paused successfully"},
                                   {Trip::Resume, "Trip resumed successfully"},
                                   {Trip::End, "Trip ended successfully"}};
  const auto here = std::make_shared<const Location>(LocationCoordinate2D{52.52, 13.405}, 30.0, 5.0,
                                                     5.0, Location::Timestamp{});
  // Each step waits for its reply before the next is sent, so the backend sees start, pause,
  // resume and end in that order.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    client().trip(AppUtilis::tripParameter(steps[i].action, tripId, "0123456789abcdef01234567"),
                  here, message);
    ASSERT_TRUE(messages.waitForSize(i + 1));
    EXPECT_EQ(messages.items()[i].first, steps[i].reply);
    EXPECT_FALSE(messages.items()[i].second);
  }
  // Ending twice is refused with the backend's error.
  client().trip(AppUtilis::tripParameter(Trip::End, tripId, ""), here, message);
  // Ending the trip a second time comes back as an error carrying the backend's code, not as a
  // message.
  ASSERT_TRUE(messages.waitForSize(5));
  ASSERT_TRUE(messages.items()[4].second);
  EXPECT_EQ(messages.items()[4].second->code(), "KX409");

  Inbox<std::optional<TarvolinGetTrip>> details;
  client().getTrips(tripId, [&](std::optional<TarvolinGetTrip> trip, std::optional<TarvolinError>) {
    details.push(trip);
  });
  ASSERT_TRUE(details.waitForSize(1));
  const auto trip = details.items().front();
  ASSERT_TRUE(trip);
  EXPECT_TRUE(trip->isEnded);
  // The creation event from createTrip comes before the four steps, which makes five events in
  // all.
  std::vector<std::string> events;
  for (const auto& event : trip->events) {
    events.push_back(event.eventType.value_or("-"));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"tarvolin:trip:created", "tarvolin:trip:started",
                                              "tarvolin:trip:paused", "tarvolin:trip:resumed",
                                              "tarvolin:trip:ended"}));

  // This trip id is not the one created above; the summary request below asks for this synced
  // trip.
  const json sync = {{"trip_id", "5f1d7c2a9b3e4d6f8a0b1c2d"},
                     {"user_id", userId},
                     {"created_at", "2026-01-01T09:00:00.000Z"},
                     {"updated_at", "2026-01-01T10:00:00.000Z"},
                     {"trip_started_at", "2026-01-01T09:00:01.000Z"},
                     {"trip_ended_at", "2026-01-01T10:00:00.000Z"},
                     {"distance_covered", 1234.5},
                     {"duration", 3599},
                     {"events", json::array()}};
  client().syncTrip(sync.dump(2), message);
  ASSERT_TRUE(messages.waitForSize(6));
  EXPECT_EQ(messages.items()[5].first, "Success.");
  Inbox<std::optional<TarvolinTripSummary>> summaries;
  client().tripSummary("5f1d7c2a9b3e4d6f8a0b1c2d",
                       [&](std::optional<TarvolinTripSummary> summary,
                           std::optional<TarvolinError>) { summaries.push(summary); });
  ASSERT_TRUE(summaries.waitForSize(1));
  ASSERT_TRUE(summaries.items().front());
  EXPECT_EQ(summaries.items().front()->tripStatus, "end");

  Inbox<std::string> uploads;
  // One location record is uploaded, and then locationPublisher sends the count. The store must
  // then hold exactly one of each, and the record must carry this user.
  client().updateLocation({{{"user_id", userId}, {"latitude", 52.5}}},
                          [&](std::string text) { uploads.push(text); });
  client().locationPublisher(message);
  ASSERT_TRUE(uploads.waitForSize(1));
  EXPECT_EQ(uploads.items().front(), "location recorded successfully.");
  ASSERT_TRUE(messages.waitForSize(7));
  EXPECT_EQ(messages.items()[6].first, "location count recorded successfully.");
  ASSERT_EQ(server->store().locationRecords().size(), 1u);
  EXPECT_EQ(server->store().locationRecords().front()["user_id"], userId);
  ASSERT_EQ(server->store().locationCounts().size(), 1u);
  EXPECT_EQ(server->store().locationCounts().front()["type"], "location_tracker");
}

}  // namespace
}  // namespace tarvolin::testing
