// A main queue, background queue and clock driven by the test.
//
// Order, fixed and relied on by tests:
// - Tasks (main or background) run in the order they were posted, FIFO, only inside
//   runUntilIdle() or advanceBy(); a task posted while running runs in the same drain.
// - Timers fire in order of due time; timers due at the same time fire in the order they were
//   scheduled. A timer fires only after every task queued before its turn has run.
// - advanceBy(d) drains the tasks, then repeatedly moves the clock to the next timer due within
//   d, fires it and drains again; at the end the clock reads start + d.
// - The clock's two readings, wall and steady, move together; moveWallClockBy() moves the wall
//   clock alone, as a user setting the time does. Timers run on the steady reading.
// - The thread that made the loop counts as the main thread: sync() there runs inline; sync()
//   from another thread waits until the test drives the loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Dispatch.hpp"

namespace tarvolin::testing {

class VirtualLoop final : public platform::MainQueue,
                          public platform::BackgroundQueue,
                          public platform::Clock {
 public:
  explicit VirtualLoop(platform::Date start = platform::Date(std::chrono::seconds(1'767'225'600)));

  // MainQueue
  void async(platform::Task task) override;
  platform::TimerId asyncAfter(platform::Duration delay, platform::Task task) override;
  void sync(platform::Task task) override;
  bool isCurrent() const override;
  platform::TimerId scheduleRepeating(platform::Duration interval, platform::Task task) override;
  void cancel(platform::TimerId id) override;

  // Clock
  platform::Date now() const override;
  platform::SteadyTime steadyNow() const override;

  /// Sets the wall clock back (negative) or forward; the steady clock and the timers stay.
  void moveWallClockBy(platform::Duration change);

  /// Runs queued tasks and timers already due until nothing is left; returns how many ran.
  /// Aborts the test when a task keeps re-posting itself (more than a million runs).
  std::size_t runUntilIdle();
  /// Runs the loop, tasks that other threads post meanwhile included, until `done` holds: for
  /// work that crosses a real peer's thread and comes back to the main queue. False when it
  /// does not hold within the generous limit of a peer wait.
  bool runUntil(const std::function<bool()>& done);
  /// Moves time forward, firing the timers that fall due on the way.
  void advanceBy(platform::Duration duration);
  std::size_t pendingTasks() const;
  std::size_t activeTimers() const;

 private:
  struct Timer {
    platform::Task task;
    platform::Duration interval{};
  };
  bool runOne();  // one task, or one due timer

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::Task> tasks_;
  std::map<std::pair<platform::SteadyTime, std::uint64_t>, platform::TimerId> schedule_;
  std::map<platform::TimerId, Timer> timers_;
  std::uint64_t sequence_ = 1;
  platform::SteadyTime steady_;
  platform::Duration wallAhead_;  // the wall clock's reading less the steady one
  std::thread::id owner_;
  std::thread::id running_;
};

/// Installs a fresh virtual loop as the environment's main queue, background queue and clock.
std::shared_ptr<VirtualLoop> installVirtualLoop();

}  // namespace tarvolin::testing
