// A host that makes the README's calls in order (initialise, create a user, start tracking,
// follow its own positions) through the public class, with no waits or retries between them,
// against the development backend whose account shadow answers late. The device is simulated
// and keeps moving; the network is the test's to take away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "devserver/DevServerFixture.hpp"
#include "foundation/SaveUtilis.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "support/CapturingConsole.hpp"
#include "support/FakeReachability.hpp"
#include "support/RecordingDelegate.hpp"
#include "tarvolin/Tarvolin.hpp"
#include "tracking/ModeTrackers.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;

// Long enough that the host's calls right after the user was made come before it.
constexpr int kShadowDelayMs = 1000;

struct Shadow {
  const char* name;
  bool tracking;
  bool pubSub;
  friend void PrintTo(const Shadow& shadow, std::ostream* out) { *out << shadow.name; }
};

class ReadmeHostTest : public DevServerFixture {
 protected:
  void SetUp() override {
    DevServerFixture::SetUp();
    if (HasFatalFailure()) return;
    location->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    platform::Environment::current().setLocationService(location);
    Tarvolin::setDelegate(delegate);
  }
  void TearDown() override {
    Tarvolin::setDelegate(nullptr);
    DevServerFixture::TearDown();
  }
  void adjust(devserver::DevServerConfig& c) override {
    c.accountShadowDelayMs = kShadowDelayMs;
    c.shadowLocationTracking = shadow().tracking;
    c.shadowPubSub = shadow().pubSub;
  }
  virtual Shadow shadow() const { return {"both on", true, true}; }

  /// Initialises, creates a user and, in the user's handler, starts tracking in `mode` and
  /// follows the user's own positions; the user's id.
  std::string followTheReadme(TarvolinTrackingMode mode) {
    Tarvolin::initialize("pk_dev_local", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
    Inbox<std::string> users;
    Tarvolin::createUser("readme host", [&users, mode](std::optional<TarvolinUser> user,
                                                       std::optional<TarvolinError>) {
      const std::string id = user ? user->userId() : std::string();
      Tarvolin::startTracking(mode);
      Tarvolin::subscribe(TarvolinSubscribe::location, id);
      users.push(id);
    });
    if (!users.waitForSize(1)) return {};
    return users.items().front();
  }

  /// Lets the device move on, one fix at a time with its callbacks run, until `done`; false
  /// when it does not come about within the peer limit.
  bool moveUntil(const std::function<bool()>& done) {
    return eventually([&] {
      move();
      return done();
    });
  }
  /// One fix about 330 m north of the one before, stamped now; its callbacks have run when this
  /// returns.
  void move() {
    latitude_ += 0.003;
    auto now = platform::Environment::current().clock()->now();
    last_ = std::max(now, last_ + 1ms);
    location->feed(Location({latitude_, 13.405}, 0.0, 5.0, 5.0, -1.0, -1.0, last_));
    settle();
  }
  /// Everything queued on the main queue so far has run, and what it queued in turn.
  void settle() {
    for (int round = 0; round < 3; ++round) mainLoop->sync([] {});
  }
  /// The network goes and comes back over Wi-Fi.
  void flap() {
    network->setConnection(platform::ConnectionKind::Unavailable);
    settle();
    network->setConnection(platform::ConnectionKind::Wifi);
    settle();
  }
  bool printed(const std::string& line) const {
    const auto lines = console->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static bool anyTrackerRunning() {
    for (const auto mode : {TarvolinTrackingMode::passive, TarvolinTrackingMode::reactive,
                            TarvolinTrackingMode::active, TarvolinTrackingMode::custom}) {
      if (isTrackerRunning(mode)) return true;
    }
    return false;
  }

  std::shared_ptr<FakeReachability> network = installFakeReachability();
  std::shared_ptr<CapturingConsole> console = installCapturingConsole();
  std::shared_ptr<platform::SimulatedLocationService> location =
      std::make_shared<platform::SimulatedLocationService>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

 private:
  double latitude_ = 52.0;
  platform::Date last_{};
};

TEST_F(ReadmeHostTest, AHostFollowingTheReadmeReceivesItsOwnPositionsInTheModeItAskedFor) {
  const std::string userId = followTheReadme(TarvolinTrackingMode::active);
  ASSERT_EQ(userId.size(), 24u);
  ASSERT_TRUE(moveUntil([this] { return delegate->locations().size() >= 3; }));

  for (const auto& position : delegate->locations()) EXPECT_EQ(position.userId(), userId);
  EXPECT_TRUE(Tarvolin::isLocationTracking());
  EXPECT_EQ(SaveUtilis::getTrackingOptions(), TarvolinTrackingMode::active);
  EXPECT_TRUE(isTrackerRunning(TarvolinTrackingMode::active));
  EXPECT_FALSE(isTrackerRunning(TarvolinTrackingMode::passive));
  EXPECT_TRUE(delegate->errors().empty());
  EXPECT_TRUE(printed("Tracking Started"));
  EXPECT_TRUE(printed("Subscribed successfully"));
  EXPECT_FALSE(printed("Location Tracking not enabled"));
  EXPECT_FALSE(printed("Pub/Sub feature not enabled"));
}

// A host that never started tracking, and one that stopped it, stay untracked whatever the
// network does.
TEST_F(ReadmeHostTest, NetworkChangesNeverStartTrackingTheHostDidNotAskFor) {
  Tarvolin::initialize("pk_dev_local", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
  Inbox<std::string> users;
  Tarvolin::createUser("untracked host",
                       [&](std::optional<TarvolinUser> user, std::optional<TarvolinError>) {
                         const std::string id = user ? user->userId() : std::string();
                         Tarvolin::subscribe(TarvolinSubscribe::location, id);
                         users.push(id);
                       });
  ASSERT_TRUE(users.waitForSize(1));
  ASSERT_TRUE(eventually([] { return link().connected && TokenManager::getPubSubState(); }));
  settle();

  for (int flaps = 0; flaps < 3; ++flaps) {
    flap();
    move();
  }
  EXPECT_FALSE(Tarvolin::isLocationTracking());
  EXPECT_FALSE(anyTrackerRunning());
  EXPECT_TRUE(delegate->locations().empty());

  // Started and stopped by the host: the stop holds through the next changes.
  Tarvolin::startTracking(TarvolinTrackingMode::active);
  ASSERT_TRUE(moveUntil([this] { return !delegate->locations().empty(); }));
  Tarvolin::stopTracking();
  settle();
  const auto received = delegate->locations().size();
  for (int flaps = 0; flaps < 3; ++flaps) {
    flap();
    move();
  }
  EXPECT_FALSE(Tarvolin::isLocationTracking());
  EXPECT_FALSE(anyTrackerRunning());
  EXPECT_EQ(delegate->locations().size(), received);
}

// When the late shadow refuses what the host asked for, the host hears it through onError as
// well as on the console.
class RefusingShadowTest : public ReadmeHostTest, public ::testing::WithParamInterface<Shadow> {
 protected:
  Shadow shadow() const override { return GetParam(); }
};

TEST_P(RefusingShadowTest, TheRefusalReachesOnErrorAndTheConsole) {
  const std::string userId = followTheReadme(TarvolinTrackingMode::active);
  ASSERT_EQ(userId.size(), 24u);
  std::vector<TarvolinError> expected;
  if (!GetParam().tracking) expected.emplace_back("KX402", "Location Tracking not enabled");
  if (!GetParam().pubSub) expected.emplace_back("KX402", "Pub/Sub feature not enabled");
  ASSERT_TRUE(eventually([&] { return delegate->errors().size() >= expected.size(); }));
  EXPECT_EQ(delegate->errors(), expected);
  for (const auto& error : expected) EXPECT_TRUE(printed(error.message())) << error.message();
  // The kept start was carried out before the refusals were heard; its tracker starts on the
  // main queue.
  settle();
  EXPECT_EQ(Tarvolin::isLocationTracking(), GetParam().tracking);
  EXPECT_EQ(isTrackerRunning(TarvolinTrackingMode::active), GetParam().tracking);
}

INSTANTIATE_TEST_SUITE_P(Shadows, RefusingShadowTest,
                         ::testing::Values(Shadow{"TrackingOff", false, true},
                                           Shadow{"PubSubOff", true, false},
                                           Shadow{"BothOff", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvolin::testing
