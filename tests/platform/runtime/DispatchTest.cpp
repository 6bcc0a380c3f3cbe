#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/Environment.hpp"
#include "platform/runtime/Dispatch.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::testing {
namespace {

using namespace std::chrono_literals;

TEST(VirtualLoop, RunsTasksFifoAndTimersInDueOrder) {
  VirtualLoop loop;
  const auto start = loop.now();
  std::vector<std::string> order;
  loop.asyncAfter(3s, [&] { order.push_back("after3"); });
  loop.asyncAfter(1s, [&] { order.push_back("after1-first"); });
  loop.asyncAfter(1s, [&] {
    order.push_back("after1-second");
    loop.async([&] { order.push_back("posted-by-timer"); });
  });
  loop.async([&] {
    order.push_back("task1");
    loop.async([&] { order.push_back("task3-posted-while-running"); });
  });
  loop.async([&] { order.push_back("task2"); });
  const auto cancelled = loop.asyncAfter(2s, [&] { order.push_back("cancelled"); });
  loop.cancel(cancelled);

  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"task1", "task2", "task3-posted-while-running"}));
  order.clear();
  loop.advanceBy(5s);
  EXPECT_EQ(order, (std::vector<std::string>{"after1-first", "after1-second", "posted-by-timer",
                                             "after3"}));
  EXPECT_EQ(loop.now(), start + 5s);
  EXPECT_EQ(loop.activeTimers(), 0u);
}

TEST(VirtualLoop, RepeatingTimersSeeTheirOwnTimeAndStopWhenCancelled) {
  VirtualLoop loop;
  const auto start = loop.now();
  std::vector<platform::Duration> seen;
  platform::TimerId id = loop.scheduleRepeating(2s, [&] {
    seen.push_back(loop.now() - start);
    if (seen.size() == 3) loop.cancel(id);
  });
  EXPECT_EQ(loop.scheduleRepeating(0s, [] {}), 0u);
  loop.advanceBy(1s);
  EXPECT_TRUE(seen.empty());
  loop.advanceBy(20s);
  EXPECT_EQ(seen, (std::vector<platform::Duration>{2s, 4s, 6s}));
}

TEST(VirtualLoop, SyncIsInlineOnTheTestThreadAndWaitsElsewhere) {
  VirtualLoop loop;
  int value = 0;
  loop.sync([&] { value = 1; });
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(loop.isCurrent());

  auto other = std::async(std::launch::async, [&] {
    EXPECT_FALSE(loop.isCurrent());
    loop.sync([&] { value = 2; });
    return value;
  });
  while (loop.pendingTasks() == 0) std::this_thread::yield();
  EXPECT_EQ(value, 1);  // not run until the test drives the loop
  loop.runUntilIdle();
  EXPECT_EQ(other.get(), 2);
}

TEST(ThreadMainLoop, RunsInOrderOnItsOwnThreadWithSyncAndTimers) {
  platform::ThreadMainLoop loop;
  EXPECT_FALSE(loop.isCurrent());
  std::vector<int> order;
  std::thread::id loopThread;
  for (int i = 0; i < 100; ++i) loop.async([&, i] { order.push_back(i); });
  loop.sync([&] {
    loopThread = std::this_thread::get_id();
    bool inner = false;
    loop.sync([&] { inner = true; });  // on the loop itself: inline, no deadlock
    EXPECT_TRUE(inner);
    EXPECT_TRUE(loop.isCurrent());
  });
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(loopThread, std::this_thread::get_id());

  std::promise<void> fired;
  std::atomic<int> ticks{0};
  // Set and cancelled on the loop thread, so it cannot fall due in between.
  loop.sync(
      [&] { loop.cancel(loop.asyncAfter(1ms, [&] { ADD_FAILURE() << "cancelled timer ran"; })); });
  platform::TimerId repeating = 0;
  // Scheduled on the loop thread, so no tick can read the id before it is stored.
  loop.sync([&] {
    repeating = loop.scheduleRepeating(1ms, [&] {
      if (++ticks == 3) {
        loop.cancel(repeating);
        fired.set_value();
      }
    });
  });
  fired.get_future().wait();
  loop.sync([] {});
  EXPECT_EQ(ticks.load(), 3);
}

// A cancelled timer leaves the schedule at once, so the loop never wakes for it: an
// acknowledgement deadline, one per position, is set and cancelled long before it falls due.
TEST(ThreadMainLoop, ACancelledTimerLeavesTheScheduleAtOnce) {
  platform::ThreadMainLoop loop;
  const auto kept = loop.asyncAfter(std::chrono::hours(1), [] {});
  ASSERT_EQ(loop.scheduleSizeForTesting(), 1u);
  // Each cancels on the loop thread, so that no tick runs in between.
  const struct {
    const char* name;
    std::function<void()> setAndCancel;
  } cases[] = {
      {"a one-shot timer",
       [&] {
         loop.sync(
             [&] { loop.cancel(loop.asyncAfter(std::chrono::hours(1), [] { ADD_FAILURE(); })); });
       }},
      {"a repeating timer, due again after each tick",
       [&] {
         std::promise<void> tickedTwice;
         std::atomic<int> ticks{0};
         platform::TimerId id = 0;
         loop.sync([&] {
           id = loop.scheduleRepeating(1ms, [&] {
             if (++ticks == 2) tickedTwice.set_value();
           });
         });
         tickedTwice.get_future().wait();
         loop.sync([&] { loop.cancel(id); });
       }},
  };
  for (const auto& c : cases) {
    c.setAndCancel();
    EXPECT_EQ(loop.scheduleSizeForTesting(), 1u) << c.name;
  }
  loop.cancel(kept);
  EXPECT_EQ(loop.scheduleSizeForTesting(), 0u);
}

// A loop that stops (as at exit) while a caller of sync() waits behind a task under way: what is
// queued is dropped, and the caller runs its own task once that task is over, as the main queue,
// instead of waiting for good. Later posts are dropped too.
TEST(ThreadMainLoop, StoppingDropsWhatIsQueuedAndHandsAWaitingSyncBackToItsCaller) {
  platform::ThreadMainLoop loop;
  std::promise<void> entered, release;
  std::atomic<bool> busyDone{false}, asyncRan{false};
  loop.async([&] {
    entered.set_value();
    release.get_future().wait();
    busyDone = true;
  });
  entered.get_future().wait();
  loop.async([&] { asyncRan = true; });

  std::thread::id callerId, ranOn;
  bool afterBusy = false, wasCurrent = false;
  std::thread caller([&] {
    callerId = std::this_thread::get_id();
    loop.sync([&] {
      ranOn = std::this_thread::get_id();
      afterBusy = busyDone;
      wasCurrent = loop.isCurrent();
    });
  });
  // Stopped from another thread, it waits for the task under way, released once the stop
  // began (a stopped loop takes no timer).
  std::thread stopping([&] { loop.stop(); });
  while (loop.asyncAfter(std::chrono::hours(1), [] {}) != 0) std::this_thread::yield();
  release.set_value();
  stopping.join();
  caller.join();
  EXPECT_EQ(ranOn, callerId);
  EXPECT_TRUE(afterBusy);
  EXPECT_TRUE(wasCurrent);
  EXPECT_FALSE(asyncRan);

  loop.async([&] { asyncRan = true; });
  EXPECT_EQ(loop.asyncAfter(0ms, [&] { asyncRan = true; }), 0u);
  bool ranInline = false;
  loop.sync([&] { ranInline = true; });
  EXPECT_TRUE(ranInline);
  EXPECT_FALSE(asyncRan);
}

TEST(ThreadPoolQueue, RunsEveryTask) {
  platform::ThreadPoolQueue pool(2);
  std::atomic<int> count{0};
  std::promise<void> done;
  for (int i = 0; i < 1000; ++i) {
    pool.async([&] {
      if (++count == 1000) done.set_value();
    });
  }
  done.get_future().wait();
  EXPECT_EQ(count.load(), 1000);
}

// A replaced stand-in may, as it goes, stop a thread that still asks for the same slot: the slot
// must not hold its lock while the old value is destroyed.
TEST(EnvironmentSlot, TheReplacedValueGoesOutsideTheSlotsLock) {
  platform::Slot<int>* slotPointer = nullptr;
  std::shared_ptr<int> seenWhileGoing;
  platform::Slot<int> slot([] { return std::make_shared<int>(0); });
  slotPointer = &slot;
  slot.set(std::shared_ptr<int>(new int(1), [&](int* value) {
    seenWhileGoing = slotPointer->get();  // would deadlock under the lock
    delete value;
  }));
  slot.set(std::make_shared<int>(2));
  ASSERT_TRUE(seenWhileGoing);
  EXPECT_EQ(*seenWhileGoing, 2);
}

}  // namespace
}  // namespace tarvolin::testing
