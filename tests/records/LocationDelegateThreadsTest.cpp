#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "records/LocationDelegate.hpp"
#include "records/SeamFakes.hpp"
#include "support/CapturingConsole.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin {
namespace {

using testing::RecordingDelegate;

// Positions and another user's messages flow on two threads while a third keeps replacing the
// host's delegate. Every delivery must reach a whole delegate (one that is set or was set a
// moment ago), never a destroyed one; run under ThreadSanitizer to see the races, if any.
TEST(LocationDelegateThreadsTest, ADelegateSwappedWhilePositionsAreDispatched) {
  testing::installVirtualLoop();
  testing::installCapturingConsole();
  testing::DispatcherFakes fakes;
  SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
  SharedUtil::setDefaultBoolean(false, KLocationPublisher);
  SharedUtil::setDefaultString("t1", kSubscribeTripStatus);
  auto& dispatcher = LocationDelegate::sharedInstance();

  constexpr int kPositions = 500;
  const auto position = std::make_shared<const Location>(LocationCoordinate2D{52.52, 13.405}, 34.0,
                                                         5.0, 3.0, platform::Date{});
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::vector<std::weak_ptr<RecordingDelegate>> made;

  std::thread swapper([&] {
    // Each delegate is owned by the dispatcher alone once the next one replaces it.
    while (!done.load()) {
      const int n = swaps.fetch_add(1);
      if (n % 3 == 2) {
        dispatcher.setDelegate(nullptr);
      } else {
        auto host = std::make_shared<RecordingDelegate>();
        made.push_back(host);
        dispatcher.setDelegate(std::move(host));
      }
      std::this_thread::yield();
    }
  });
  std::thread messages([&] {
    const auto message = nlohmann::json::parse(R"({"user_id": "u2"})");
    while (!done.load()) dispatcher.didReceiveUserLocation(message);
  });
  for (int i = 0; i < kPositions; ++i) dispatcher.updateLocation(position, kStationary);
  // Keep going until the swapper has really run alongside.
  while (swaps.load() < 3) dispatcher.updateLocation(position, kStationary);
  done = true;
  swapper.join();
  messages.join();

  const auto last = dispatcher.delegate();
  dispatcher.setDelegate(nullptr);
  const auto counted = fakes.journal->count("addData");
  EXPECT_GE(counted, static_cast<std::size_t>(kPositions));
  EXPECT_EQ(fakes.journal->count("sendTripStatusIfOngoing t1"), counted);
  // Only the last delegate set is still alive; every other one was released after its calls.
  for (const auto& weak : made) {
    const auto host = weak.lock();
    if (!host) continue;
    EXPECT_EQ(host, last);
    for (const auto& record : host->locations()) EXPECT_EQ(record.location(), position);
  }
}

}  // namespace
}  // namespace tarvolin
