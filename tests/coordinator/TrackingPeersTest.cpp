// Tracking through the public class against the loopback backend and a mosquitto broker: the
// account's shadow gates it, the pipeline publishes what the tracker sees, and self tracking
// keeps positions with the host.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "coordinator/PeersFixture.hpp"
#include "platform/location/TrackReplayer.hpp"
#include "platform/storage/JsonText.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using nlohmann::json;

constexpr char kOwnPositions[] = "locations/A1/P1/U1";

/// Six points northwards, 200 m and 20 s apart.
std::vector<platform::TrackPoint> northwards() {
  std::vector<platform::TrackPoint> points;
  for (int i = 0; i < 6; ++i) {
    points.push_back({Location({52.5 + 0.0018 * i, 13.4}, 34.0, 5.0, 3.0,
                               Location::Timestamp(std::chrono::seconds(1'767'225'600 + 20 * i))),
                      true});
  }
  return points;
}

class TrackingPeersTest : public PeersFixture {
 protected:
  /// Replays the points into the location service on the virtual clock.
  void replay(const std::vector<platform::TrackPoint>& points) {
    platform::TrackReplayer replayer(location, points);
    replayer.start();
    for (int second = 0; second < 200 && replayer.isRunning(); ++second) loop->advanceBy(1s);
    loop->advanceBy(1s);
  }

  /// Keeps the location messages published on the user's own topic.
  struct PositionReceiver {
    explicit PositionReceiver(int port) : client(port, "receiver") {
      EXPECT_TRUE(client.connect());
      EXPECT_TRUE(client.subscribe(kOwnPositions, 1, [this](const auto&, const auto& text) {
        const auto message = platform::parseJsonObject(text);
        if (message && message->contains("latitude")) positions.push(*message);
      }));
    }
    Inbox<json> positions;
    TestMqttClient client;  // last: it goes first, so no callback outlives the inbox
  };
};

TEST_F(TrackingPeersTest, TheAccountShadowAllowsTrackingThenEachModeStartsAndStopsCleanly) {
  signIn();
  // Before the account's shadow the start waits for it; the shadow allows it and it runs.
  Tarvolin::startTracking(TarvolinTrackingMode::active);
  EXPECT_EQ(console->lines(), Lines{"Tracking starts once the account's settings have arrived"});
  EXPECT_FALSE(isStored(kIsLocationTracking));
  EXPECT_FALSE(isStored(kTrackingOption));

  ASSERT_TRUE(connectWithShadows(kAccountOn, kUserOn));
  ASSERT_TRUE(TokenManager::getLocationTrackingState());
  ASSERT_TRUE(pumpUntil([this] { return running(trackerOf(TarvolinTrackingMode::active)); }));
  EXPECT_TRUE(Tarvolin::isLocationTracking());
  EXPECT_EQ(SharedUtil::getDefaultInteger(kTrackingOption), 2);
  EXPECT_TRUE(delegate->errors().empty());
  Tarvolin::stopTracking();
  loop->runUntilIdle();

  auto options = std::make_shared<TarvolinTrackingCustomMethods>();
  options->distanceFilter = 42.0;
  struct Row {
    TarvolinTrackingMode mode;
    std::shared_ptr<TarvolinTrackingCustomMethods> options;
    // How the mode sets up its manager.
    std::function<bool(const platform::SimulatedLocationService::ManagerState&)> configured;
  };
  const std::vector<Row> rows = {
      {TarvolinTrackingMode::passive, nullptr,
       [](const auto& state) {
         return state.monitoringSignificantChanges && state.monitoringVisits &&
                !state.updatingLocation;
       }},
      {TarvolinTrackingMode::reactive, nullptr,
       [](const auto& state) {
         return state.updatingLocation && !state.showsBackgroundLocationIndicator;
       }},
      {TarvolinTrackingMode::active, nullptr,
       [](const auto& state) {
         return state.updatingLocation && state.showsBackgroundLocationIndicator &&
                state.monitoringVisits;
       }},
      {TarvolinTrackingMode::custom, options,
       [](const auto& state) { return state.updatingLocation && state.distanceFilter == 42.0; }},
  };
  for (const auto& row : rows) {
    const auto raw = static_cast<int>(row.mode);
    SCOPED_TRACE(raw);
    Tarvolin::startTracking(row.mode, row.options);
    loop->runUntilIdle();
    EXPECT_EQ(lastPrinted(), "Tracking Started");
    EXPECT_TRUE(Tarvolin::isLocationTracking());
    EXPECT_EQ(SharedUtil::getDefaultInteger(kTrackingOption), raw);
    EXPECT_TRUE(logged("Started Tracking with " + std::to_string(raw)));
    const auto state = managerOf(trackerOf(row.mode));
    ASSERT_TRUE(state);
    EXPECT_TRUE(row.configured(*state));

    Tarvolin::stopTracking();
    loop->runUntilIdle();
    EXPECT_EQ(lastPrinted(), "Tracking stopped");
    EXPECT_FALSE(Tarvolin::isLocationTracking());
    for (const auto& manager : location->managers()) EXPECT_FALSE(isBusy(manager));
  }
  EXPECT_TRUE(link().connected);
}

TEST_F(TrackingPeersTest, PublishSaveSendsAReplayedTrackAtQos1WithTheSelectedKeys) {
  ASSERT_TRUE(connectWithShadows(kAccountOn, kUserOn));
  PositionReceiver receiver(broker.tcpPort());
  TarvolinPublish options;
  options.device_model = true;
  options.meta_data = json{{"fleet", "north"}};
  Tarvolin::publishSave(options);
  Tarvolin::startTracking(TarvolinTrackingMode::active);
  replay(northwards());

  ASSERT_TRUE(receiver.positions.waitForSize(6)) << receiver.positions.size();
  for (const auto& position : receiver.positions.items()) {
    EXPECT_EQ(position.value("user_id", ""), "U1");
    EXPECT_TRUE(position.contains("device_model"));
    EXPECT_FALSE(position.contains("os_version"));
    EXPECT_EQ(position.value("meta-data", json()), (json{{"fleet", "north"}}));
  }
  const auto qos = broker.publishQos(clientId(), kOwnPositions);
  EXPECT_GE(qos.size(), 6u);
  EXPECT_EQ(qos, Lines(qos.size(), "q1"));
  EXPECT_TRUE(delegate->locations().empty());  // the host did not subscribe its own positions
}

TEST_F(TrackingPeersTest, SelfTrackingReconnectsAndItsPositionsReachOnlyTheDelegate) {
  ASSERT_TRUE(connectWithShadows(kAccountOn, kUserOn));
  Tarvolin::publishSave(std::nullopt);
  ASSERT_EQ(sessions(), 1u);

  Tarvolin::startSelfTracking(TarvolinTrackingMode::active, nullptr);
  // The link's own rule brings a session asked to close back at once.
  ASSERT_TRUE(pumpUntil([this] { return sessions() == 2 && link().connected; })) << broker.log();
  replay(northwards());

  // The passive tracker the network notification restarted at start-up hears some as well.
  ASSERT_TRUE(pumpUntil([this] { return delegate->locations().size() >= 6; }));
  EXPECT_EQ(delegate->locations().front().userId(), "U1");
  EXPECT_TRUE(broker.publishQos(clientId(), kOwnPositions).empty());
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(KLocationPublisher));
}

}  // namespace
}  // namespace tarvolin::testing
