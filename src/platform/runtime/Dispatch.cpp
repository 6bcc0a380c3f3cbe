#include "platform/runtime/Dispatch.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/ProcessExit.hpp"

namespace tarvolin::platform {

namespace {
using SteadyPoint = std::chrono::steady_clock::time_point;
}

struct ThreadMainLoop::State : std::enable_shared_from_this<State> {
  using ScheduleKey = std::pair<SteadyPoint, TimerId>;
  struct Timer {
    Task task;
    Duration interval{};  // zero for a one-shot timer
    ScheduleKey due{};    // its entry in the schedule
  };
  // A caller of sync() waiting for its task: done once the loop ran it, released when the loop
  // stopped first (the caller then runs it itself).
  struct Waiter {
    bool done = false;
    bool released = false;
  };
  struct Entry {
    Task task;
    std::shared_ptr<Waiter> waiter;  // none for async()
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable settled;  // a sync() task ran or was released; the loop ended
  std::deque<Entry> tasks;
  // Due time and a sequence number keep timers of the same due time in scheduling order.
  std::map<ScheduleKey, TimerId> schedule;
  std::map<TimerId, Timer> timers;
  TimerId nextId = 1;
  bool started = false;
  bool stopping = false;
  bool ended = false;  // the loop runs no task any more
  std::thread::id loopThread;
  std::thread thread;
  ExitStopId exitStop = 0;
  // Once stopped, sync() runs its task on the caller, one caller at a time; that caller then
  // counts as the main queue.
  std::mutex afterStop;
  std::thread::id afterStopThread;

  void ensureStarted() {  // mutex held
    if (started) return;
    started = true;
    thread = std::thread([self = shared_from_this()] { self->run(); });
    exitStop = stopAtExit(ExitStage::MainQueue, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->stop();
    });
  }

  void run() {
    std::unique_lock lock(mutex);
    loopThread = std::this_thread::get_id();
    while (!stopping) {
      if (!tasks.empty()) {
        Entry entry = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        entry.task();
        entry.task = nullptr;
        lock.lock();
        if (entry.waiter) {
          entry.waiter->done = true;
          settled.notify_all();
        }
        continue;
      }
      if (!schedule.empty()) {
        auto first = schedule.begin();
        const auto due = first->first.first;
        if (due <= std::chrono::steady_clock::now()) {
          const TimerId id = first->second;
          schedule.erase(first);
          auto found = timers.find(id);
          if (found == timers.end()) continue;
          Task task = found->second.task;
          if (found->second.interval > Duration::zero()) {
            found->second.due = {due + found->second.interval, nextId++};
            schedule.emplace(found->second.due, id);
          } else {
            timers.erase(found);
          }
          lock.unlock();
          task();
          task = nullptr;
          lock.lock();
          continue;
        }
        wake.wait_until(lock, due);
        continue;
      }
      wake.wait(lock);
    }
    ended = true;
    settled.notify_all();
  }

  TimerId addTimer(Duration delay, Duration interval, Task task) {
    std::unique_lock lock(mutex);
    if (stopping) {
      lock.unlock();
      return 0;  // the task goes with this frame, outside the lock
    }
    ensureStarted();
    const TimerId id = nextId++;
    const ScheduleKey due{std::chrono::steady_clock::now() + delay, nextId++};
    timers.emplace(id, Timer{std::move(task), interval, due});
    schedule.emplace(due, id);
    wake.notify_one();
    return id;
  }

  // No task or timer runs any more: what is queued is dropped, callers of sync() waiting for
  // theirs run it themselves once the loop's last task is over. Returns once the loop's thread
  // ended (until exitWaitDeadline() at most for a task under way; never for the calling thread).
  void stop() {
    std::deque<Entry> dropped;
    std::map<TimerId, Timer> droppedTimers;
    std::unique_lock lock(mutex);
    stopping = true;
    dropped.swap(tasks);
    droppedTimers.swap(timers);
    schedule.clear();
    for (auto& entry : dropped) {
      if (entry.waiter) entry.waiter->released = true;
    }
    // A loop never started, or stopped from its own thread, runs no task from now on.
    if (!started || thread.get_id() == std::this_thread::get_id()) ended = true;
    wake.notify_all();
    settled.notify_all();
    endThreadForExit(thread, lock, settled, [this] { return ended; });
    lock.unlock();
    // The dropped tasks go here, outside the lock: what they hold may post again.
  }

  bool isCurrent() {
    std::lock_guard lock(mutex);
    return (started && loopThread == std::this_thread::get_id()) ||
           afterStopThread == std::this_thread::get_id();
  }

  // The queue stopped: the task runs on the caller once the loop's last task is over.
  void runAfterStop(const Task& task) {
    {
      std::unique_lock lock(mutex);
      settled.wait_until(lock, exitWaitDeadline(), [this] { return ended; });
    }
    std::lock_guard serial(afterStop);
    {
      std::lock_guard lock(mutex);
      afterStopThread = std::this_thread::get_id();
    }
    task();
    std::lock_guard lock(mutex);
    afterStopThread = {};
  }
};

ThreadMainLoop::ThreadMainLoop() : state_(std::make_shared<State>()) {}

ThreadMainLoop::~ThreadMainLoop() {
  ExitStopId exitStop = 0;
  {
    std::lock_guard lock(state_->mutex);
    exitStop = state_->exitStop;
  }
  withdrawExitStop(exitStop);
  state_->stop();
}

void ThreadMainLoop::async(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) {
    lock.unlock();
    return;  // dropped, outside the lock
  }
  state_->ensureStarted();
  state_->tasks.push_back({std::move(task), nullptr});
  state_->wake.notify_one();
}

TimerId ThreadMainLoop::asyncAfter(Duration delay, Task task) {
  return state_->addTimer(delay < Duration::zero() ? Duration::zero() : delay, Duration::zero(),
                          std::move(task));
}

void ThreadMainLoop::sync(Task task) {
  if (isCurrent()) {
    task();
    return;
  }
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->stopping) {
      state_->ensureStarted();
      auto waiter = std::make_shared<State::Waiter>();
      state_->tasks.push_back({[&task] { task(); }, waiter});
      state_->wake.notify_one();
      state_->settled.wait(lock, [&] { return waiter->done || waiter->released; });
      if (waiter->done) return;
    }
  }
  state_->runAfterStop(task);
}

void ThreadMainLoop::stop() {
  state_->stop();
}

bool ThreadMainLoop::isCurrent() const {
  return state_->isCurrent();
}

TimerId ThreadMainLoop::scheduleRepeating(Duration interval, Task task) {
  if (interval <= Duration::zero()) return 0;
  return state_->addTimer(interval, interval, std::move(task));
}

std::size_t ThreadMainLoop::scheduleSizeForTesting() const {
  std::lock_guard lock(state_->mutex);
  return state_->schedule.size();
}

void ThreadMainLoop::cancel(TimerId id) {
  Task cancelled;  // goes outside the lock
  std::lock_guard lock(state_->mutex);
  auto found = state_->timers.find(id);
  if (found == state_->timers.end()) return;
  cancelled = std::move(found->second.task);
  // Its schedule entry goes too: a timer cancelled long before it falls due (an acknowledgement
  // deadline, one per position) wakes the loop for nothing otherwise.
  state_->schedule.erase(found->second.due);
  state_->timers.erase(found);
}

struct ThreadPoolQueue::State : std::enable_shared_from_this<State> {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;  // a worker ended
  std::deque<Task> tasks;
  std::vector<std::thread> workers;
  unsigned size = 2;
  unsigned running = 0;  // workers that have not ended
  bool stopping = false;
  ExitStopId exitStop = 0;

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !tasks.empty(); });
      if (stopping) break;
      Task task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
    --running;
    idle.notify_all();
  }

  // No task runs any more: what is queued is dropped. Returns once the workers ended (until
  // exitWaitDeadline() at most for a task under way; never for the calling worker).
  void stop() {
    std::deque<Task> dropped;
    std::unique_lock lock(mutex);
    stopping = true;
    dropped.swap(tasks);
    wake.notify_all();
    const auto self = std::this_thread::get_id();
    const bool onWorker =
        std::any_of(workers.begin(), workers.end(), [&](auto& w) { return w.get_id() == self; });
    const bool allEnded =
        idle.wait_until(lock, exitWaitDeadline(), [&] { return running == (onWorker ? 1u : 0u); });
    std::vector<std::thread> ending;
    ending.swap(workers);
    lock.unlock();
    for (auto& worker : ending) {
      if (!worker.joinable()) continue;
      if (allEnded && worker.get_id() != self) {
        worker.join();
      } else {
        worker.detach();
      }
    }
  }
};

ThreadPoolQueue::ThreadPoolQueue(unsigned threads) : state_(std::make_shared<State>()) {
  state_->size = threads == 0 ? 1 : threads;
}

ThreadPoolQueue::~ThreadPoolQueue() {
  ExitStopId exitStop = 0;
  {
    std::lock_guard lock(state_->mutex);
    exitStop = state_->exitStop;
  }
  withdrawExitStop(exitStop);
  state_->stop();
}

void ThreadPoolQueue::async(Task task) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) {
    lock.unlock();
    return;  // dropped, outside the lock
  }
  if (state_->workers.empty()) {
    for (unsigned i = 0; i < state_->size; ++i) {
      state_->workers.emplace_back([state = state_->shared_from_this()] { state->work(); });
      ++state_->running;
    }
    state_->exitStop = stopAtExit(ExitStage::BackgroundQueue, [weak = state_->weak_from_this()] {
      if (auto state = weak.lock()) state->stop();
    });
  }
  state_->tasks.push_back(std::move(task));
  state_->wake.notify_one();
}

}  // namespace tarvolin::platform
