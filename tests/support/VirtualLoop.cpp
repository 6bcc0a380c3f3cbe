/*
 * Implements a deterministic test loop that serves as main queue, background queue and clock at
 * once. Posted tasks go into a FIFO deque. Timers live in a map from id to task and interval, and
 * their due times sit in a schedule ordered by steady time and then by a sequence number, so
 * timers due together fire in scheduling order. runOne takes a task first and a due timer only
 * when no task waits; runUntilIdle repeats it, and advanceBy steps the steady reading from one due
 * time to the next. One mutex guards all state and is released before each task runs, so tasks may
 * post, schedule and cancel freely.
 */
#include "support/VirtualLoop.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/Environment.hpp"
#include "support/Inbox.hpp"

namespace tarvolin::testing {

using platform::Duration;
using platform::Task;
using platform::TimerId;

// The steady reading starts well away from zero, as a process's does, and apart from the wall
// clock's, so that a test mixing the two up does not pass by chance.
VirtualLoop::VirtualLoop(platform::Date start)
    : steady_(std::chrono::hours(24 * 3)),
      wallAhead_(start.time_since_epoch() - steady_.time_since_epoch()),
      owner_(std::this_thread::get_id()) {}

// Only queues the task; it runs when the test drains the loop. The notify wakes runUntil and
// threads waiting in sync.
void VirtualLoop::async(Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  changed_.notify_all();
}

TimerId VirtualLoop::asyncAfter(Duration delay, Task task) {
  std::lock_guard lock(mutex_);
  // Ids and schedule order numbers come from the same counter, so each call uses two values and an
  // id is never 0.
  const TimerId id = sequence_++;
  timers_.emplace(id, Timer{std::move(task), Duration::zero()});
  // A negative delay is clamped to zero, so the timer is due at the current steady reading and
  // fires on the next drain.
  schedule_.emplace(std::pair{steady_ + std::max(delay, Duration::zero()), sequence_++}, id);
  return id;
}

TimerId VirtualLoop::scheduleRepeating(Duration interval, Task task) {
  // A non-positive interval schedules nothing and returns 0, which no real timer id takes.
  if (interval <= Duration::zero()) return 0;
  std::lock_guard lock(mutex_);
  const TimerId id = sequence_++;
  timers_.emplace(id, Timer{std::move(task), interval});
  schedule_.emplace(std::pair{steady_ + interval, sequence_++}, id);
  return id;
}

void VirtualLoop::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
  // Removing the schedule entry as well means a cancelled timer never reaches runOne, where
  // timers_.at would throw for a missing id.
  std::erase_if(schedule_, [id](const auto& entry) { return entry.second == id; });
}

void VirtualLoop::sync(Task task) {
  // On the loop's own thread the task runs inline; queueing it and then waiting would block
  // forever, since only this thread drains the loop.
  if (isCurrent()) {
    task();
    return;
  }
  bool done = false;
  async([&] {
    task();
    // `done` is set under the mutex so the waiting thread's predicate sees it. The lambda captures
    // `done` by reference, which is valid because sync does not return before `done` is true.
    std::lock_guard lock(mutex_);
    done = true;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done; });
}

bool VirtualLoop::isCurrent() const {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  // While a drain runs, only the draining thread is current; between drains the thread that built
  // the loop counts as current.
  return self == running_ || (running_ == std::thread::id() && self == owner_);
}

platform::Date VirtualLoop::now() const {
  std::lock_guard lock(mutex_);
  // At construction this returns exactly `start`, because wallAhead_ was set to start minus the
  // steady reading.
  return platform::Date(steady_.time_since_epoch() + wallAhead_);
}

platform::SteadyTime VirtualLoop::steadyNow() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void VirtualLoop::moveWallClockBy(Duration change) {
  std::lock_guard lock(mutex_);
  wallAhead_ += change;
}

bool VirtualLoop::runOne() {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    } else {
      // A timer is considered only when the task queue is empty, so tasks posted before its turn
      // always run first.
      if (schedule_.empty() || schedule_.begin()->first.first > steady_) return false;
      const auto [due, order] = schedule_.begin()->first;
      const TimerId id = schedule_.begin()->second;
      schedule_.erase(schedule_.begin());
      auto& timer = timers_.at(id);
      // The task is copied, not moved, because a repeating timer keeps it for later firings.
      task = timer.task;
      if (timer.interval > Duration::zero()) {
        // The next due time counts from the old due time, not from the clock. For example, with a
        // 10s interval and advanceBy(35s), the timer fires at +10, +20 and +30. Rescheduling
        // before the task runs lets the task cancel its own timer.
        schedule_.emplace(std::pair{due + timer.interval, sequence_++}, id);
      } else {
        // A one-shot timer is erased before its task runs, so cancelling it from inside its own
        // task does nothing.
        timers_.erase(id);
      }
    }
  }
  task();
  return true;
}

std::size_t VirtualLoop::runUntilIdle() {
  {
    std::lock_guard lock(mutex_);
    running_ = std::this_thread::get_id();
  }
  std::size_t count = 0;
  while (runOne()) {
    if (++count > 1'000'000) {
      // The limit counts runs within one drain, so a task or zero-interval chain that keeps
      // re-posting aborts instead of hanging the test.
      std::fprintf(stderr, "VirtualLoop: a task keeps re-posting itself\n");
      std::abort();
    }
  }
  std::lock_guard lock(mutex_);
  running_ = std::thread::id();
  return count;
}

bool VirtualLoop::runUntil(const std::function<bool()>& done) {
  // The deadline uses the real steady clock, not the virtual one, because peers run on real
  // threads.
  const auto deadline = std::chrono::steady_clock::now() + kPeerWaitLimit;
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A peer's progress shows in `done` or in a task posted here; look again soon either way.
    std::unique_lock lock(mutex_);
    // Waking as soon as a task is posted lets a peer's reply run without waiting out the full
    // millisecond.
    changed_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !tasks_.empty(); });
  }
}

void VirtualLoop::advanceBy(Duration duration) {
  platform::SteadyTime target;
  {
    std::lock_guard lock(mutex_);
    // The target is fixed first, so timers that tasks schedule during the advance still fire only
    // if they fall due by start + duration.
    target = steady_ + duration;
  }
  for (;;) {
    runUntilIdle();
    std::lock_guard lock(mutex_);
    // Example: at T, with timers due at T+5s and T+15s, advanceBy(10s) moves to T+5s and fires the
    // first timer, then stops at the second timer and sets the clock to T+10s.
    if (schedule_.empty() || schedule_.begin()->first.first > target) break;
    // std::max keeps the clock from running back when a timer was already due before the current
    // reading.
    steady_ = std::max(steady_, schedule_.begin()->first.first);
  }
  {
    std::lock_guard lock(mutex_);
    // std::max also makes a negative duration leave the clock where it is.
    steady_ = std::max(steady_, target);
  }
  runUntilIdle();
}

std::size_t VirtualLoop::pendingTasks() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::size_t VirtualLoop::activeTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

std::shared_ptr<VirtualLoop> installVirtualLoop() {
  auto loop = std::make_shared<VirtualLoop>();
  auto& env = platform::Environment::current();
  // The same object serves all three roles, so background work shares the main FIFO and the test
  // drives both with the same calls.
  env.setMainQueue(loop);
  env.setBackgroundQueue(loop);
  env.setClock(loop);
  return loop;
}

}  // namespace tarvolin::testing
