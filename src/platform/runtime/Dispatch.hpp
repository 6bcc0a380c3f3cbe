// The dispatch stand-in: one serial main queue with timers, and a background queue.
//
// In a host the main queue runs on a thread the library starts on first use (ThreadMainLoop);
// in tests it is a virtual loop driven by the test (tests/support/VirtualLoop.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/Clock.hpp"

namespace tarvolin::platform {

using Task = std::function<void()>;
using TimerId = std::uint64_t;

class MainQueue {
 public:
  virtual ~MainQueue() = default;

  /// Runs the task later on the main queue, after every task posted before it.
  virtual void async(Task task) = 0;
  /// Runs the task on the main queue once the delay has passed. The returned id cancels it.
  virtual TimerId asyncAfter(Duration delay, Task task) = 0;
  /// Runs the task on the main queue and waits for it. On the main queue itself the task runs
  /// inline, so a caller already on the main queue never deadlocks.
  virtual void sync(Task task) = 0;
  /// True on the thread that is the main queue.
  virtual bool isCurrent() const = 0;

  /// A timer that runs the task every interval until cancelled; the first run is one interval
  /// from now. A non-positive interval is refused (returns 0).
  virtual TimerId scheduleRepeating(Duration interval, Task task) = 0;
  /// Cancels a delayed task or a repeating timer; unknown ids are ignored.
  virtual void cancel(TimerId id) = 0;
};

class BackgroundQueue {
 public:
  virtual ~BackgroundQueue() = default;
  /// Runs the task on some background thread, in no guaranteed order with other tasks.
  virtual void async(Task task) = 0;
};

/// The main queue of a host: a thread started on first use that runs tasks in FIFO order and
/// timers when they fall due (steady time, so clock changes do not shift them). Destroying it,
/// or the process's exit, stops it (stop()).
class ThreadMainLoop final : public MainQueue {
 public:
  ThreadMainLoop();
  ~ThreadMainLoop() override;
  ThreadMainLoop(const ThreadMainLoop&) = delete;
  ThreadMainLoop& operator=(const ThreadMainLoop&) = delete;

  void async(Task task) override;
  TimerId asyncAfter(Duration delay, Task task) override;
  void sync(Task task) override;
  bool isCurrent() const override;
  TimerId scheduleRepeating(Duration interval, Task task) override;
  void cancel(TimerId id) override;

  /// Ends the loop for good, as the process's exit does: the queued tasks and the timers are
  /// dropped, and so is anything posted later; a caller of sync(), waiting or later, runs its
  /// task itself once the loop's task under way is over. Returns once the loop's thread ended
  /// (it waits until exitWaitDeadline() at most for the task under way, and never on the loop's
  /// thread).
  void stop();

  /// The entries of the loop's schedule: the timers it will wake for.
  std::size_t scheduleSizeForTesting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// A small pool of worker threads, started on first use. Destroying it, or the process's exit,
/// drops the queued tasks and ends the workers once their tasks under way are over (waiting until
/// exitWaitDeadline() at most, never for the calling worker).
class ThreadPoolQueue final : public BackgroundQueue {
 public:
  explicit ThreadPoolQueue(unsigned threads = 2);
  ~ThreadPoolQueue() override;
  ThreadPoolQueue(const ThreadPoolQueue&) = delete;
  ThreadPoolQueue& operator=(const ThreadPoolQueue&) = delete;

  void async(Task task) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvolin::platform
