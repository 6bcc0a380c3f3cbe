// A server trip through the public class against the loopback backend and a mosquitto broker:
// the tracking the trip owns, and the same location id and time in the trip request and in the
// position the pipeline publishes.
#include <gtest/gtest.h>

#include "coordinator/PeersFixture.hpp"
#include "platform/storage/JsonText.hpp"
#include "support/TestMqttClient.hpp"
#include "tracking/OrvaneActiveTracking.hpp"

namespace tarvolin::testing {
namespace {

class TripPeersTest : public PeersFixture {};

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

TEST_F(TripPeersTest, AServerTripRunsOnTrackingOfItsOwnAndStampsBothWaysAlike) {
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
  // A name of its own: a lambda may not capture a structured binding before clang 16.
  const std::string startedAt = start.value("trip_started_at", "-");
  EXPECT_EQ(startPosition.value("recorded_at", ""), startedAt);
  EXPECT_EQ(startPosition.value("activity", ""), "S");
  Tarvolin::getTripStatus("S1", [&](auto status, auto error) {
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(status ? status->startedTime() : "", startedAt);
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

}  // namespace
}  // namespace tarvolin::testing
