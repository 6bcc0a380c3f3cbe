#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reliability/HostFixture.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;
using platform::ConnectionKind;
using platform::MqttStatus;

std::int64_t millis(platform::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// How the link goes down in each flap: which goes first, the device's network or the broker's
// session, and whether the broker drops the session because another session of the link's
// client id takes its place or because it is killed (frozen first when it goes first, so that
// the positions sent meanwhile are never answered) and comes back on its ports.
struct Plan {
  const char* name;
  bool brokerFirst;
  bool kill;
  friend void PrintTo(const Plan& plan, std::ostream* out) { *out << plan.name; }
};

const Plan kPlans[] = {
    {"NetworkThenTakeover", false, false},
    {"NetworkThenKill", false, true},
    {"TakeoverThenNetwork", true, false},
    {"KillThenNetwork", true, true},
};

// A hundred flaps in all. Every reconnection takes about a second of real time in the MQTT
// client library, so they are spread over one tracking session per plan, which ctest runs side
// by side.
constexpr int kFlapsPerPlan = 25;

// Tracking while the network comes and goes and the broker drops the link: no position is
// lost, and the link comes back exactly when its back-off allows.
class NetworkFlapTest : public HostFixture, public ::testing::WithParamInterface<Plan> {
 protected:
  /// The broker ends the link's session as the plan says; the positions tracked meanwhile.
  void dropSession(const Plan& plan) {
    const auto drops = watch->drops();
    if (plan.kill) {
      if (plan.brokerFirst) {
        ASSERT_TRUE(broker.pause());
        track(2);  // handed over to a broker that never answers
      }
      broker.kill();
      ASSERT_TRUE(pumpUntil([&] { return watch->drops() > drops; }));
      // An attempt made at once must fail before the broker is back, and the subscriber there.
      ASSERT_TRUE(settled());
      ASSERT_TRUE(broker.start());
      ASSERT_TRUE(startPeers());
    } else {
      intruders.push_back(std::make_unique<TestMqttClient>(broker.tcpPort(), clientId()));
      ASSERT_TRUE(intruders.back()->connect());
      ASSERT_TRUE(pumpUntil([&] { return watch->drops() > drops; }));
    }
  }

  /// Checks the attempts against the link's rule: after a session ended or an attempt failed,
  /// the next attempt comes once the back-off allows, and at once when the network came back
  /// meanwhile. The back-off counts the drops of short sessions and the failed attempts in a
  /// row: the first drop waits nothing, then 1 s, 2 s, 4 s ... up to 60 s (a failure at least
  /// 1 s); a session that stayed up 30 s or more and the network's return start it over. One
  /// attempt at a time. Returns how many attempts it checked.
  static int checkBackOff(const std::vector<LinkWatch::Event>& events) {
    const auto backOff = [](int setbacks) -> platform::Duration {
      if (setbacks <= 0) return 0s;
      return std::min<platform::Duration>(1s * (1 << std::min(setbacks - 1, 6)), 60s);
    };
    int setbacks = 0;
    int checked = 0;
    bool running = false;
    std::optional<platform::Date> upSince;
    std::optional<platform::Date> due;  // the next attempt's time, when the link makes it
    for (const auto& event : events) {
      if (event.networkReturned) {
        setbacks = 0;
        if (!running && !upSince) due = event.at;
        continue;
      }
      if (event.attempt) {
        EXPECT_FALSE(running) << "an attempt while another ran";
        running = true;
        if (due) {
          EXPECT_EQ(millis(event.at - *due), 0) << "attempt " << checked;
          due.reset();
          ++checked;
        }
        continue;
      }
      switch (event.status) {
        case MqttStatus::Connecting:
          break;
        case MqttStatus::Connected:
          running = false;
          upSince = event.at;
          break;
        case MqttStatus::Disconnected:
          running = false;
          if (upSince && event.at - *upSince >= 30s) setbacks = 0;
          due = event.at + backOff(setbacks++);
          upSince.reset();
          break;
        default:  // refused, failed, or could not start
          running = false;
          setbacks = std::max(setbacks, 1);
          due = event.at + backOff(setbacks++);
      }
    }
    return checked;
  }

  std::vector<std::unique_ptr<TestMqttClient>> intruders;
};

TEST_P(NetworkFlapTest, FlapsLoseNoPositionAndReconnectWithinTheBackOff) {
  const Plan& plan = GetParam();
  signUp();
  startActiveTracking();
  loop->runUntilIdle();

  for (int flap = 0; flap < kFlapsPerPlan; ++flap) {
    SCOPED_TRACE("flap " + std::to_string(flap));
    // Up; every eighth time long enough for the session to count as stable.
    track(flap % 8 == 0 ? 40 : 2);
    if (!plan.brokerFirst) {
      network->setConnection(ConnectionKind::Unavailable);
      track(2);
    }
    dropSession(plan);
    if (plan.brokerFirst) network->setConnection(ConnectionKind::Unavailable);
    track(2);
    network->setConnection(ConnectionKind::Wifi);
    ASSERT_TRUE(linkBack(5)) << broker.log();
    ASSERT_TRUE(pumpUntil([] { return !replayer().isReplaying(); }));
  }

  // Every position the router took was published or is still queued.
  ASSERT_GT(routed.size(), static_cast<std::size_t>(kFlapsPerPlan * 6));
  EXPECT_TRUE(pumpUntil([&] { return unaccounted(routed).empty(); }))
      << unaccounted(routed).size() << " of " << routed.size() << " positions lost";
  EXPECT_GE(checkBackOff(watch->events()), kFlapsPerPlan);
}

INSTANTIATE_TEST_SUITE_P(Plans, NetworkFlapTest, ::testing::ValuesIn(kPlans),
                         [](const auto& info) { return std::string(info.param.name); });

// Losses of the network shorter than the keep-alive: the broker's session stays up through
// them, and what was queued meanwhile goes out as soon as the network is back, once each.
using NetworkBlipTest = HostFixture;

TEST_F(NetworkBlipTest, PositionsQueuedWhileTheSessionStayedUpGoOutOnceTheNetworkReturns) {
  signUp();
  startActiveTracking();
  track(3);
  std::vector<std::string> queuedMeanwhile;
  for (const int seconds : {1, 3, 8}) {
    SCOPED_TRACE(std::to_string(seconds) + " s without network");
    network->setConnection(ConnectionKind::Unavailable);
    loop->runUntilIdle();
    track(seconds);
    const auto queued = queuedIds(queue());
    ASSERT_EQ(queued.size(), static_cast<std::size_t>(seconds));
    queuedMeanwhile.insert(queuedMeanwhile.end(), queued.begin(), queued.end());
    network->setConnection(ConnectionKind::Wifi);
    const auto back = std::chrono::steady_clock::now();
    // Without the clock moving on, as the replay at a connect does.
    const auto arrived = [&] {
      const auto ids = received();
      return std::all_of(queued.begin(), queued.end(),
                         [&](const auto& id) { return ids.contains(id); });
    };
    EXPECT_TRUE(pumpUntil(arrived));
    RecordProperty("msFromReturnToBrokerAfter" + std::to_string(seconds) + "s",
                   static_cast<int>(millis(std::chrono::steady_clock::now() - back)));
    EXPECT_TRUE(pumpUntil([&] { return queuedIds(queue()).empty(); }));
    track(2);  // live again
  }
  EXPECT_EQ(watch->drops(), 0u);  // one session throughout
  EXPECT_TRUE(pumpUntil([&] { return unaccounted(routed).empty(); }));
  std::map<std::string, int> copies;
  for (const auto& receiver : receivers) {
    for (const auto& id : receiver->ids.items()) ++copies[id];
  }
  for (const auto& id : queuedMeanwhile) EXPECT_EQ(copies[id], 1) << id;
}

}  // namespace
}  // namespace tarvolin::testing
