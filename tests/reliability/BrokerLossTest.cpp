#include <gtest/gtest.h>

#include "reliability/HostFixture.hpp"

namespace tarvolin::testing {
namespace {

// The broker goes away in the middle of the replay of a long backlog and comes back on its
// ports: every row reaches the subscribers at least once, and the queue ends empty.
class BrokerLossTest : public HostFixture {
 protected:
  static constexpr int kBacklog = 5000;
};

TEST_F(BrokerLossTest, ABrokerKilledMidReplayLosesNoRowOfTheBacklog) {
  signUp();
  // The broker goes away, and the positions of a long outage wait in the queue.
  broker.kill();
  ASSERT_TRUE(pumpUntil([this] { return watch->drops() == 1 && !watch->attemptRunning(); }));
  ASSERT_TRUE(storeBacklog(queue(), kBacklog));
  const auto backlog = queuedIds(queue());
  ASSERT_EQ(backlog.size(), static_cast<std::size_t>(kBacklog));

  // Back on its ports; the next network change connects the link, whose connected status
  // starts the replay. Halfway through, the broker is killed.
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(startPeers());
  watch->afterHandOver(kBacklog / 2, [this] { broker.kill(); });
  networkComesBack();
  ASSERT_TRUE(pumpWhileHandingOver([this] {
    return watch->drops() == 2 && !watch->attemptRunning() && !replayer().isReplaying();
  }));
  const auto left = queuedIds(queue());
  EXPECT_GE(left.size(), backlog.size() - kBacklog / 2);

  // Back again: the link comes back by itself after its back-off and replays the rest.
  ASSERT_TRUE(broker.start());
  ASSERT_TRUE(startPeers());
  ASSERT_TRUE(linkBack()) << broker.log();
  ASSERT_TRUE(pumpWhileHandingOver([] { return !replayer().isReplaying(); }));
  EXPECT_TRUE(queuedIds(queue()).empty());
  EXPECT_TRUE(pumpUntil([&] { return unaccounted(backlog).empty(); }))
      << unaccounted(backlog).size() << " rows never reached a subscriber";
}

}  // namespace
}  // namespace tarvolin::testing
